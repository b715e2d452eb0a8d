// Which groups of a long list are near the scroller's visible area. One observer serves every
// group; the groups far from view are drawn as empty boxes of their height, so the engine's
// style, layout and paint work per frame stays the same however long the list has grown.
import { scrollerOf } from '../scroller';

/** Told when its group comes near the view or goes far from it, with the group's height then. */
export type NearListener = (near: boolean, height: number) => void;

export class GroupWindow {
  #observer: IntersectionObserver | undefined;
  readonly #listeners = new Map<Element, NearListener>();

  /** `margin`: how far above and below the visible area a group still counts as near. */
  constructor(readonly margin = '100%') {}

  /** Watches `element`; gives back the function that stops it. */
  watch(element: HTMLElement, listener: NearListener): () => void {
    // The scroller is found once: asking every ancestor's computed style per group restyles.
    this.#observer ??= new IntersectionObserver(
      (entries) => {
        for (const entry of entries) this.#listeners.get(entry.target)?.(entry.isIntersecting, entry.boundingClientRect.height);
      },
      { root: scrollerOf(element), rootMargin: `${this.margin} 0px` }
    );
    this.#listeners.set(element, listener);
    this.#observer.observe(element);
    return () => {
      this.#listeners.delete(element);
      this.#observer?.unobserve(element);
    };
  }

  disconnect(): void {
    this.#observer?.disconnect();
    this.#observer = undefined;
    this.#listeners.clear();
  }
}
