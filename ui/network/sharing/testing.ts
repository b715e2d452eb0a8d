// Helpers of the sharing tests.

/** The engine's own parser message for a text that is no JSON. */
export function parserMessage(text: string): string {
  try {
    JSON.parse(text);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error(`${text} parses`);
}
