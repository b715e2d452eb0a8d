// The category page's endless list: pages are appended one at a time, never two at once.
import { albumCategories, type IndexedAlbum } from './categories';

export class CategoryPaging {
  items = $state<IndexedAlbum[]>([]);
  loading = $state(false);
  #key = $state('');
  #offset = 0;
  #hasMore = true;
  #generation = 0;

  get key(): string {
    return this.#key;
  }

  get title(): string {
    return albumCategories[this.#key]?.title ?? '';
  }

  /** A key of the table starts the list afresh; any other key leaves it as it was. */
  select(key: string): Promise<void> {
    if (!Object.hasOwn(albumCategories, key)) return Promise.resolve();
    this.#key = key;
    this.items = [];
    this.#offset = 0;
    this.#hasMore = true;
    this.loading = false;
    this.#generation++;
    return this.loadMore();
  }

  async loadMore(): Promise<void> {
    const category = albumCategories[this.#key];
    if (this.loading || !this.#hasMore || !category) return;
    const generation = this.#generation;
    this.loading = true;
    try {
      const page = await category.fetcher({ offset: this.#offset });
      // A page of the key shown before the last change is dropped.
      if (generation !== this.#generation) return;
      this.items = [...this.items, ...page.items];
      this.#hasMore = page.hasMore;
      this.#offset += page.items.length;
    } catch (error) {
      console.warn('CATEGORY PAGE |', this.#key, error);
      if (generation === this.#generation) this.#hasMore = false;
    } finally {
      if (generation === this.#generation) this.loading = false;
    }
  }
}
