// XML from devices on the network: bounded, without DOCTYPEs, every value kept as raw text.
import { XMLParser } from 'fast-xml-parser';

/** Largest device or service description we read. */
export const DESCRIPTION_LIMIT = 1024 * 1024;
/** Largest SOAP answer (or DIDL-Lite document) we read. */
export const SOAP_LIMIT = 8 * 1024 * 1024;

export type XmlRecord = Record<string, unknown>;

/** An element of the ordered tree used for descriptions. */
export interface XmlElement {
  name: string;
  attributes: Record<string, string>;
  children: XmlElement[];
  text: string;
}

// Entities can only be declared inside a DOCTYPE, which we refuse; the limits stay as a second
// fence and count declared entities only, so character references of big Browse pages never trip them.
const entityLimits = {
  enabled: true,
  maxTotalExpansions: 5000,
  maxExpandedLength: 500000,
  appliesTo: 'external' as const
};

const baseOptions = {
  ignoreAttributes: false,
  attributeNamePrefix: '@_',
  textNodeName: '#text',
  parseTagValue: false,
  parseAttributeValue: false,
  trimValues: true,
  ignoreDeclaration: true,
  ignorePiTags: true,
  processEntities: entityLimits,
  // Without this the parser leaves numeric character references (&#233;) undecoded.
  htmlEntities: true
};

const recordParser = new XMLParser(baseOptions);
const localNameParser = new XMLParser({ ...baseOptions, removeNSPrefix: true });
const orderedParser = new XMLParser({ ...baseOptions, preserveOrder: true });

/** UTF-8 size of a text, counted only as far as needed to compare with the limit. */
function exceeds(text: string, limit: number): boolean {
  if (text.length > limit) return true;
  if (text.length * 3 <= limit) return false;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      bytes += 4;
      i++;
    } else bytes += 3;
    if (bytes > limit) return true;
  }
  return false;
}

function checkDocument(text: string, limit: number): void {
  if (typeof text !== 'string') throw new Error('XML document is not text');
  if (exceeds(text, limit)) throw new Error(`XML document larger than ${limit} bytes`);
  if (/<!(DOCTYPE|ENTITY)/i.test(text)) throw new Error('XML document with a DOCTYPE refused');
}

/** Parses into records: attributes under "@_" names, element text under "#text", all texts raw. */
export function parseXmlRecord(text: string, limit: number, { localNames = false } = {}): XmlRecord {
  checkDocument(text, limit);
  return (localNames ? localNameParser : recordParser).parse(text) as XmlRecord;
}

type OrderedNode = Record<string, unknown> & { ':@'?: Record<string, string> };

function toElement(node: OrderedNode): XmlElement | undefined {
  const name = Object.keys(node).find((key) => key !== ':@');
  if (!name || name === '#text') return undefined;
  const attributes: Record<string, string> = {};
  for (const [key, value] of Object.entries(node[':@'] ?? {})) attributes[key.slice(2)] = String(value);
  const element: XmlElement = { name, attributes, children: [], text: '' };
  for (const child of (node[name] as OrderedNode[]) ?? []) {
    if ('#text' in child) element.text += String(child['#text']);
    else {
      const sub = toElement(child);
      if (sub) element.children.push(sub);
    }
  }
  return element;
}

/** Parses into an ordered element tree; the result is a document node holding the top elements. */
export function parseXmlTree(text: string, limit: number): XmlElement {
  checkDocument(text, limit);
  const nodes = orderedParser.parse(text) as OrderedNode[];
  const root: XmlElement = { name: '#document', attributes: {}, children: [], text: '' };
  for (const node of nodes) {
    const element = toElement(node);
    if (element) root.children.push(element);
  }
  return root;
}

/** Every descendant element of that name, in document order. */
export function findAll(element: XmlElement, name: string): XmlElement[] {
  const found: XmlElement[] = [];
  const walk = (node: XmlElement) => {
    for (const child of node.children) {
      if (child.name === name) found.push(child);
      walk(child);
    }
  };
  walk(element);
  return found;
}

/** The first descendant element of that name, in document order. */
export function findFirst(element: XmlElement, name: string): XmlElement | undefined {
  for (const child of element.children) {
    if (child.name === name) return child;
    const deeper = findFirst(child, name);
    if (deeper) return deeper;
  }
  return undefined;
}

/** All text below the element, like the DOM's textContent. */
export function textContent(element: XmlElement): string {
  return element.text + element.children.map(textContent).join('');
}

/** The text of a record value: a plain text, the text of an element with attributes, or of the first of a list. */
export function valueText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) return valueText(value[0]);
  if (typeof value === 'object') return valueText((value as XmlRecord)['#text']);
  return String(value);
}

/** A record member that may hold one element or a list of them, as a list. */
export function asList<T = unknown>(value: unknown): T[] {
  if (value === undefined || value === null) return [];
  return (Array.isArray(value) ? value : [value]) as T[];
}

// Characters XML 1.0 does not allow anywhere, not even as references.
// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', "'": '&apos;', '"': '&quot;' };

/** Text or attribute value written into XML: the five special characters as entities, forbidden characters dropped. */
export function escapeXml(value: unknown): string {
  return String(value ?? '')
    .replace(FORBIDDEN, '')
    .replace(/[&<>'"]/g, (c) => ENTITIES[c]);
}

/** Reads an HTTP body that should hold XML as text, refusing it before decoding when it is too big. */
export async function bodyText(data: unknown, limit: number): Promise<string> {
  if (data === undefined || data === null) return '';
  if (typeof data === 'string') return data;
  let bytes: Uint8Array;
  if (typeof Blob !== 'undefined' && data instanceof Blob) {
    if (data.size > limit) throw new Error(`XML document larger than ${limit} bytes`);
    bytes = new Uint8Array(await data.arrayBuffer());
  } else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
  else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  else throw new Error('Reply body is not XML text');
  if (bytes.byteLength > limit) throw new Error(`XML document larger than ${limit} bytes`);
  return new TextDecoder().decode(bytes);
}
