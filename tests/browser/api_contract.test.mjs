// www/api/openapi.yaml against a live possum: the README's example requests and many more are
// sent, and every answer must be one the document describes (status, headers, content type,
// body schema). Every documented operation must be exercised, so the document can neither
// drift from the server nor describe routes that nobody checks.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { OpenApiChecker } from './openapi_check.mjs';
import { kPassword, kUser, sourceDir, startPossum } from './possum_server.mjs';
import { rawRequest } from './raw_http.mjs';

const kPicture = path.join(sourceDir, 'tests/browser/fixtures/cake.png');

function basic(user, password) {
  return `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;
}

// Splits a shell text into commands of words, honouring quotes; a quoted newline stays.
function shellCommands(text) {
  const commands = [];
  let words = [];
  let word = null;
  let quote = null;
  for (const c of text) {
    if (quote) {
      if (c === quote) quote = null;
      else word += c;
    } else if (c === "'" || c === '"') {
      quote = c;
      word ??= '';
    } else if (c === ' ' || c === '\t' || c === '\n') {
      if (word !== null) words.push(word);
      word = null;
      if (c === '\n' && words.length) {
        commands.push(words);
        words = [];
      }
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) words.push(word);
  if (words.length) commands.push(words);
  return commands;
}

// The curl examples of the README's route section, as requests.
function readmeRequests() {
  const readme = fs.readFileSync(path.join(sourceDir, 'README.md'), 'utf8');
  const block = /```sh\nA=admin:change-me; S=http:\/\/localhost:8080\n([\s\S]*?)```/.exec(readme);
  assert.ok(block, 'the README has its block of example requests');
  return shellCommands(block[1]).map((words) => {
    assert.equal(words[0], 'curl', words.join(' '));
    const request = { name: `README: ${words.join(' ').replace(/\s+/g, ' ').slice(0, 70)}`, auth: false };
    for (let i = 1; i < words.length; i++) {
      const w = words[i];
      if (w === '-u') request.auth = words[++i] === '$A';
      else if (w === '-X') request.method = words[++i];
      else if (w === '-d') request.body = words[++i];
      else if (w === '--data-binary') request.body = fs.readFileSync(words[++i] === '@cake.png' ? kPicture : words[i].slice(1));
      else if (w === '-o') i++;
      else if (w.startsWith('$S')) request.path = w.slice(2);
      else assert.fail(`unknown curl word ${w} in the README`);
    }
    request.method ??= request.body === undefined ? 'GET' : 'POST';
    request.status = 200;
    return request;
  });
}

const kSorryGetPost = 'Sorry, only GET and POST methods are supported.';
const kSorryPost = 'Sorry, only POST method is supported.';
const kSorryDelete = 'Sorry, only DELETE methods are supported.';
const kApiSale = '{"number":1,"date":"2026-12-17 09:30","checkoutType":"card","total":16.08,' +
  '"lines":[{"productId":"2","quantity":2,"total":16.08}]}';
const kExampleCounts = '{"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":1,"nrOfDiscounts":1}';

// Requests beyond the README's: each with the status (and where it matters the body) that
// possum answers, in an order that the database's state allows.
const kMoreRequests = [
  { name: 'statistics of the example shop', method: 'GET', path: '/statistics', status: 200, text: kExampleCounts },
  { name: 'statistics answer any method', method: 'DELETE', path: '/statistics', status: 200, text: kExampleCounts },
  { name: 'probe without credentials', method: 'GET', path: '/home', auth: false, status: 200, text: 'true' },
  { name: 'probe answers any method', method: 'POST', path: '/home', auth: false, body: 'x', status: 200, text: 'true' },
  { name: 'no credentials', method: 'GET', path: '/stock', auth: false, status: 401, text: 'Unauthorised.\n' },
  { name: 'wrong password', method: 'POST', path: '/invoice', auth: 'wrong', body: '{}', status: 401 },
  { name: 'static files are guarded too', method: 'GET', path: '/', auth: false, status: 401 },
  { name: 'doubled slash', method: 'GET', path: '//stock?page=2', auth: false, status: 301, location: '/stock?page=2' },
  { name: 'dot segments', method: 'GET', path: '/stock/../tax', auth: false, status: 301, location: '/tax' },
  { name: 'unclean path, POST', method: 'POST', path: '//tax', auth: false, body: '{}', status: 301, location: '/tax' },
  { name: 'upload without slash', method: 'GET', path: '/upload', auth: false, status: 301, location: '/upload/' },
  { name: 'upload without slash, POST', method: 'POST', path: '/upload?x=1', auth: false, body: 'x', status: 301, location: '/upload/?x=1' },
  { name: 'stock, other method', method: 'PUT', path: '/stock', body: '{}', status: 200, text: kSorryGetPost },
  { name: 'stock, lower-case get', method: 'get', path: '/stock', status: 200, text: kSorryGetPost },
  { name: 'invoice, other method', method: 'PATCH', path: '/invoice', status: 200, text: kSorryPost },
  { name: 'tax id, other method', method: 'GET', path: '/tax/7', status: 200, text: kSorryDelete },
  { name: 'discount id, other method', method: 'POST', path: '/discount/7', body: '{}', status: 200, text: kSorryDelete },
  { name: 'taxes, DELETE without id', method: 'DELETE', path: '/tax', status: 200, text: kSorryGetPost },
  { name: 'discounts, other method', method: 'OPTIONS', path: '/discount', status: 200, text: kSorryGetPost },
  { name: 'upload, other method', method: 'DELETE', path: '/upload/cake.png', status: 200, text: kSorryPost },
  { name: 'empty product body', method: 'POST', path: '/stock', body: '', status: 400 },
  { name: 'a list as product body', method: 'POST', path: '/stock', body: '[]', status: 400 },
  { name: 'a price in quotes', method: 'POST', path: '/stock', body: '{"products":[{"id":"x","price":"1"}]}', status: 400 },
  { name: 'null stores nothing', method: 'POST', path: '/stock', body: 'null', status: 200 },
  { name: 'a tax id with a fraction', method: 'POST', path: '/tax', body: '{"taxes":[{"id":1.0}]}', status: 400 },
  { name: 'a discount rate in quotes', method: 'POST', path: '/discount', body: '{"discounts":[{"percentage":"0.1"}]}', status: 400 },
  { name: 'a sale that is no JSON', method: 'POST', path: '/invoice', body: 'not json', status: 200, text: 'false' },
  { name: 'a sale batch of null', method: 'POST', path: '/invoice', body: 'null', status: 200, text: 'true' },
  { name: 'invoice id no integer', method: 'DELETE', path: '/invoice/abc', status: 400 },
  { name: 'tax id with a fraction', method: 'DELETE', path: '/tax/7.5', status: 400 },
  { name: 'discount id beyond 64 bits', method: 'DELETE', path: '/discount/99999999999999999999', status: 400 },
  { name: 'tax id with a plus sign', method: 'DELETE', path: '/tax/+7', status: 200 },
  { name: 'unknown product', method: 'DELETE', path: '/stock/no-such', status: 200 },
  { name: 'a page of no products', method: 'GET', path: '/stock?pageSize=0', status: 200, json: { products: [], totalNrProducts: 4 } },
  { name: 'the second page of three', method: 'GET', path: '/stock?page=2&pageSize=3', status: 200, count: ['products', 1] },
  { name: 'a sale with positions', method: 'POST', path: '/invoice', status: 200, text: 'true',
    body: '{"invoices":[{"id":7,"customer":{"name":"10% Club"},"positions":[{"productId":"2","qty":3}]}]}' },
  { name: 'listed sales carry no positions', method: 'GET', path: '/invoice', status: 200, count: ['invoices', 1] },
  { name: 'all sales deleted', method: 'DELETE', path: '/invoice/7/', status: 200 },
  { name: 'no sales', method: 'GET', path: '/invoice', status: 200, text: '{"invoices":[],"totalNrInvoices":0}' },
  { name: 'the last tax deleted', method: 'DELETE', path: '/tax/0', status: 200 },
  { name: 'no taxes', method: 'GET', path: '/tax', status: 200, text: '{"taxes":[]}' },
  { name: 'the last discount deleted', method: 'DELETE', path: '/discount/0', status: 200 },
  { name: 'no discounts', method: 'GET', path: '/discount', status: 200, text: '{"discounts":[]}' },
  { name: 'a picture', method: 'POST', path: '/upload/pie.png', body: fs.readFileSync(kPicture), status: 200 },
  { name: 'the picture back', method: 'GET', path: '/upload/pie.png', status: 200, bytes: fs.readFileSync(kPicture) },
  { name: 'part of the picture', method: 'GET', path: '/upload/pie.png', headers: { Range: 'bytes=0-7' }, status: 206,
    bytes: fs.readFileSync(kPicture).subarray(0, 8) },
  { name: 'a missing picture', method: 'GET', path: '/upload/missing.png', status: 404, text: '404 page not found\n' },
  { name: 'dot-dot with a backslash', method: 'GET', path: '/upload/a/..%5cb.png', status: 400, text: 'invalid URL path\n' },
  { name: 'no file name', method: 'POST', path: '/upload/..%5c..', body: 'x', status: 400 },
  { name: 'the back office', method: 'GET', path: '/', status: 200 },
  { name: 'a style sheet', method: 'GET', path: '/css/back-office.css', status: 200 },
  { name: 'the API description itself', method: 'GET', path: '/api/openapi.yaml', status: 200 },
  { name: 'no such file', method: 'GET', path: '/nothing.html', status: 404, text: '404 page not found\n' },
  { name: 'statistics with a slash is a file', method: 'GET', path: '/statistics/', status: 404 },
  { name: 'the index under its own name', method: 'GET', path: '/index.html', status: 301, location: './' },
  { name: 'a folder without its slash', method: 'GET', path: '/api', status: 301, location: 'api/' },
  { name: 'a product stored below /stock/', method: 'POST', path: '/stock/x', body: '{"products":[{"id":"stock"}]}', status: 200 },
  { name: 'a page below /stock/', method: 'GET', path: '/stock/anything?pageSize=1', status: 200, count: ['products', 1] },
  { name: 'below /stock/, other method', method: 'PUT', path: '/stock/1', body: 'x', status: 200, text: kSorryGetPost },
  { name: 'DELETE /stock deletes the product "stock"', method: 'DELETE', path: '/stock', status: 200 },
  { name: 'a sale batch below /invoice/', method: 'POST', path: '/invoice/x', body: 'null', status: 200, text: 'true' },
  { name: 'invoices below /invoice/', method: 'GET', path: '/invoice/x', status: 200, text: '{"invoices":[],"totalNrInvoices":0}' },
  { name: 'below /invoice/, other method', method: 'PUT', path: '/invoice/1', status: 200, text: kSorryPost },
  { name: 'DELETE /invoice has no id', method: 'DELETE', path: '/invoice', status: 400 },
  // The shop API's products and stock; the product made here is gone again at the end.
  { name: 'products found by text, in price order', method: 'GET', path: '/api/v1/products?q=cak&sort=price&order=desc&limit=2', status: 200 },
  { name: 'products low on stock', method: 'GET', path: '/api/v1/products?stock=low', status: 200 },
  { name: 'products, a refused sort', method: 'GET', path: '/api/v1/products?sort=colour', status: 400,
    json: { error: 'sort must be title, price or stock', field: 'sort' } },
  { name: 'products, a refused cursor', method: 'GET', path: '/api/v1/products?after=%21', status: 400 },
  { name: 'categories', method: 'GET', path: '/api/v1/categories', status: 200 },
  { name: 'a product created', method: 'POST', path: '/api/v1/products',
    body: '{"id":"api-1","title":"Scone","price":2.5,"stock":10,"category":"/Bakery","reorderLevel":4}', status: 201 },
  { name: 'a product id taken', method: 'POST', path: '/api/v1/products', body: '{"id":"api-1","title":"Other"}', status: 409 },
  { name: 'a product without a title', method: 'POST', path: '/api/v1/products', body: '{"id":"api-2"}', status: 400 },
  { name: 'a product', method: 'GET', path: '/api/v1/products/api-1', status: 200 },
  { name: 'no such product', method: 'GET', path: '/api/v1/products/none', status: 404 },
  { name: 'a change without If-Match', method: 'PATCH', path: '/api/v1/products/api-1', body: '{"price":3}', status: 428 },
  { name: 'a change on a stale read', method: 'PATCH', path: '/api/v1/products/api-1', body: '{"price":3}',
    headers: { 'If-Match': '"00000000000000000000000000000000"' }, status: 412 },
  { name: 'a change of the stock', method: 'PATCH', path: '/api/v1/products/api-1', body: '{"stock":3}',
    headers: { 'If-Match': '*' }, status: 400 },
  { name: 'a change', method: 'PATCH', path: '/api/v1/products/api-1', body: '{"price":3.2,"reorderLevel":null}',
    headers: { 'If-Match': '*' }, status: 200 },
  { name: 'a change of no product', method: 'PATCH', path: '/api/v1/products/none', body: '{"price":3}',
    headers: { 'If-Match': '*' }, status: 404 },
  { name: 'a picture of a product', method: 'PUT', path: '/api/v1/products/api-1/picture', body: fs.readFileSync(kPicture),
    headers: { 'Content-Type': 'image/png' }, status: 200 },
  { name: 'the product\'s picture served under the name derived from its id', method: 'GET',
    path: '/upload/product-6170692d31.png', status: 200, bytes: fs.readFileSync(kPicture) },
  { name: 'a picture that is none', method: 'PUT', path: '/api/v1/products/api-1/picture', body: 'GIF89a',
    headers: { 'Content-Type': 'image/png' }, status: 400 },
  { name: 'a picture of no product', method: 'PUT', path: '/api/v1/products/none/picture', body: fs.readFileSync(kPicture),
    headers: { 'Content-Type': 'image/png' }, status: 404 },
  { name: 'a delivery', method: 'POST', path: '/api/v1/products/api-1/adjustments',
    body: '{"delta":12,"reason":"delivery","note":"crate 7"}', status: 201 },
  { name: 'an adjustment without a reason', method: 'POST', path: '/api/v1/products/api-1/adjustments',
    body: '{"delta":1}', status: 400 },
  { name: 'an adjustment of no product', method: 'POST', path: '/api/v1/products/none/adjustments',
    body: '{"delta":1,"reason":"count"}', status: 404 },
  { name: 'the adjustments', method: 'GET', path: '/api/v1/products/api-1/adjustments?limit=1', status: 200 },
  { name: 'the adjustments, a refused limit', method: 'GET', path: '/api/v1/products/api-1/adjustments?limit=0', status: 400 },
  { name: 'the adjustments of no product', method: 'GET', path: '/api/v1/products/none/adjustments', status: 404 },
  { name: 'made to order', method: 'PATCH', path: '/api/v1/products/api-1', body: '{"stockCounted":false}',
    headers: { 'If-Match': '*' }, status: 200 },
  { name: 'an adjustment of a product made to order', method: 'POST', path: '/api/v1/products/api-1/adjustments',
    body: '{"delta":1,"reason":"count"}', status: 409 },
  { name: 'a delete without If-Match', method: 'DELETE', path: '/api/v1/products/api-1', status: 428 },
  { name: 'a delete on a stale read', method: 'DELETE', path: '/api/v1/products/api-1',
    headers: { 'If-Match': '"00000000000000000000000000000000"' }, status: 412 },
  { name: 'a product deleted', method: 'DELETE', path: '/api/v1/products/api-1', headers: { 'If-Match': '*' }, status: 204 },
  { name: 'a delete of no product', method: 'DELETE', path: '/api/v1/products/api-1', headers: { 'If-Match': '*' }, status: 404 },
  { name: 'a user added', method: 'POST', path: '/api/v1/users', status: 201,
    body: '{"name":"tina","password":"till-at-the-door","role":"till"}' },
  { name: 'a name taken', method: 'POST', path: '/api/v1/users', status: 409,
    body: '{"name":"tina","password":"till-at-the-door","role":"till"}' },
  { name: 'a password too short', method: 'POST', path: '/api/v1/users', status: 400,
    body: '{"name":"tom","password":"short","role":"till"}' },
  { name: 'the users, one a page', method: 'GET', path: '/api/v1/users?limit=1', status: 200, count: ['items', 1] },
  { name: 'one user', method: 'GET', path: '/api/v1/users/tina', status: 200,
    json: { name: 'tina', role: 'till', disabled: false } },
  { name: 'no such user', method: 'GET', path: '/api/v1/users/nobody', status: 404 },
  { name: 'a till may not list users', method: 'GET', path: '/api/v1/users', auth: false,
    headers: { Authorization: basic('tina', 'till-at-the-door') }, status: 403 },
  { name: 'a till may not read the statistics', method: 'GET', path: '/statistics', auth: false,
    headers: { Authorization: basic('tina', 'till-at-the-door') }, status: 403 },
  { name: 'signing in', method: 'POST', path: '/api/v1/session', auth: false, headers: { 'X-Possum-Request': '1' },
    body: '{"name":"tina","password":"till-at-the-door"}', status: 200, json: { name: 'tina', role: 'till' } },
  { name: 'signing in as a form would', method: 'POST', path: '/api/v1/session', auth: false,
    body: '{"name":"tina","password":"till-at-the-door"}', status: 403 },
  { name: 'signing in with a wrong password', method: 'POST', path: '/api/v1/session', auth: false,
    headers: { 'X-Possum-Request': '1' }, body: '{"name":"tina","password":"not-the-one"}', status: 401 },
  { name: 'nobody signed in', method: 'GET', path: '/api/v1/session', auth: false, status: 401 },
  { name: 'signing out', method: 'DELETE', path: '/api/v1/session', auth: false, headers: { 'X-Possum-Request': '1' },
    status: 204 },
  { name: 'a user disabled', method: 'PATCH', path: '/api/v1/users/tina', body: '{"disabled":true}', status: 200,
    json: { name: 'tina', role: 'till', disabled: true } },
  { name: 'counts after the changes', method: 'POST', path: '/statistics', status: 200,
    text: '{"nrOfProducts":4,"nrOfInvoices":0,"nrOfTaxes":0,"nrOfDiscounts":0}' },
  // The shop API's sales.
  { name: 'API: a sale', method: 'POST', path: '/api/v1/sales', status: 201, location: '/api/v1/sales/1', body: kApiSale },
  { name: 'API: the same sale again', method: 'POST', path: '/api/v1/sales', status: 200, body: kApiSale },
  { name: 'API: another sale under its number', method: 'POST', path: '/api/v1/sales', status: 409,
    body: kApiSale.replace('"card"', '"cash"') },
  { name: 'API: a sale without lines', method: 'POST', path: '/api/v1/sales', status: 400, body: '{"date":"d"}',
    json: { error: 'required: an array of at least one line', field: 'lines' } },
  { name: 'API: the sale', method: 'GET', path: '/api/v1/sales/1', status: 200 },
  { name: 'API: no such sale', method: 'GET', path: '/api/v1/sales/99', status: 404 },
  { name: 'API: a sale number that is no integer', method: 'GET', path: '/api/v1/sales/x', status: 400 },
  { name: 'API: a page of card sales in December', method: 'GET', status: 200, count: ['items', 1],
    path: '/api/v1/sales?limit=1&from=2026-12-01&to=2026-12-31&checkoutType=card' },
  { name: 'API: a day the calendar lacks', method: 'GET', path: '/api/v1/sales?from=2026-02-30', status: 400 },
  { name: 'API: a refund of one croissant', method: 'POST', path: '/api/v1/sales/1/refunds', status: 201,
    location: '/api/v1/sales/1000000000', body: '{"reason":"burnt","lines":[{"line":0,"quantity":1}]}' },
  { name: 'API: more than is left', method: 'POST', path: '/api/v1/sales/1/refunds', status: 409,
    body: '{"reason":"burnt","lines":[{"line":0,"quantity":2}]}' },
  { name: 'API: a refund without a reason', method: 'POST', path: '/api/v1/sales/1/refunds', status: 400, body: '{}' },
  { name: 'API: a refund of no sale', method: 'POST', path: '/api/v1/sales/99/refunds', status: 404,
    body: '{"reason":"r"}' },
  { name: 'API: the rest refunded', method: 'POST', path: '/api/v1/sales/1/refunds', status: 201,
    body: '{"reason":"closing"}' },
  { name: 'the journal of the changes', method: 'GET', path: '/api/v1/journal?limit=2', status: 200,
    count: ['items', 2] },
  { name: 'the journal, a limit out of range', method: 'GET', path: '/api/v1/journal?limit=0', status: 400,
    json: { error: 'limit must be a whole number from 1 to 500', field: 'limit' } },
  { name: 'the journal without credentials', method: 'GET', path: '/api/v1/journal', auth: false, status: 401 },
  { name: 'takings per week', method: 'GET', path: '/api/v1/reports/takings?from=2025-01-01&to=2025-03-31&per=week', status: 200 },
  { name: 'takings as CSV', method: 'GET', path: '/api/v1/reports/takings?from=2025-01-01&to=2025-01-31', headers: { Accept: 'text/csv' }, status: 200 },
  { name: 'takings of a day that is none', method: 'GET', path: '/api/v1/reports/takings?from=2025-02-30&to=2025-03-31', status: 400,
    json: { error: 'not a day of the calendar written YYYY-MM-DD: 2025-02-30', field: 'from' } },
  { name: 'payment types', method: 'GET', path: '/api/v1/reports/payment-types?from=2025-01-01&to=2025-01-31', status: 200 },
  { name: 'payment types as CSV', method: 'GET', path: '/api/v1/reports/payment-types?from=2025-01-01&to=2025-01-31', headers: { Accept: 'text/csv' }, status: 200 },
  { name: 'payment types without a range', method: 'GET', path: '/api/v1/reports/payment-types', status: 400 },
  { name: 'best sellers by revenue', method: 'GET', path: '/api/v1/reports/best-sellers?from=2025-01-01&to=2025-01-31&by=revenue', status: 200 },
  { name: 'best categories as CSV', method: 'GET', path: '/api/v1/reports/best-sellers?from=2025-01-01&to=2025-01-31&group=category', headers: { Accept: 'text/csv' }, status: 200 },
  { name: 'best sellers beyond the limit', method: 'GET', path: '/api/v1/reports/best-sellers?from=2025-01-01&to=2025-01-31&limit=501', status: 400 },
  { name: 'tax per rate', method: 'GET', path: '/api/v1/reports/taxes?from=2025-01-01&to=2025-12-31', status: 200 },
  { name: 'tax per rate as CSV', method: 'GET', path: '/api/v1/reports/taxes?from=2025-01-01&to=2025-12-31', headers: { Accept: 'text/csv' }, status: 200 },
  { name: 'tax of a range that ends first', method: 'GET', path: '/api/v1/reports/taxes?from=2025-12-31&to=2025-01-01', status: 400 },
  { name: 'the end of a day', method: 'GET', path: '/api/v1/reports/end-of-day?day=2025-01-31', status: 200 },
  { name: 'the end of a day as CSV', method: 'GET', path: '/api/v1/reports/end-of-day?day=2025-01-31', headers: { Accept: 'text/csv' }, status: 200 },
  { name: 'the end of no day', method: 'GET', path: '/api/v1/reports/end-of-day', status: 400 },
  { name: 'a report without credentials', method: 'GET', path: '/api/v1/reports/end-of-day?day=2025-01-31', auth: false, status: 401 },
];

describe('The API description', () => {
  let server, small;
  const checker = new OpenApiChecker();

  before(async () => {
    server = await startPossum();
    small = await startPossum({ maxBodySize: 1024 });
  });
  after(async () => {
    await server.remove();
    await small.remove();
  });

  async function exchange(target, request) {
    const headers = { ...request.headers };
    if (request.auth !== false) headers.Authorization = basic(kUser, request.auth === 'wrong' ? 'wrong' : kPassword);
    if (request.body !== undefined && typeof request.body === 'string') headers['Content-Type'] = 'application/json';
    const answer = await rawRequest(target.origin, { ...request, headers });
    const problems = checker.check(request, answer);
    assert.deepEqual(problems, [], request.name);
    assert.equal(answer.status, request.status, `${request.name}: ${answer.body.toString().slice(0, 100)}`);
    const text = answer.body.toString('utf8');
    if (request.text !== undefined) assert.equal(text, request.text, request.name);
    if (request.json !== undefined) assert.deepEqual(JSON.parse(text), request.json, request.name);
    if (request.count) assert.equal(JSON.parse(text)[request.count[0]].length, request.count[1], request.name);
    if (request.bytes) assert.deepEqual(answer.body, request.bytes, request.name);
    if (request.location) assert.equal(answer.headers.location, request.location, request.name);
    return answer;
  }

  test('the README\'s example requests are answered as documented', async () => {
    const requests = readmeRequests();
    assert.ok(requests.length >= 15, `only ${requests.length} examples found`);
    for (const request of requests) {
      const answer = await exchange(server, request);
      if (request.path === '/invoice' && request.method === 'POST') assert.equal(answer.body.toString(), 'true');
    }
  });

  test('every other kind of request is answered as documented', async () => {
    for (const request of kMoreRequests) await exchange(server, request);
  });

  test('failures of the server are answered as documented', async () => {
    fs.rmSync(server.uploads, { recursive: true });
    await exchange(server, { name: 'upload folder missing', method: 'POST', path: '/upload/x.png', body: 'x', status: 500 });
    fs.mkdirSync(server.uploads);
    const body = JSON.stringify({ products: [{ id: 'big', description: 'x'.repeat(2000) }] });
    const answer = await exchange(small, { name: 'body beyond maxbodysize', method: 'POST', path: '/stock', body, status: 413 });
    assert.equal(answer.headers.connection, 'close');
  });

  test('what comes before routing and authentication is answered as documented', async () => {
    const refusals = [
      { name: 'a body beyond maxbodysize on the probe', target: small, method: 'POST', path: '/home', auth: false,
        body: 'x'.repeat(2000), status: 413, text: '413 Request Entity Too Large', connection: 'close' },
      { name: 'a body beyond maxbodysize on the web folder', target: small, method: 'PUT', path: '/css/back-office.css',
        auth: false, body: 'x'.repeat(2000), status: 413, connection: 'close' },
      { name: 'a coding other than chunked', target: server, method: 'GET', path: '/stock', auth: false,
        headers: { 'Transfer-Encoding': 'gzip' }, status: 400, text: '400 Bad Request', connection: 'close' },
      { name: 'header fields beyond 1 MiB + 4 KiB', target: server, method: 'GET', path: '/tax', auth: false,
        headers: { 'X-Filler': 'x'.repeat(1024 * 1024 + 8192) }, status: 431,
        text: '431 Request Header Fields Too Large', connection: 'close' },
      { name: 'a batch over its budget', target: server, method: 'POST', path: '/tax',
        body: `{"taxes":[${Array(100_001).fill('{}').join(',')}]}`, status: 413,
        text: '413 Request Entity Too Large: a batch holds at most 100000 records\n' },
    ];
    for (const { target, connection, ...request } of refusals) {
      const answer = await exchange(target, request);
      if (connection) assert.equal(answer.headers.connection, connection, request.name);
    }
  });

  test('every documented operation was exercised', () => {
    const missing = checker.operations().filter((op) => !checker.exercised.has(op));
    assert.deepEqual(missing, []);
  });

  test('the document\'s examples fit its own schemas', () => {
    const examples = [];
    for (const [key, item] of Object.entries(checker.doc.paths)) {
      for (const [method, operation] of Object.entries(item)) {
        if (typeof operation !== 'object' || !operation.responses) continue;
        const bodies = [operation.requestBody, ...Object.values(operation.responses)].map((r) => checker.resolve(r));
        for (const b of bodies) {
          for (const media of Object.values(b?.content ?? {})) {
            if (media.example !== undefined) examples.push({ where: `${method} ${key}`, media });
          }
        }
      }
    }
    assert.ok(examples.length >= 8, `only ${examples.length} examples`);
    for (const { where, media } of examples) {
      const validate = checker.compile(media.schema);
      assert.ok(validate(media.example), `${where}: ${checker.ajv.errorsText(validate.errors)}`);
      const schema = checker.resolve(media.schema);
      if (schema.contentSchema) assert.equal(checker.checkJsonText(schema, media.example), null, where);
    }
  });
});
