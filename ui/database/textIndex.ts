// An in-memory full-text index that ranks exactly as MiniSearch 7 does with the same options
// (BM25+ per field, prefix and fuzzy terms weighted down, OR/AND/AND_NOT), built for large
// libraries: documents are dense numbers, postings lie in a few large typed arrays per field, the vocabulary is
// one sorted list per term length (prefix ranges by binary search in each, fuzzy terms by a
// Levenshtein walk that skips every term behind a hopeless prefix), and a search scores into
// typed arrays before it makes any object.

export type CombineWith = 'OR' | 'AND' | 'AND_NOT' | 'or' | 'and' | 'and_not';

export interface SearchOptions {
  /** Fields searched; all indexed fields by default. */
  fields?: string[];
  /** Per-field multipliers of the score. */
  boost?: Record<string, number>;
  prefix?: boolean | ((term: string, i: number, terms: string[]) => boolean);
  /** A fraction of the term's length (below 1) or an edit distance. */
  fuzzy?: boolean | number | ((term: string, i: number, terms: string[]) => boolean | number);
  maxFuzzy?: number;
  combineWith?: CombineWith;
  weights?: { fuzzy?: number; prefix?: number };
  bm25?: { k: number; b: number; d: number };
  filter?: (result: SearchResult) => boolean;
}

export type QueryCombination = SearchOptions & { queries: Query[] };
export type Query = string | QueryCombination;

export interface SearchResult {
  id: string;
  score: number;
  /** Indexed terms that matched, as keys of `match`. */
  terms: string[];
  /** Query terms that matched. */
  queryTerms: string[];
  /** Per matched indexed term, the fields it matched in. */
  match: Record<string, string[]>;
  [stored: string]: unknown;
}

export interface TextIndexOptions {
  idField: string;
  fields: string[];
  storeFields?: string[];
  searchOptions?: SearchOptions;
  /** Where documents' stored fields are kept and how hits are made of them: the defined ones of `storeFields`, copied, by default. */
  hitStore?: HitStoreMaker;
}

const SPACE_OR_PUNCTUATION = /[\n\r\p{Z}\p{P}]+/u;

/**
 * New terms of one length wait until there are this many, and as many as that length holds
 * already, before they are merged in while documents are added: each merge at least doubles
 * the length's list, so a term is copied about twice in all, and no merge holds the thread long.
 */
const PENDING_PER_LENGTH = 512;

/** Values of a field looked up before it is judged whether they repeat enough to keep their terms. */
const VALUE_CACHE_TRIAL = 4096;
/** Values a field keeps the terms of at most; past that it starts again. */
const VALUE_CACHE_SIZE = 1 << 16;

const DEFAULTS = {
  combineWith: 'OR' as CombineWith,
  prefix: false as SearchOptions['prefix'],
  fuzzy: false as SearchOptions['fuzzy'],
  maxFuzzy: 6,
  weights: { fuzzy: 0.45, prefix: 0.375 },
  bm25: { k: 1.2, b: 0.7, d: 0.5 }
};

type Resolved = Omit<SearchOptions, 'fields' | 'weights'> & {
  fields: string[];
  weights: { fuzzy: number; prefix: number };
  bm25: { k: number; b: number; d: number };
  maxFuzzy: number;
  combineWith: CombineWith;
};

/** Unique tokens of a field (its length for ranking) and its lower-cased, non-empty terms. */
function tokenize(value: unknown): { length: number; terms: string[] } {
  const tokens = tokensOf(value);
  const terms: string[] = [];
  for (const token of tokens) {
    const term = token.toLowerCase();
    if (term) terms.push(term);
  }
  return { length: uniqueCount(tokens), terms };
}

function tokensOf(value: unknown): string[] {
  return String((value as { toString(): string }).toString()).split(SPACE_OR_PUNCTUATION);
}

function uniqueCount(tokens: string[]): number {
  let length = 0;
  for (let i = 0; i < tokens.length; i++) {
    let seen = false;
    for (let j = 0; j < i && !seen; j++) seen = tokens[j] === tokens[i];
    if (!seen) length++;
  }
  return length;
}

function lowerBound(sorted: string[], key: string, from = 0): number {
  let lo = from;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (sorted[mid] < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first index at or after `from` whose term does not start with `prefix`. */
function prefixEnd(sorted: string[], prefix: string, from: number): number {
  const last = prefix.charCodeAt(prefix.length - 1);
  if (last === 0xffff) {
    let i = from;
    while (i < sorted.length && sorted[i].startsWith(prefix)) i++;
    return i;
  }
  return lowerBound(sorted, prefix.slice(0, -1) + String.fromCharCode(last + 1), from);
}

function grownInt32(array: Int32Array<ArrayBuffer>, needed: number): Int32Array<ArrayBuffer> {
  if (needed <= array.length) return array;
  const grown = new Int32Array(Math.max(needed, array.length * 2, 64));
  grown.set(array);
  return grown;
}

/**
 * The postings of one field: for every term the documents it is in, ascending, with its count
 * in each. Packed ones lie term after term in two large arrays; those added since are chained
 * per term in a log, until the next packing moves them in. A few large typed arrays instead of
 * two small arrays per term: far fewer objects for the collector, and none left behind as an
 * array outgrows its room.
 */
class FieldPostings {
  /** Terms the packed arrays cover; per term, where its packed postings begin (one more for the end). */
  packedTerms = 0;
  offsets = new Int32Array(1);
  packedDocs = new Int32Array(0);
  packedCounts = new Int32Array(0);

  // The log of postings added since the last packing, chained per term in the order added.
  logSize = 0;
  /**
   * Each entry's document, count and next entry, in chunks of `LOG_CHUNK` entries: a log that
   * grows leaves no outgrown copies behind for the collector.
   */
  #log: Int32Array[] = [];

  // Per term: the first and last entry of its chain in the log (-1 for none), its postings in
  // all, and how many of their documents are still indexed.
  heads = new Int32Array(0);
  tails = new Int32Array(0);
  lengths = new Int32Array(0);
  live = new Int32Array(0);
  #packing: Packing | undefined;

  /** Room for terms numbered below `terms`. */
  ensureTerms(terms: number): void {
    if (terms <= this.heads.length) return;
    const capacity = Math.max(terms, this.heads.length * 2, 1024);
    const heads = new Int32Array(capacity).fill(-1);
    heads.set(this.heads);
    this.heads = heads;
    const tails = new Int32Array(capacity).fill(-1);
    tails.set(this.tails);
    this.tails = tails;
    this.lengths = grownInt32(this.lengths, capacity);
    this.live = grownInt32(this.live, capacity);
  }

  add(term: number, doc: number): void {
    this.#packing = undefined;
    const tail = this.tails[term];
    // A document is added whole before the next, so a repeat of a term can only be its chain's last.
    const log = this.#log;
    if (tail >= 0) {
      const last = log[tail >>> LOG_SHIFT];
      const at = (tail & LOG_MASK) * 3;
      if (last[at] === doc) {
        last[at + 1]++;
        return;
      }
    }
    const entry = this.logSize++;
    if (entry >>> LOG_SHIFT === log.length) log.push(new Int32Array(3 << LOG_SHIFT));
    const chunk = log[entry >>> LOG_SHIFT];
    const at = (entry & LOG_MASK) * 3;
    chunk[at] = doc;
    chunk[at + 1] = 1;
    chunk[at + 2] = -1;
    if (tail >= 0) log[tail >>> LOG_SHIFT][(tail & LOG_MASK) * 3 + 2] = entry;
    else this.heads[term] = entry;
    this.tails[term] = entry;
    this.lengths[term]++;
    this.live[term]++;
  }

  /** Whether postings were added, or terms met, since the last packing. */
  unpacked(terms: number): boolean {
    return this.logSize > 0 || terms > this.packedTerms;
  }

  /**
   * Moves the log into the packed arrays a run of terms at a time (each term's postings after
   * its packed ones), so that no step holds the thread long; true once the packing is whole.
   * The new arrays are used only then: an add between two steps starts it again.
   */
  packStep(terms: number): boolean {
    const packing = (this.#packing ??= new Packing(terms, this.packedDocs.length + this.logSize));
    const { offsets, docs, counts } = packing;
    const { offsets: oldOffsets, packedDocs, packedCounts, heads } = this;
    const log = this.#log;
    let at = packing.at;
    const stop = at + PACK_STEP;
    let t = packing.next;
    for (; t < terms && at < stop; t++) {
      offsets[t] = at;
      if (t < this.packedTerms) {
        const from = oldOffsets[t];
        const end = oldOffsets[t + 1];
        docs.set(packedDocs.subarray(from, end), at);
        counts.set(packedCounts.subarray(from, end), at);
        at += end - from;
      }
      for (let e = heads[t]; e >= 0; ) {
        const chunk = log[e >>> LOG_SHIFT];
        const from = (e & LOG_MASK) * 3;
        docs[at] = chunk[from];
        counts[at++] = chunk[from + 1];
        e = chunk[from + 2];
      }
    }
    packing.at = at;
    packing.next = t;
    if (t < terms) return false;
    offsets[terms] = at;
    this.offsets = offsets;
    this.packedDocs = docs;
    this.packedCounts = counts;
    this.packedTerms = terms;
    this.heads.fill(-1);
    this.tails.fill(-1);
    this.logSize = 0;
    this.#packing = undefined;
    this.#log = [];
    return true;
  }
}

/** The warm-up searches: the lengths of their words and their options. */
const WARM_UPS: [number[], SearchOptions][] = [
  [[3], { prefix: false }],
  [[6], {}],
  [[7, 8], {}],
  [[6], {}]
];

/** Entries of the log per chunk: 2^14, 192 KiB. */
const LOG_SHIFT = 14;
const LOG_MASK = (1 << LOG_SHIFT) - 1;

/** Postings copied in one step of a packing: about a millisecond's work. */
const PACK_STEP = 1 << 14;

/** A packing under way: the new arrays, filled term by term. */
class Packing {
  offsets: Int32Array<ArrayBuffer>;
  docs: Int32Array<ArrayBuffer>;
  counts: Int32Array<ArrayBuffer>;
  /** The next term to copy, and where its postings go. */
  next = 0;
  at = 0;

  constructor(terms: number, postings: number) {
    this.offsets = new Int32Array(terms + 1);
    this.docs = new Int32Array(postings);
    this.counts = new Int32Array(postings);
  }
}

/** The terms of one field's values, kept one after another in a pool, by value. */
class ValueTerms {
  /** Where each value's field length, term count and term numbers begin in `pool`. */
  offsets = new Map<string, number>();
  pool = new Int32Array(1024);
  end = 0;
  hits = 0;
  lookups = 0;
}

/** The sorted terms of one length, with their numbers, what each shares with the one before, and their codes. */
interface SameLength {
  terms: string[];
  numbers: Int32Array;
  /** How many leading characters each term shares with the one before it. */
  shared: Uint8Array;
  /** The terms' character codes one after another (read far faster than the strings). */
  codes: Uint16Array;
}

/**
 * Merges fresh sorted terms of one length into those indexed; two old terms that stay
 * neighbours keep the shared count they had, so only the fresh terms' neighbours are compared.
 */
function mergeSameLength(indexed: SameLength | undefined, fresh: string[], freshNumbers: number[], length: number): SameLength {
  const old = indexed?.terms ?? [];
  const oldShared = indexed?.shared;
  const oldCodes = indexed?.codes;
  const oldNumbers = indexed?.numbers;
  const total = old.length + fresh.length;
  const merged: string[] = new Array(total);
  const numbers = new Int32Array(total);
  const shared = new Uint8Array(total);
  const codes = new Uint16Array(total * length);
  let i = 0;
  let j = 0;
  let previousWasOld = false;
  for (let k = 0; k < total; k++) {
    const takeOld = j >= fresh.length || (i < old.length && old[i] < fresh[j]);
    const at = k * length;
    if (takeOld) {
      merged[k] = old[i];
      numbers[k] = oldNumbers![i];
      for (let c = 0, from = i * length; c < length; c++) codes[at + c] = oldCodes![from + c];
    } else {
      const term = (merged[k] = fresh[j]);
      numbers[k] = freshNumbers[j];
      for (let c = 0; c < length; c++) codes[at + c] = term.charCodeAt(c);
    }
    if (takeOld && previousWasOld) {
      shared[k] = oldShared![i];
    } else if (k > 0) {
      let c = 0;
      while (c < length && c < 255 && codes[at - length + c] === codes[at + c]) c++;
      shared[k] = c;
    }
    if (takeOld) i++;
    else j++;
    previousWasOld = takeOld;
  }
  return { terms: merged, numbers, shared, codes };
}

/** Scores and matched terms of one (sub)query, per document, in the order documents were met. */
class RawResult {
  size = 0;
  docs = new Int32Array(64);
  scores = new Float64Array(64);
  /** Which of the query's distinct terms each entry matched, a bit each. */
  masks = new Int32Array(64);
  /** The first and last of each entry's contributions. */
  heads = new Int32Array(64);
  tails = new Int32Array(64);

  /** Room for `needed` entries in all, so a loop can write them without asking each time. */
  reserve(needed: number): void {
    if (needed <= this.docs.length) return;
    const capacity = Math.max(needed, this.docs.length * 2);
    this.docs = grownInt32(this.docs, capacity);
    const scores = new Float64Array(capacity);
    scores.set(this.scores);
    this.scores = scores;
    this.masks = grownInt32(this.masks, capacity);
    this.heads = grownInt32(this.heads, capacity);
    this.tails = grownInt32(this.tails, capacity);
  }

  push(doc: number, score: number, mask: number, head: number, tail: number): void {
    if (this.size === this.docs.length) this.reserve(this.size * 2);
    const i = this.size++;
    this.docs[i] = doc;
    this.scores[i] = score;
    this.masks[i] = mask;
    this.heads[i] = head;
    this.tails[i] = tail;
  }
}

/**
 * Results kept for the next search with their arrays, so a search does not grow them again (a
 * query of up to four words); each holds at most one entry per document.
 */
const KEPT_RESULTS = 4;

/** Contributions kept for the next search up to this many (8 MiB); a rare larger search lets its arrays go. */
const KEPT_CONTRIBUTIONS = 1 << 20;

/**
 * The work space of a search, kept for the next one as large as it has grown; a search started
 * from inside another (by a caller's filter or option function) gets one of its own.
 */
class Scratch {
  contributions = new Contributions();
  results: RawResult[] = [];
  resultsUsed = 0;
  scores = new Float64Array(0);
  sortFrom = new Int32Array(0);
  sortTo = new Int32Array(0);
  /** A search's shapes of hits that met one run, by run, and of short chains, by their number. */
  singleShapes: (MatchShape | undefined)[] = [];
  chainShapes: (MatchShape | undefined)[] = new Array(CHAIN_TABLE).fill(undefined);

  /** An empty result, with the arrays of an earlier search where there is one. */
  rawResult(): RawResult {
    if (this.resultsUsed >= KEPT_RESULTS) return new RawResult();
    const raw = (this.results[this.resultsUsed++] ??= new RawResult());
    raw.size = 0;
    return raw;
  }
}

/**
 * What a search has met: for every document, each posting list it was found in (a run: one
 * indexed term in one field for one query term), chained per entry through `next` in the order
 * they were met. A later query term's fields replace an earlier one's, as MiniSearch's merge of
 * match objects does.
 */
class Contributions {
  size = 0;
  run = new Int32Array(256);
  next = new Int32Array(256);
  runTerm: number[] = [];
  runField: number[] = [];
  runClause: number[] = [];
  /** The query term of each query clause, and its bit among the query's distinct terms. */
  clauseTerms: string[] = [];
  clauseBits: number[] = [];
  distinctTerms: string[] = [];

  #queryTerms: (string[] | undefined)[] = [];

  /** Empties it for the next search; the arrays stay as large as they have grown. */
  reset(): void {
    if (this.run.length > KEPT_CONTRIBUTIONS) {
      this.run = new Int32Array(256);
      this.next = new Int32Array(256);
    }
    this.size = 0;
    this.runTerm.length = 0;
    this.runField.length = 0;
    this.runClause.length = 0;
    this.clauseTerms.length = 0;
    this.clauseBits.length = 0;
    this.distinctTerms.length = 0;
    this.#queryTerms = [];
  }

  /** The query terms of a hit that met one clause only. */
  queryTermsOf(clause: number): string[] {
    return (this.#queryTerms[clause] ??= Object.freeze([this.clauseTerms[clause]]) as string[]);
  }

  addClause(term: string): number {
    let distinct = this.distinctTerms.indexOf(term);
    if (distinct < 0) distinct = this.distinctTerms.push(term) - 1;
    this.clauseTerms.push(term);
    // Past 31 distinct terms the bits run out; the count is then taken from the chain itself.
    this.clauseBits.push(distinct < 31 ? 1 << distinct : 0);
    return this.clauseTerms.length - 1;
  }

  /** A new run, with room for `postings` contributions. */
  addRun(term: number, field: number, clause: number, postings: number): number {
    const needed = this.size + postings;
    if (needed > this.run.length) {
      this.run = grownInt32(this.run, needed);
      this.next = grownInt32(this.next, needed);
    }
    this.runTerm.push(term);
    this.runField.push(field);
    this.runClause.push(clause);
    return this.runTerm.length - 1;
  }
}

/** What hits with the same chain of contributions share: built once per search and pattern. */
export interface MatchShape {
  terms: string[];
  queryTerms: string[];
  match: Record<string, string[]>;
}

/** Terms and match of a chain of contributions: the same for every search that meets the chain. */
interface FoundTerms {
  terms: string[];
  match: Record<string, string[]>;
}

/**
 * A node of the chains of contributions met, keyed by term and field, with a mark where a query
 * clause starts: kept across searches, as building the frozen terms and match costs far more
 * than the rest of a hit.
 */
class PatternNode {
  children = new Map<number, PatternNode>();
  found: FoundTerms | undefined;
  /** The shape of the search numbered `search` (its query terms are that search's). */
  shape: MatchShape | undefined;
  search = -1;
}

/** Chains of runs numbered below this are found in a table of the search, not among the kept chains. */
const CHAIN_TABLE = 4096;

/** Beyond this many kept chains they are dropped and met again, so odd searches cannot grow them without end. */
const MAX_PATTERNS = 1 << 17;

/** The stored fields of a document: those of `storeFields` it defines. */
export function pickDefined(document: Record<string, unknown>, storeFields: string[]): Record<string, unknown> {
  const stored: Record<string, unknown> = {};
  for (const name of storeFields) {
    const value = document[name];
    if (value !== undefined) stored[name] = value;
  }
  return stored;
}

/** A hit of what the search found and a document's stored fields. */
export function assignHit(id: string, score: number, { terms, queryTerms, match }: MatchShape, stored: Record<string, unknown>): SearchResult {
  return Object.assign({ id, score, terms, queryTerms, match }, stored);
}

/**
 * Keeps the stored fields of each document by its number (documents come numbered 0, 1, 2 and
 * so on) and makes its hits.
 */
export interface HitStore {
  add(doc: number, id: string, document: Record<string, unknown>): void;
  /** Lets a replaced document's fields go; no hit of it is asked for again. */
  remove(doc: number): void;
  hit(doc: number, id: string, score: number, shape: MatchShape): SearchResult;
}

/** A new, empty store for the index's stored fields. */
export type HitStoreMaker = (storeFields: string[]) => HitStore;

/** The defined stored fields of each document, copied into every hit. */
class PickedFields implements HitStore {
  #stored: (Record<string, unknown> | undefined)[] = [];

  constructor(readonly storeFields: string[]) {}

  add(doc: number, _id: string, document: Record<string, unknown>): void {
    this.#stored[doc] = pickDefined(document, this.storeFields);
  }

  remove(doc: number): void {
    this.#stored[doc] = undefined;
  }

  hit(doc: number, id: string, score: number, shape: MatchShape): SearchResult {
    return assignHit(id, score, shape, this.#stored[doc]!);
  }
}

export const pickedFields: HitStoreMaker = (storeFields) => new PickedFields(storeFields);

export class TextIndex<T extends object> {
  readonly #idField: string;
  readonly #fields: string[];
  readonly #storeFields: string[];
  readonly #searchOptions: SearchOptions;
  readonly #hitStoreMaker: HitStoreMaker;

  // Documents, by dense number in the order they were added; a replaced one stays as a hole.
  #ids: (string | undefined)[] = [];
  #hitStore!: HitStore;
  /** Per searched field, each document's value, to take it out again (not an array per document: fewer objects to collect). */
  #values: unknown[][] = [];
  #fieldLength: Int32Array[] = [];
  #numberOf = new Map<string, number>();
  #count = 0;
  #averageLength: number[] = [];

  // Vocabulary: term numbers, their texts, and per length the texts in code-unit order (prefix
  // ranges by binary search in each, the fuzzy walk in those near the query's length), with the
  // newest terms not yet merged in kept apart.
  #termNumber = new Map<string, number>();
  #termText: string[] = [];
  #byLength: (SameLength | undefined)[] = [];
  /** Per length, new terms not yet merged in: one length at a time, so no merge holds the thread long. */
  #pending: (string[] | undefined)[] = [];

  /** Postings per field. */
  #postings: FieldPostings[] = [];

  /** Per field, the terms of each value met (while its values are found to repeat). */
  #valueTerms: (ValueTerms | undefined)[] = [];
  /** Where the terms of the value being added lie, and the room for those of a value not kept. */
  #found = new Int32Array(0);
  #spare = new Int32Array(64);

  // Work space of one search, sized to the documents and reset after use.
  #slot = new Int32Array(0);
  #scratch: Scratch | undefined;
  /** Per term and field, what a hit that met only it shows (made on first use). */
  #singleMatches: (FoundTerms | undefined)[] = [];
  #patterns = new PatternNode();
  #patternCount = 0;
  #searches = 0;
  #fieldLists = new Map<string, string[]>();

  constructor({ idField, fields, storeFields = [], searchOptions = {}, hitStore = pickedFields }: TextIndexOptions) {
    this.#hitStoreMaker = hitStore;
    this.#idField = idField;
    this.#fields = fields;
    this.#storeFields = storeFields;
    this.#searchOptions = searchOptions;
    this.removeAll();
  }

  get documentCount(): number {
    return this.#count;
  }

  has(id: string): boolean {
    return this.#numberOf.has(id);
  }

  removeAll(): void {
    this.#ids = [];
    this.#hitStore = this.#hitStoreMaker(this.#storeFields);
    this.#values = this.#fields.map(() => []);
    this.#fieldLength = this.#fields.map(() => new Int32Array(1024));
    this.#numberOf = new Map();
    this.#count = 0;
    this.#averageLength = this.#fields.map(() => 0);
    this.#termNumber = new Map();
    this.#termText = [];
    this.#byLength = [];
    this.#singleMatches = [];
    this.#patterns = new PatternNode();
    this.#patternCount = 0;
    this.#pending = [];
    this.#postings = this.#fields.map(() => new FieldPostings());
    this.#valueTerms = this.#fields.map(() => new ValueTerms());
  }

  /** Adds a document; one whose id is indexed already is replaced. */
  add(document: T): void {
    const record = document as Record<string, unknown>;
    const id = record[this.#idField];
    if (id === undefined || id === null) throw new Error(`The document has no "${this.#idField}"`);
    const known = this.#numberOf.get(id as string);
    if (known !== undefined) this.#remove(known);

    const doc = this.#ids.length;
    this.#ids.push(id as string);
    this.#numberOf.set(id as string, doc);
    this.#hitStore.add(doc, id as string, record);
    const previousCount = this.#count;
    this.#count++;
    this.#ensureDocuments(doc + 1);

    for (let f = 0; f < this.#fields.length; f++) {
      const value = record[this.#fields[f]];
      this.#values[f].push(value);
      if (value === undefined || value === null) continue;
      const at = this.#termsOf(f, value);
      const found = this.#found;
      const length = found[at];
      this.#fieldLength[f][doc] = length;
      this.#averageLength[f] = (this.#averageLength[f] * previousCount + length) / (previousCount + 1);
      const postings = this.#postings[f];
      for (let t = at + 2, end = t + found[at + 1]; t < end; t++) postings.add(found[t], doc);
    }
  }

  /**
   * Where a field value's length, term count and terms lie in `#found`; a value met before (an
   * album's, an artist's) without tokenizing it again.
   */
  #termsOf(field: number, value: unknown): number {
    const cache = this.#valueTerms[field];
    if (cache === undefined || typeof value !== 'string') {
      this.#found = this.#spare = this.#termsOfValue(value, this.#spare, 0);
      return 0;
    }
    let at = cache.offsets.get(value);
    if (at === undefined) {
      if (cache.offsets.size >= VALUE_CACHE_SIZE) {
        cache.offsets.clear();
        cache.end = 0;
      }
      at = cache.end;
      cache.pool = this.#termsOfValue(value, cache.pool, at);
      cache.end = at + 2 + cache.pool[at + 1];
      cache.offsets.set(value, at);
    } else cache.hits++;
    // A field whose values seldom repeat is tokenized each time: looking them up would only cost.
    if (++cache.lookups === VALUE_CACHE_TRIAL && cache.hits * 4 < VALUE_CACHE_TRIAL) this.#valueTerms[field] = undefined;
    this.#found = cache.pool;
    return at;
  }

  /** Writes a value's field length, the count of its non-empty terms and their numbers in order (repeats kept) at `at`. */
  #termsOfValue(value: unknown, into: Int32Array<ArrayBuffer>, at: number): Int32Array<ArrayBuffer> {
    const tokens = tokensOf(value);
    const buffer = grownInt32(into, at + tokens.length + 2);
    buffer[at] = uniqueCount(tokens);
    let n = 0;
    for (let t = 0; t < tokens.length; t++) {
      const term = tokens[t].toLowerCase();
      if (term) buffer[at + 2 + n++] = this.#termOf(term);
    }
    buffer[at + 1] = n;
    return buffer;
  }

  #ensureDocuments(size: number): void {
    if (size <= this.#fieldLength[0]?.length) return;
    const capacity = Math.max(size, this.#fieldLength[0].length * 2);
    this.#fieldLength = this.#fieldLength.map((lengths) => {
      const grown = new Int32Array(capacity);
      grown.set(lengths);
      return grown;
    });
  }

  #termOf(term: string): number {
    let number = this.#termNumber.get(term);
    if (number === undefined) {
      number = this.#termText.length;
      this.#termNumber.set(term, number);
      this.#termText.push(term);
      for (let f = 0; f < this.#fields.length; f++) this.#postings[f].ensureTerms(number + 1);
      const pending = (this.#pending[term.length] ??= []);
      pending.push(term);
      if (pending.length >= PENDING_PER_LENGTH && pending.length >= (this.#byLength[term.length]?.terms.length ?? 0)) this.#mergeLength(term.length);
    }
    return number;
  }

  #remove(doc: number): void {
    const count = this.#count;
    for (let f = 0; f < this.#fields.length; f++) {
      const value = this.#values[f][doc];
      this.#values[f][doc] = undefined;
      if (value === undefined || value === null) continue;
      const { terms } = tokenize(value);
      const length = this.#fieldLength[f][doc];
      this.#averageLength[f] = count === 1 ? 0 : (this.#averageLength[f] * count - length) / (count - 1);
      for (const term of new Set(terms)) this.#postings[f].live[this.#termNumber.get(term)!]--;
    }
    this.#numberOf.delete(this.#ids[doc]!);
    this.#ids[doc] = undefined;
    this.#hitStore.remove(doc);
    this.#count--;
  }

  /**
   * One step of settling what was added: merges the new terms of one length in (as a search
   * would first), or packs one field's new postings; false once nothing is left.
   */
  mergePendingTerms(): boolean {
    for (let length = 0; length < this.#pending.length; length++) {
      if (this.#pending[length] === undefined) continue;
      this.#mergeLength(length);
      return true;
    }
    const terms = this.#termText.length;
    for (const postings of this.#postings) {
      if (!postings.unpacked(terms)) continue;
      postings.packStep(terms);
      return true;
    }
    return false;
  }

  /**
   * One of a few searches of the index's own words, each heavier than the one before (a short
   * word without prefixes, then longer ones, then two words), so that the first search a user
   * makes meets compiled code and grown work space; their hits are let go. False once all have
   * run.
   */
  warmUp(step: number): boolean {
    if (this.#count === 0 || step >= WARM_UPS.length) return false;
    const [lengths, options] = WARM_UPS[step];
    const words = lengths.map((length) => this.#quietTerm(length)).filter((word) => word !== undefined);
    if (words.length > 0) this.search(words.join(' '), options);
    return true;
  }

  /** A term of about that length found in few documents: near the middle of its list, the least common of a few. */
  #quietTerm(length: number): string | undefined {
    let same: SameLength | undefined;
    for (let d = 0; same === undefined && d < this.#byLength.length; d++) same = this.#byLength[length + d] ?? this.#byLength[length - d];
    if (same === undefined || same.terms.length === 0) return undefined;
    let best = -1;
    let fewest = Infinity;
    const from = same.terms.length >> 1;
    for (let i = from; i < Math.min(same.terms.length, from + 32); i++) {
      let documents = 0;
      for (const postings of this.#postings) documents += postings.lengths[same.numbers[i]];
      if (documents < fewest) {
        fewest = documents;
        best = i;
      }
    }
    return same.terms[best];
  }

  #mergeVocabulary(): void {
    for (let length = 0; length < this.#pending.length; length++) if (this.#pending[length] !== undefined) this.#mergeLength(length);
  }

  #mergeLength(length: number): void {
    const fresh = this.#pending[length]!.sort();
    this.#pending[length] = undefined;
    const numbers = fresh.map((term) => this.#termNumber.get(term)!);
    this.#byLength[length] = mergeSameLength(this.#byLength[length], fresh, numbers, length);
  }


  #resolve(options: SearchOptions): Resolved {
    const merged = { ...DEFAULTS, ...this.#searchOptions, ...options };
    return {
      ...merged,
      fields: merged.fields ?? this.#fields,
      weights: { ...DEFAULTS.weights, ...merged.weights },
      bm25: merged.bm25 ?? DEFAULTS.bm25,
      maxFuzzy: merged.maxFuzzy ?? DEFAULTS.maxFuzzy,
      combineWith: merged.combineWith ?? 'OR'
    };
  }

  search(query: Query, options: SearchOptions = {}): SearchResult[] {
    const resolved = this.#resolve(options);
    if (this.#slot.length < this.#ids.length) this.#slot = new Int32Array(Math.max(this.#ids.length, this.#slot.length * 2)).fill(-1);
    this.#mergeVocabulary();
    // Postings added since the rebuild settled are packed first, so the scoring loop reads one
    // array per term (only a search while documents come meets any).
    const terms = this.#termText.length;
    for (const postings of this.#postings) while (postings.unpacked(terms) && !postings.packStep(terms));
    const scratch = this.#scratch ?? new Scratch();
    this.#scratch = undefined;
    scratch.contributions.reset();
    scratch.resultsUsed = 0;
    try {
      const raw = this.#executeQuery(query, options, scratch);
      const scores = this.#finalScores(raw, scratch);
      const hits = this.#hits(raw, scores, byScore(scores, scratch), scratch);
      return resolved.filter === undefined ? hits : hits.filter(resolved.filter);
    } finally {
      this.#scratch = scratch;
    }
  }

  /** A hit's score grows with the number of query terms it matched. */
  #finalScores(raw: RawResult, scratch: Scratch): Float64Array {
    const contributions = scratch.contributions;
    // With one distinct query term every hit matched exactly that one.
    if (contributions.distinctTerms.length === 1) return raw.scores.subarray(0, raw.size);
    if (scratch.scores.length < raw.size) scratch.scores = new Float64Array(Math.max(raw.size, scratch.scores.length * 2));
    const scores = scratch.scores.subarray(0, raw.size);
    for (let entry = 0; entry < raw.size; entry++) scores[entry] = raw.scores[entry] * (this.#matchedTerms(raw, entry, contributions) || 1);
    return scores;
  }

  /** The hits in score order; a caller's filter is asked only afterwards, as it may search again. */
  #hits(raw: RawResult, scores: Float64Array, order: Int32Array, scratch: Scratch): SearchResult[] {
    const contributions = scratch.contributions;
    const { run, next } = contributions;
    const runs = contributions.runTerm.length;
    // Hits that met the same runs share one shape: most met one run only, most others two or
    // three, found here by a number made of their runs before the kept chains are walked.
    const base = runs + 1;
    const chainLimit = Math.min(CHAIN_TABLE, base * base * base);
    // Emptied before use, so a search that stopped half-way leaves nothing to the next.
    const single = scratch.singleShapes;
    if (single.length < runs) single.length = runs;
    single.fill(undefined, 0, runs);
    const chains = scratch.chainShapes;
    chains.fill(undefined, 0, chainLimit);
    if (this.#patternCount > MAX_PATTERNS) {
      this.#patterns = new PatternNode();
      this.#patternCount = 0;
    }
    const search = ++this.#searches;
    const store = this.#hitStore;
    const ids = this.#ids;
    const { heads, docs } = raw;
    const count = order.length;
    const made: SearchResult[] = new Array(count);
    // Many hits are made in the order their documents came, which is how their stored fields lie
    // in memory (reading them in score order waits on memory far more), each put at its place.
    const byDocument = count * 16 >= ids.length;
    const slot = this.#slot;
    if (byDocument) for (let k = 0; k < count; k++) slot[docs[order[k]]] = k;
    for (let k = 0, doc = 0; k < count; k++) {
      let place = k;
      if (byDocument) {
        while (slot[doc] < 0) doc++;
        place = slot[doc];
        slot[doc++] = -1;
      }
      const entry = order[place];
      const head = heads[entry];
      const first = run[head];
      let c = next[head];
      let shape: MatchShape;
      if (c < 0) {
        shape = single[first] ??= this.#shapeOf(head, contributions);
      } else {
        let key = first + 1;
        for (; c >= 0 && key < chainLimit; c = next[c]) key = key * base + run[c] + 1;
        shape = c < 0 && key < chainLimit ? (chains[key] ??= this.#chainShape(head, contributions, search)) : this.#chainShape(head, contributions, search);
      }
      const hitDoc = docs[entry];
      made[place] = store.hit(hitDoc, ids[hitDoc]!, scores[entry], shape);
    }
    return made;
  }

  /** The shape of a chain of more than one contribution in this search, from the kept chains. */
  #chainShape(head: number, contributions: Contributions, search: number): MatchShape {
    const { run, next, runTerm, runField, runClause } = contributions;
    const fieldCount = this.#fields.length;
    let node = this.#patterns;
    let clause = -1;
    for (let c = head; c >= 0; c = next[c]) {
      const r = run[c];
      // Clause marks are negative, term and field keys are not.
      if (runClause[r] !== clause) {
        clause = runClause[r];
        node = this.#childOf(node, -1 - clause);
      }
      node = this.#childOf(node, runTerm[r] * fieldCount + runField[r]);
    }
    if (node.search !== search) {
      node.found ??= this.#foundOf(head, contributions);
      node.shape = { terms: node.found.terms, queryTerms: this.#queryTermsOf(head, contributions), match: node.found.match };
      node.search = search;
    }
    return node.shape!;
  }

  #childOf(node: PatternNode, key: number): PatternNode {
    let child = node.children.get(key);
    if (child === undefined) {
      node.children.set(key, (child = new PatternNode()));
      this.#patternCount++;
    }
    return child;
  }

  /** The matched terms, query terms and fields of a contribution met alone, read-only. */
  #shapeOf(head: number, contributions: Contributions): MatchShape {
    const r = contributions.run[head];
    const { terms, match } = this.#singleMatch(contributions.runTerm[r], contributions.runField[r]);
    return { terms, queryTerms: contributions.queryTermsOf(contributions.runClause[r]), match };
  }

  /** The query terms of a chain of contributions, read-only. */
  #queryTermsOf(head: number, contributions: Contributions): string[] {
    const { run, next, runClause, clauseTerms } = contributions;
    if (clauseTerms.length === 1) return contributions.queryTermsOf(0);
    const queryTerms: string[] = [];
    let current = -1;
    for (let c = head; c >= 0; c = next[c]) {
      if (runClause[run[c]] === current) continue;
      current = runClause[run[c]];
      if (!queryTerms.includes(clauseTerms[current])) queryTerms.push(clauseTerms[current]);
    }
    return queryTerms.length === 1 ? contributions.queryTermsOf(runClause[run[head]]) : (Object.freeze(queryTerms) as string[]);
  }

  /** The matched terms and fields of a chain of contributions, read-only. */
  #foundOf(head: number, contributions: Contributions): FoundTerms {
    const { run, next, runTerm, runField, runClause } = contributions;
    const fieldsOf = new Map<string, string[]>();
    const seenInClause: number[] = [];
    let current = -1;
    for (let c = head; c >= 0; c = next[c]) {
      const term = runTerm[run[c]];
      if (runClause[run[c]] !== current) {
        current = runClause[run[c]];
        seenInClause.length = 0;
      }
      const key = this.#termText[term];
      const name = this.#fields[runField[run[c]]];
      if (seenInClause.includes(term)) {
        fieldsOf.get(key)!.push(name);
      } else {
        seenInClause.push(term);
        fieldsOf.set(key, [name]);
      }
    }
    // Terms hold no punctuation, so none is "__proto__" and plain assignment is safe.
    const match: Record<string, string[]> = {};
    for (const [key, names] of fieldsOf) match[key] = this.#fieldList(names);
    return { terms: Object.freeze(Object.keys(match)) as string[], match: Object.freeze(match) };
  }

  /**
   * The terms and match of a term met in one field: the same frozen objects for every search
   * until the index is emptied, as freezing costs more than the rest of a hit.
   */
  #singleMatch(term: number, field: number): FoundTerms {
    const at = term * this.#fields.length + field;
    let made = this.#singleMatches[at];
    if (made === undefined) {
      const key = this.#termText[term];
      const match: Record<string, string[]> = {};
      match[key] = this.#fieldList([this.#fields[field]]);
      made = this.#singleMatches[at] = { terms: Object.freeze([key]) as string[], match: Object.freeze(match) };
    }
    return made;
  }

  /** One frozen list for the same field names in the same order. */
  #fieldList(names: string[]): string[] {
    const key = names.join('\n');
    let list = this.#fieldLists.get(key);
    if (list === undefined) this.#fieldLists.set(key, (list = Object.freeze(names) as string[]));
    return list;
  }


  #matchedTerms(raw: RawResult, entry: number, contributions: Contributions): number {
    if (contributions.distinctTerms.length <= 31) {
      let mask = raw.masks[entry];
      let count = 0;
      for (; mask !== 0; count++) mask &= mask - 1;
      return count;
    }
    const terms = new Set<string>();
    for (let c = raw.heads[entry]; c >= 0; c = contributions.next[c]) terms.add(contributions.clauseTerms[contributions.runClause[contributions.run[c]]]);
    return terms.size;
  }

  #executeQuery(query: Query, searchOptions: SearchOptions, scratch: Scratch): RawResult {
    if (typeof query !== 'string') {
      const options = { ...searchOptions, ...query, queries: undefined };
      const results = query.queries.map((sub) => this.#executeQuery(sub, options, scratch));
      return this.#combine(results, options.combineWith ?? 'OR', scratch);
    }
    const contributions = scratch.contributions;
    const options = this.#resolve(searchOptions);
    const terms = tokenize(query).terms;
    const results = terms.map((term, i) => {
      const fuzzy = typeof options.fuzzy === 'function' ? options.fuzzy(term, i, terms) : options.fuzzy || false;
      const prefix = typeof options.prefix === 'function' ? options.prefix(term, i, terms) : options.prefix === true;
      return this.#executeTerm(term, contributions.addClause(term), prefix, fuzzy, options, scratch);
    });
    return this.#combine(results, options.combineWith, scratch);
  }

  #executeTerm(term: string, clause: number, prefix: boolean, fuzzy: boolean | number, options: Resolved, scratch: Scratch): RawResult {
    const contributions = scratch.contributions;
    const raw = scratch.rawResult();
    const fields = options.fields.map((name) => this.#fields.indexOf(name)).filter((f) => f >= 0);
    const boosts = fields.map((f) => options.boost?.[this.#fields[f]] || 1);
    const exact = this.#termNumber.get(term);
    if (exact !== undefined) this.#termResults(exact, 1, clause, fields, boosts, options, raw, contributions);

    if (prefix) {
      // Longer terms that start with it: a range of each length's sorted terms.
      for (let length = term.length + 1; length < this.#byLength.length; length++) {
        const same = this.#byLength[length];
        if (same === undefined) continue;
        const start = lowerBound(same.terms, term);
        const end = prefixEnd(same.terms, term, start);
        const distance = length - term.length;
        const weight = (options.weights.prefix * length) / (length + 0.3 * distance);
        for (let i = start; i < end; i++) this.#termResults(same.numbers[i], weight, clause, fields, boosts, options, raw, contributions);
      }
    }
    if (fuzzy) {
      const fraction = fuzzy === true ? 0.2 : fuzzy;
      const maxDistance = fraction < 1 ? Math.min(options.maxFuzzy, Math.round(term.length * fraction)) : fraction;
      if (maxDistance) {
        this.#fuzzyTerms(term, maxDistance, (derived, distance) => {
          // A longer term that starts with the query term was met as a prefix already.
          if (distance === 0 || (prefix && derived.length > term.length && derived.startsWith(term))) return;
          const weight = (options.weights.fuzzy * derived.length) / (derived.length + distance);
          this.#termResults(this.#termNumber.get(derived)!, weight, clause, fields, boosts, options, raw, contributions);
        });
      }
    }
    for (let i = 0; i < raw.size; i++) this.#slot[raw.docs[i]] = -1;
    return raw;
  }

  /**
   * Every indexed term within `max` edits of `query`, with its distance. Only terms of a length
   * within `max` of the query's can be, so each such length's sorted terms are walked as a trie:
   * a term's rows of the edit-distance table are computed only past the characters it shares
   * with the term before, only within `max` of the diagonal, and a prefix is dropped (with all
   * the terms that share it) once no way through its last row can end within `max`, counting
   * that the rest of the term and of the query differ at least by their lengths.
   */
  #fuzzyTerms(query: string, max: number, found: (term: string, distance: number) => void): void {
    const q = query.length;
    const n = q + 1;
    const queryCodes = new Uint16Array(q);
    for (let j = 0; j < q; j++) queryCodes[j] = query.charCodeAt(j);
    for (let length = Math.max(1, q - max); length <= q + max; length++) {
      const same = this.#byLength[length];
      if (same === undefined) continue;
      const { terms: sorted, shared, codes } = same;
      const count = sorted.length;
      // Cells off the band stay above `max`, as every path through them costs more.
      const matrix = new Uint16Array((length + 1) * n).fill(max + 1);
      for (let j = 0; j < n; j++) matrix[j] = j;
      // Rows 1..depth hold the distances of the first `depth` characters of the last term seen,
      // which the next term shares as far as `shared` says.
      let depth = 0;
      let i = 0;
      walk: while (i < count) {
        const common = depth < shared[i] ? depth : shared[i];
        const start = i * length - 1;
        for (let r = common + 1; r <= length; r++) {
          const code = codes[start + r];
          const at = r * n;
          const above = at - n;
          const left = length - r;
          let best = max + 1;
          if (r <= max) {
            matrix[at] = r;
            const gap = left - q;
            best = r + (gap < 0 ? -gap : gap);
          }
          const last = q < r + max ? q : r + max;
          for (let j = r - max > 1 ? r - max : 1; j <= last; j++) {
            const replace = matrix[above + j - 1] + (code === queryCodes[j - 1] ? 0 : 1);
            const remove = matrix[above + j] + 1;
            const insert = matrix[at + j - 1] + 1;
            const value = replace < remove ? (replace < insert ? replace : insert) : remove < insert ? remove : insert;
            matrix[at + j] = value;
            const gap = left - q + j;
            const bound = value + (gap < 0 ? -gap : gap);
            if (bound < best) best = bound;
          }
          if (best > max) {
            // No term that starts with these characters comes within reach: they follow in a run.
            i++;
            while (i < count && shared[i] >= r) i++;
            depth = r - 1;
            continue walk;
          }
        }
        const distance = matrix[length * n + q];
        if (distance <= max) found(sorted[i], distance);
        depth = length;
        i++;
      }
    }
  }

  #termResults(
    term: number,
    weight: number,
    clause: number,
    fields: number[],
    boosts: number[],
    options: Resolved,
    raw: RawResult,
    contributions: Contributions
  ): void {
    const { k, b, d } = options.bm25;
    const bit = contributions.clauseBits[clause];
    const total = this.#count;
    const slot = this.#slot;
    const ids = this.#ids;
    // Only a replaced document leaves a hole, and looking each one up waits on memory.
    const holes = total < ids.length;
    for (let i = 0; i < fields.length; i++) {
      const f = fields[i];
      const postings = this.#postings[f];
      const matching = postings.live[term];
      if (matching === 0) continue;
      const length = postings.lengths[term];
      const lengths = this.#fieldLength[f];
      const average = this.#averageLength[f];
      const idf = Math.log(1 + (total - matching + 0.5) / (matching + 0.5));
      const factor = weight * boosts[i];
      const current = contributions.addRun(term, f, clause, length);
      const { run, next } = contributions;
      // A document is at most one entry, so its postings fit; the loop keeps the sizes and
      // arrays in locals instead of asking the objects on every posting.
      raw.reserve(Math.min(raw.size + length, ids.length));
      const { docs: entryDocs, scores, masks, heads, tails } = raw;
      let size = raw.size;
      let c = contributions.size;
      // BM25+ with the length normalisation folded: k * (1 - b) + (k * b / average) * length.
      const base = k * (1 - b);
      const perLength = (k * b) / average;
      const floor = factor * idf * d;
      const top = factor * idf * (k + 1);
      // Every posting is packed by now (see `search`): one straight run of each array.
      const { packedDocs, packedCounts } = postings;
      const from = postings.offsets[term];
      const to = postings.offsets[term + 1];
      for (let p = from; p < to; p++) {
        const doc = packedDocs[p];
        const frequency = packedCounts[p];
        if (holes && ids[doc] === undefined) continue;
        const score = floor + (top * frequency) / (frequency + base + perLength * lengths[doc]);
        run[c] = current;
        next[c] = -1;
        const entry = slot[doc];
        if (entry < 0) {
          slot[doc] = size;
          entryDocs[size] = doc;
          scores[size] = score;
          masks[size] = bit;
          heads[size] = c;
          tails[size] = c;
          size++;
        } else {
          scores[entry] += score;
          next[tails[entry]] = c;
          tails[entry] = c;
        }
        c++;
      }
      raw.size = size;
      contributions.size = c;
    }
  }

  #combine(results: RawResult[], combineWith: CombineWith, scratch: Scratch): RawResult {
    if (results.length === 0) return scratch.rawResult();
    const operator = combineWith.toLowerCase();
    if (operator !== 'or' && operator !== 'and' && operator !== 'and_not') throw new Error(`Invalid combination operator: ${combineWith}`);
    const slot = this.#slot;
    const next = scratch.contributions.next;
    let a = results[0];
    for (let r = 1; r < results.length; r++) {
      const b = results[r];
      for (let i = 0; i < a.size; i++) slot[a.docs[i]] = i;
      if (operator === 'or') {
        for (let j = 0; j < b.size; j++) {
          const doc = b.docs[j];
          const i = slot[doc];
          if (i < 0) {
            slot[doc] = a.size;
            a.push(doc, b.scores[j], b.masks[j], b.heads[j], b.tails[j]);
          } else {
            a.scores[i] += b.scores[j];
            a.masks[i] |= b.masks[j];
            next[a.tails[i]] = b.heads[j];
            a.tails[i] = b.tails[j];
          }
        }
        for (let i = 0; i < a.size; i++) slot[a.docs[i]] = -1;
      } else if (operator === 'and') {
        const combined = scratch.rawResult();
        for (let j = 0; j < b.size; j++) {
          const i = slot[b.docs[j]];
          if (i < 0) continue;
          next[a.tails[i]] = b.heads[j];
          combined.push(b.docs[j], a.scores[i] + b.scores[j], a.masks[i] | b.masks[j], a.heads[i], b.tails[j]);
        }
        for (let i = 0; i < a.size; i++) slot[a.docs[i]] = -1;
        a = combined;
      } else {
        for (let i = 0; i < a.size; i++) slot[a.docs[i]] = -1;
        for (let j = 0; j < b.size; j++) slot[b.docs[j]] = 0;
        const kept = scratch.rawResult();
        for (let i = 0; i < a.size; i++) {
          if (slot[a.docs[i]] === 0) continue;
          kept.push(a.docs[i], a.scores[i], a.masks[i], a.heads[i], a.tails[i]);
        }
        for (let j = 0; j < b.size; j++) slot[b.docs[j]] = -1;
        a = kept;
      }
    }
    return a;
  }
}

// Buckets of the radix sort, kept between searches: a sort calls nothing that could sort again.
const DIGIT_BITS = 11;
const buckets = new Int32Array(1 << DIGIT_BITS);

/** Entries by descending score, ties in the order they were met (in the scratch's lists). */
function byScore(scores: Float64Array, scratch: Scratch): Int32Array {
  const n = scores.length;
  if (n < 256) {
    const order = new Int32Array(n);
    for (let i = 0; i < n; i++) order[i] = i;
    return order.sort((a, b) => scores[b] - scores[a] || a - b);
  }
  if (scratch.sortFrom.length < n) {
    scratch.sortFrom = new Int32Array(Math.max(n, scratch.sortFrom.length * 2));
    scratch.sortTo = new Int32Array(scratch.sortFrom.length);
  }
  let from = scratch.sortFrom.subarray(0, n);
  for (let i = 0; i < n; i++) from[i] = i;
  // Scores are positive, so their bit patterns order like them: a stable radix sort of the
  // inverted patterns, 11 bits a pass (buckets that stay in the first-level cache), beats a
  // comparison sort of many hits by far. A pass whose digit all share is skipped.
  const bits = new Uint32Array(scores.buffer, scores.byteOffset, 2 * n);
  let to = scratch.sortTo.subarray(0, n);
  const counts = buckets;
  const size = 1 << DIGIT_BITS;
  const mask = size - 1;
  // Three digits of each 32-bit half, low half first: 11, 11 and 10 bits.
  for (let pass = 0; pass < 6; pass++) {
    const half = pass < 3 ? 0 : 1;
    const shift = (pass % 3) * DIGIT_BITS;
    counts.fill(0);
    for (let i = 0; i < n; i++) counts[(~bits[2 * i + half] >>> shift) & mask]++;
    if (counts[(~bits[half] >>> shift) & mask] === n) continue;
    let sum = 0;
    for (let v = 0; v < size; v++) {
      const count = counts[v];
      counts[v] = sum;
      sum += count;
    }
    for (let i = 0; i < n; i++) {
      const entry = from[i];
      to[counts[(~bits[2 * entry + half] >>> shift) & mask]++] = entry;
    }
    const swap = from;
    from = to;
    to = swap;
  }
  return from;
}

