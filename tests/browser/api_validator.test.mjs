// www/api/openapi.yaml checked by a validator that we did not write: Prism, in proxy mode in
// front of a live possum, validates each request of api_requests.mjs and possum's answer
// against the document and names what differs in its `sl-violations` header. The test fails
// on any violation of an answer, on any violation of a request that should fit the document,
// and when a request that breaks the document on purpose is not flagged.
//
// Prism cannot see what breaks HTTP itself (a request that cannot be parsed, header fields
// beyond the proxy's own limit, a lower-case method) and follows redirects; those answers are
// checked by api_contract.test.mjs, straight against possum.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import YAML from 'yaml';
import { kNotThroughProxy, kRequestGroups } from './api_requests.mjs';
import { loadDocument } from './openapi_check.mjs';
import { kPassword, kUser, sourceDir, startPossum } from './possum_server.mjs';
import { rawRequest } from './raw_http.mjs';

const kPrism = path.join(sourceDir, 'tests/browser/node_modules/.bin/prism');
const kDocument = path.join(sourceDir, 'www/api/openapi.yaml');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Prism in proxy mode on a free port in front of `upstream`, ready once the probe answers
// through it.
async function startProxy(document, upstream) {
  const port = await freePort();
  const child = spawn(kPrism, ['proxy', '--host', '127.0.0.1', '--port', String(port), document, upstream],
                      { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const proxy = { origin: `http://127.0.0.1:${port}`, child, log: () => output };
  for (let attempt = 0; attempt < 600; attempt++) {
    if (child.exitCode !== null) throw new Error(`prism ended with status ${child.exitCode}:\n${output}`);
    try {
      const answer = await fetch(`${proxy.origin}/home`);
      if ((await answer.text()) === 'true') return proxy;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill('SIGKILL');
  throw new Error(`prism did not answer /home:\n${output}`);
}

async function stopProxy(proxy) {
  if (!proxy || proxy.child.exitCode !== null || proxy.child.signalCode !== null) return;
  await new Promise((resolve) => {
    proxy.child.once('exit', resolve);
    proxy.child.kill('SIGKILL');
  });
}

// Sends one row of the table through `proxy`; resolves to the answer and Prism's violations.
async function viaProxy(proxy, row) {
  const headers = { ...row.headers };
  if (row.auth !== false) {
    const password = row.auth === 'wrong' ? 'wrong' : kPassword;
    headers.Authorization = `Basic ${Buffer.from(`${kUser}:${password}`).toString('base64')}`;
  }
  if (typeof row.body === 'string' && !Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) {
    headers['Content-Type'] = 'application/json';
  }
  const answer = await rawRequest(proxy.origin, { method: row.method, path: row.path, headers, body: row.body });
  const field = answer.headers['sl-violations'];
  return { answer, violations: field === undefined ? [] : JSON.parse(field) };
}

function describeViolations(list) {
  return list.map((v) => `${v.severity} at ${v.location.join('.')}: ${v.message}`).join('\n  ');
}

// Returns what is wrong with the exchange of one row (empty when nothing).
function judge(row, { answer, violations }) {
  const problems = [];
  const request = violations.filter((v) => v.location[0] === 'request');
  const response = violations.filter((v) => v.location[0] !== 'request');
  if (answer.status !== row.status) {
    problems.push(`status ${answer.status}, expected ${row.status}: ${answer.body.toString().slice(0, 120)}`);
  }
  if (response.length) problems.push(`the answer breaks the document:\n  ${describeViolations(response)}`);
  if (row.outsideDocument) {
    if (!request.some((v) => v.severity === 'Error')) {
      problems.push(`the request breaks the document (${row.outsideDocument}), but the validator took it`);
    }
  } else if (request.length) {
    problems.push(`the request breaks the document:\n  ${describeViolations(request)}`);
  }
  if (row.text !== undefined && answer.body.toString('utf8') !== row.text) {
    problems.push(`body ${JSON.stringify(answer.body.toString('utf8').slice(0, 120))}, expected ${JSON.stringify(row.text.slice(0, 120))}`);
  }
  return problems;
}

describe('The API description, by an outside validator', () => {
  let server, small, proxy, smallProxy;

  before(async () => {
    server = await startPossum();
    small = await startPossum({ maxBodySize: 1024 });
    proxy = await startProxy(kDocument, server.origin);
    smallProxy = await startProxy(kDocument, small.origin);
  });
  after(async () => {
    await stopProxy(proxy);
    await stopProxy(smallProxy);
    await server?.remove();
    await small?.remove();
  });

  test('every documented operation has requests in the table', () => {
    const doc = loadDocument();
    const methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];
    const documented = Object.entries(doc.paths).flatMap(([key, item]) =>
      methods.filter((m) => item[m]).map((m) => `${m} ${key}`));
    const listed = new Set(kRequestGroups.map((g) => g.operation));
    assert.deepEqual(documented.filter((op) => !listed.has(op) && !(op in kNotThroughProxy)), []);
    assert.deepEqual([...listed].filter((op) => !documented.includes(op)), [], 'operations the document lacks');
  });

  test('every request and answer of the table fits the document', async () => {
    const failures = [];
    for (const group of kRequestGroups) {
      for (const row of group.requests) {
        const exchange = await viaProxy(row.server === 'small' ? smallProxy : proxy, row);
        const problems = judge(row, exchange);
        if (problems.length) failures.push(`${group.operation}: ${row.name} (${row.method} ${row.path.slice(0, 60)})\n  ${problems.join('\n  ')}`);
      }
    }
    assert.equal(failures.length, 0, `\n${failures.join('\n\n')}\n`);
  });

  test('the validator finds answers that the document does not describe', async () => {
    // The same document, except that the products come labelled as JSON and the text for a
    // method not served is another.
    const doc = loadDocument();
    const listing = doc.components.responses.StockPage.content;
    listing['application/json'] = listing['text/plain; charset=utf-8'];
    delete listing['text/plain; charset=utf-8'];
    doc.components.responses.SorryGetPost.content['text/plain; charset=utf-8'].schema.const = 'Sorry.';
    const altered = path.join(server.folder, 'altered-openapi.yaml');
    fs.writeFileSync(altered, YAML.stringify(doc));
    const strict = await startProxy(altered, server.origin);
    try {
      for (const [row, fault] of [
        [{ name: 'a page of products', method: 'GET', path: '/stock', status: 200 }, /media type/],
        [{ name: 'a method not served', method: 'PUT', path: '/stock', status: 200 }, /constant/],
      ]) {
        const problems = judge(row, await viaProxy(strict, row)).join('\n');
        assert.match(problems, /the answer breaks the document/, row.name);
        assert.match(problems, fault, row.name);
      }
    } finally {
      await stopProxy(strict);
    }
  });
});
