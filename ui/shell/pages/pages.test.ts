import { describe, expect, it } from 'vitest';
import { assistantFailureText } from './assistant';
import { welcomeAddress } from './welcome';

describe('welcome redirect', () => {
  it.each([
    [{ isMobile: false, isDesktop: true }, '/app/welcome/desktop'],
    [{ isMobile: true, isDesktop: false }, '/app/welcome/mobile'],
    [{ isMobile: true, isDesktop: true }, '/app/welcome/mobile'],
    [{ isMobile: false, isDesktop: false }, '/app/welcome/browser']
  ])('%o goes to %s', (edition, address) => {
    expect(welcomeAddress(edition)).toBe(address);
  });
});

describe('assistant failure text', () => {
  const text = 'AI functionality is not enabled in this build.';
  it.each([
    ['a bare text from the host', text],
    ['an Error', new Error(text)]
  ])('shows "Error: " once for %s', (_, failure) => {
    expect(assistantFailureText(failure)).toBe(`Error: ${text}`);
  });
});
