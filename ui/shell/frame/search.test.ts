import { describe, expect, it } from 'vitest';
import { searchNavigation } from './search';

describe('search box navigation', () => {
  const at = (address: string) => new URL(address, 'zelvic-app://localhost');
  it.each([
    ['the same text as q', 'abc', '/app/search?q=abc', null],
    ['empty text on the search screen', '', '/app/search?q=abc', { href: '/app', replaceState: true }],
    ['empty text elsewhere', '', '/app/browse', null],
    ['text elsewhere', 'abc', '/app/browse', { href: '/app/search?q=abc', replaceState: false }],
    ['text elsewhere, other parameters kept', 'x y', '/app/browse?sort=year', { href: '/app/search?sort=year&q=x+y', replaceState: false }],
    ['text on the search screen', 'abcd', '/app/search?q=abc', { href: '/app/search?q=abcd', replaceState: true }],
    ['text on the search screen without q', 'a&b', '/app/search', { href: '/app/search?q=a%26b', replaceState: true }]
  ])('%s', (_, text, address, expected) => {
    expect(searchNavigation(text, at(address))).toEqual(expected);
  });
});
