// The page's WebAssembly replaces the C library's memchr with one of its own (web/wasm/memchr.cpp):
// its test program, built beside the page's module, compares it with a byte loop over every start,
// length and place found.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { rootDir } from './harness.mjs';

const wasmDir = resolve(process.env.WASM_DIR ?? join(rootDir, 'build-wasm', 'web', 'wasm'));

test('the SIMD memchr finds what a byte loop finds', { timeout: 60000 }, async () => {
  // Node 20 would fetch the .wasm file by URL; without fetch the module reads it from disk.
  const { stdout } = await promisify(execFile)(process.execPath,
    ['--no-experimental-fetch', join(wasmDir, 'orvate-memchr-test.js')]);
  assert.equal(stdout, '309062 checks, 0 wrong\n');
});
