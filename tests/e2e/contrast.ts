// How readable a control's text is in the real web view: the contrast ratio (1 to 21) between its
// text colour and the first opaque background behind it, in each colour theme.

import { nextFrames } from './harness';

type Browser = WebdriverIO.Browser;

export interface Contrast {
  text: string;
  ratio: number;
}

/** The contrast of every element matching `selector` under the theme `theme`. */
export async function contrastOf(browser: Browser, selector: string, theme: string): Promise<Contrast[]> {
  await browser.execute((theme: string) => document.documentElement.setAttribute('data-theme', theme), theme);
  await nextFrames(browser);
  return browser.execute((selector: string) => {
    // Colours in any CSS syntax, drawn onto a canvas pixel to read them as sRGB.
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const context = canvas.getContext('2d', { willReadFrequently: true })!;
    const rgba = (colour: string): number[] => {
      context.clearRect(0, 0, 1, 1);
      context.fillStyle = colour;
      context.fillRect(0, 0, 1, 1);
      return [...context.getImageData(0, 0, 1, 1).data];
    };
    const luminance = ([r, g, b]: number[]) => {
      const [R, G, B] = [r, g, b].map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * R + 0.7152 * G + 0.0722 * B;
    };
    const background = (el: Element | null): number[] => {
      for (; el; el = el.parentElement) {
        const colour = rgba(getComputedStyle(el).backgroundColor);
        if (colour[3] === 255) return colour;
      }
      return [255, 255, 255, 255];
    };
    return [...document.querySelectorAll<HTMLElement>(selector)].map((el) => {
      const fg = luminance(rgba(getComputedStyle(el).color));
      const bg = luminance(background(el));
      const ratio = (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);
      return { text: el.innerText.trim(), ratio: Math.round(ratio * 10) / 10 };
    });
  }, selector);
}
