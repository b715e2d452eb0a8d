// Every failing test shows the output of the programs it ran, beside its own error.
import { beforeEach } from 'vitest';
import { beginTest, printTestOutput } from './harness';

beforeEach(({ onTestFailed }) => {
  beginTest();
  onTestFailed(() => printTestOutput());
});
