/**
 * The bubble's text for a failed question: "Error: " and the failure's text once. The host
 * rejects with a bare text; an Error's own "Error: " prefix must not be doubled.
 */
export function assistantFailureText(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  return `Error: ${text}`;
}
