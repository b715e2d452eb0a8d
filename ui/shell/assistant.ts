import { invoke } from '../platform/ipc';

/** Asks the native assistant; in this edition it always answers with a failure. */
export async function askAssistant(question: string): Promise<unknown> {
  try {
    return await invoke('process_query', { input: question });
  } catch (failure) {
    console.error('AI Query Failed:', failure);
    throw failure;
  }
}
