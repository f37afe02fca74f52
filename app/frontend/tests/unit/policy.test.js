import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const read = (relative) => readFileSync(new URL(relative, import.meta.url), 'utf8');

test("the page's policy element carries the app's content security policy", () => {
  const source = read('../../../config/app_context.cpp');
  const declaration = /kPolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(source);
  assert.ok(declaration, 'the policy constant of the app configuration');
  const policy = [...declaration[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('');
  const meta = /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(read('../../index.html'));
  assert.ok(meta, 'the policy element of index.html');
  assert.equal(meta[1], policy);
  assert.doesNotMatch(read('../../index.html'), /<script(?![^>]*\bsrc=)/, 'no inline script');
});
