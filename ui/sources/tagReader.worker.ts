// Tag reader: local files' range reads and their parsing, off the page's thread.
import { answerTagRead, type TagReadRequest } from './localTags';

self.onmessage = async ({ data }: MessageEvent<TagReadRequest>) => self.postMessage(await answerTagRead(data));
