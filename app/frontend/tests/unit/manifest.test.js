import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { BACKEND_MANIFEST, pageManifest } from '../../tools/page-manifest.js';

test("the page's manifest is the backend's without its development block, in the same order", () => {
  const backend = JSON.parse(readFileSync(BACKEND_MANIFEST, 'utf8'));
  const page = pageManifest(readFileSync(BACKEND_MANIFEST, 'utf8'));
  assert.ok('dev' in backend);
  assert.equal(Object.keys(backend).at(-1), 'dev');
  delete backend.dev;
  assert.equal(JSON.stringify(page), JSON.stringify(backend));
});

test('a manifest that is not an object is refused', () => {
  assert.throws(() => pageManifest('[1]'));
  assert.throws(() => pageManifest('{"productName": '));
});
