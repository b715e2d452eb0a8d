import { en, type Messages } from './en';
import { it } from './it';

export type { Messages };

export const dictionaries: Readonly<Record<string, Messages>> = Object.freeze({ en, it });
