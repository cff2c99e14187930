// The HTML rendering of the API description in www/api/index.html: made from the current
// openapi.yaml, and readable without any network.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { loadDocument } from './openapi_check.mjs';
import { sourceDir } from './possum_server.mjs';
import { renderApiDocs } from './render_api_docs.mjs';

const committed = fs.readFileSync(path.join(sourceDir, 'www/api/index.html'), 'utf8');

test('www/api/index.html is the rendering of the current openapi.yaml', () => {
  assert.ok(committed === renderApiDocs(loadDocument()),
            'www/api/index.html is stale: run scripts/build-api-docs and commit the result');
});

test('the page loads nothing from anywhere', () => {
  const references = [...committed.matchAll(/\b(?:src|href|action)\s*=\s*"([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual(references.filter((r) => /^[a-z][a-z0-9+.-]*:|^\/\//i.test(r)), []);
  assert.doesNotMatch(committed, /<script|<link|@import|url\(/i);
});

test('every operation and record of the document has its section', () => {
  const doc = loadDocument();
  for (const name of Object.keys(doc.components.schemas)) assert.match(committed, new RegExp(`id="schema-${name}"`), name);
  const operations = Object.values(doc.paths).flatMap((item) => Object.values(item).filter((op) => op?.responses));
  assert.equal((committed.match(/<section class="operation"/g) ?? []).length, operations.length);
});
