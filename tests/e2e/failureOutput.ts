// Every failing test shows the output of the programs still running, beside its own error.
import { beforeEach } from 'vitest';
import { printLiveOutput } from './harness';

beforeEach(({ onTestFailed }) => onTestFailed(() => printLiveOutput()));
