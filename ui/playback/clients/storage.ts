// Where the command layer keeps its copy of the queue: named JSON documents.

export interface JsonStorage {
  readJson<T = unknown>(name: string): T | undefined;
  writeJson(name: string, value: unknown): void;
}

const keyOf = (name: string) => name.replace(/\.json$/, '');

/** "queue.json" lives under the local storage key "queue". */
export const localJsonStorage: JsonStorage = {
  readJson<T>(name: string): T | undefined {
    const text = globalThis.localStorage.getItem(keyOf(name));
    return text === null ? undefined : (JSON.parse(text) as T);
  },
  writeJson(name, value) {
    globalThis.localStorage.setItem(keyOf(name), JSON.stringify(value));
  }
};

/** Documents that live only as long as the page. */
export function memoryJsonStorage(): JsonStorage {
  const documents = new Map<string, unknown>();
  return {
    readJson: <T>(name: string) => documents.get(keyOf(name)) as T | undefined,
    writeJson: (name, value) => void documents.set(keyOf(name), value)
  };
}
