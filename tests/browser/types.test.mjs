// The page authors' declaration file must describe what the host puts into pages: a sample page
// script compiles against it, and each misuse marked with @ts-expect-error in the sample is
// rejected (tsc fails on an expected error that does not occur).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');

test('the sample page script type-checks against the declarations', async () => {
  const project = path.join(here, 'types', 'tsconfig.json');
  const { code, output } = await new Promise((resolve) => {
    execFile(process.execPath, [tsc, '--noEmit', '-p', project], (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, output: stdout + stderr });
    });
  });
  assert.equal(code, 0, output);
});
