// The requests that api_validator.test.mjs sends through an outside OpenAPI validator (Prism,
// in proxy mode) to a live possum, grouped by the documented operation they reach. Every
// answer, success or error, must be one that www/api/openapi.yaml describes.
//
// To describe a new route, add its path to www/api/openapi.yaml and a group here:
//   { operation: 'get /api/v1/sales/{number}', requests: [ ...one row per answer... ] }
// `operation` is the method (lower case) and the path exactly as the document spells them; the
// test fails while a documented operation has no group (or is not listed in kNotThroughProxy
// with the reason). Give each operation a row for every status it documents that a request
// can bring about: the success, and each error (400 naming the field, 401, 404, 409, 412,
// 413...). Groups run in order, on one database, so a row may rely on the rows before it.
//
// A row:
//   name            what the row shows, printed when it fails
//   method, path    sent as they are; the path with its query
//   status          the status possum must answer
//   body            a string (sent as application/json unless headers say otherwise) or bytes
//   headers         further request header fields
//   auth            omitted: the test credentials; false: none; 'wrong': a wrong password
//   server          'small': the server whose maxbodysize is 1024 bytes
//   outsideDocument the reason why the request itself breaks the document (no credentials, a
//                   body or parameter of the wrong kind); the validator must then flag the
//                   request, and the answer must still fit the document
//   text            the body possum must answer, where it matters

import fs from 'node:fs';
import path from 'node:path';
import { sourceDir } from './possum_server.mjs';

const picture = fs.readFileSync(path.join(sourceDir, 'tests/browser/fixtures/cake.png'));
const asciiGif = 'GIF89a\x01\x00\x01\x00\x00\x00\x00;';
const octets = { 'Content-Type': 'application/octet-stream' };
const kSorryGetPost = 'Sorry, only GET and POST methods are supported.';
const kSorryPost = 'Sorry, only POST method is supported.';
const kSorryDelete = 'Sorry, only DELETE methods are supported.';
const kOverBudget = '413 Request Entity Too Large: a batch holds at most 100000 records\n';
const kTooLarge = '413 Request Entity Too Large';
const bigBody = 'x'.repeat(2000);  // beyond the small server's maxbodysize

// A batch of one more record than a batch may hold.
function overBudget(key) {
  return `{"${key}":[${Array(100_001).fill('{}').join(',')}]}`;
}
const positionsOverBudget =
  `{"invoices":[{"id":99,"positions":[${Array(100_001).fill('{}').join(',')}]}]}`;
const noCredentials = 'no credentials';

// Far in the past and far in the future, for the conditions on files.
const kLongAgo = 'Thu, 01 Jan 1970 00:00:00 GMT';
const kLater = 'Fri, 01 Jan 2100 00:00:00 GMT';

export const kRequestGroups = [
  { operation: 'get /home', requests: [
    { name: 'the probe', method: 'GET', path: '/home', auth: false, status: 200, text: 'true' },
  ] },
  { operation: 'post /home', requests: [
    { name: 'the probe, any method', method: 'POST', path: '/home', auth: false, body: 'x',
      headers: { 'Content-Type': 'text/plain' }, status: 200, text: 'true' },
    { name: 'a body beyond maxbodysize, before authentication', method: 'POST', path: '/home',
      auth: false, server: 'small', body: bigBody, headers: { 'Content-Type': 'text/plain' },
      status: 413, text: kTooLarge },
  ] },

  { operation: 'get /stock', requests: [
    { name: 'a page of products', method: 'GET', path: '/stock?page=1&pageSize=2', status: 200 },
    { name: 'no products on the page', method: 'GET', path: '/stock?pageSize=0', status: 200 },
    { name: 'no credentials', method: 'GET', path: '/stock', auth: false, status: 401,
      outsideDocument: noCredentials },
    { name: 'a wrong password', method: 'GET', path: '/stock', auth: 'wrong', status: 401 },
  ] },
  { operation: 'post /stock', requests: [
    { name: 'a product stored', method: 'POST', path: '/stock', status: 200,
      body: '{"products":[{"id":"9007199254740993","title":"Pencil","price":0.99,"stockqty":5e-7}]}' },
    { name: 'the body read whatever its type', method: 'POST', path: '/stock', status: 200,
      body: '{"products":[{"id":"5","title":"Tea"}]}', headers: { 'Content-Type': 'text/plain' } },
    { name: 'a list is no batch', method: 'POST', path: '/stock', body: '[]', status: 400,
      outsideDocument: 'the body is a list' },
    { name: 'a price in quotes', method: 'POST', path: '/stock', status: 400,
      body: '{"products":[{"id":"x","price":"1"}]}', outsideDocument: 'a price is a number' },
    { name: 'a batch over its budget', method: 'POST', path: '/stock', body: overBudget('products'),
      status: 413, text: kOverBudget },
    { name: 'a body beyond maxbodysize, before authentication', method: 'POST', path: '/stock',
      auth: false, server: 'small', body: bigBody, headers: { 'Content-Type': 'text/plain' },
      status: 413, text: kTooLarge, outsideDocument: noCredentials },
    { name: 'no credentials', method: 'POST', path: '/stock', auth: false, body: '{}', status: 401,
      outsideDocument: noCredentials },
  ] },
  { operation: 'put /stock', requests: [
    { name: 'a method not served, its body not read', method: 'PUT', path: '/stock', body: '{}',
      status: 200, text: kSorryGetPost },
  ] },
  { operation: 'delete /stock', requests: [
    { name: 'the product "stock" deleted', method: 'DELETE', path: '/stock', status: 200 },
  ] },
  { operation: 'get /stock/{id}', requests: [
    { name: 'a page below /stock/', method: 'GET', path: '/stock/x?pageSize=1', status: 200 },
  ] },
  { operation: 'post /stock/{id}', requests: [
    { name: 'a product stored below /stock/', method: 'POST', path: '/stock/x', status: 200,
      body: '{"products":[{"id":"6","title":"Scone"}]}' },
    { name: 'a list is no batch', method: 'POST', path: '/stock/x', body: '[]', status: 400,
      outsideDocument: 'the body is a list' },
  ] },
  { operation: 'put /stock/{id}', requests: [
    { name: 'a method not served', method: 'PUT', path: '/stock/6', status: 200, text: kSorryGetPost },
  ] },
  { operation: 'delete /stock/{id}', requests: [
    { name: 'a product deleted', method: 'DELETE', path: '/stock/5', status: 200 },
    { name: 'an unknown product', method: 'DELETE', path: '/stock/no-such', status: 200 },
  ] },

  { operation: 'post /invoice', requests: [
    { name: 'a sale recorded', method: 'POST', path: '/invoice', status: 200, text: 'true',
      body: '{"invoices":[{"id":7,"total":2.99,"customer":{"name":"Walk-in"},"positions":[{"productId":"1","qty":1}]}]}' },
    { name: 'a second sale', method: 'POST', path: '/invoice', status: 200, text: 'true',
      body: '{"invoices":[{"id":8,"total":1}]}' },
    { name: 'a body that is no JSON', method: 'POST', path: '/invoice', body: 'not json',
      headers: { 'Content-Type': 'text/plain' }, status: 200, text: 'false' },
    { name: 'positions over the budget', method: 'POST', path: '/invoice', body: positionsOverBudget,
      status: 413, text: kOverBudget },
  ] },
  { operation: 'get /invoice', requests: [
    { name: 'the sales, highest id first', method: 'GET', path: '/invoice', status: 200 },
    { name: 'a page of one', method: 'GET', path: '/invoice?page=2&pageSize=1', status: 200 },
  ] },
  { operation: 'get /invoice/{id}', requests: [
    { name: 'the sales, below /invoice/', method: 'GET', path: '/invoice/x', status: 200 },
  ] },
  { operation: 'post /invoice/{id}', requests: [
    { name: 'a sale recorded below /invoice/', method: 'POST', path: '/invoice/x', status: 200, text: 'true',
      body: '{"invoices":[{"id":9,"total":1}]}' },
  ] },
  { operation: 'put /invoice/{id}', requests: [
    { name: 'a method not served', method: 'PUT', path: '/invoice/9', body: 'x', headers: { 'Content-Type': 'text/plain' },
      status: 200, text: kSorryPost },
  ] },
  { operation: 'delete /invoice', requests: [
    { name: 'no id to delete', method: 'DELETE', path: '/invoice', status: 400 },
  ] },
  { operation: 'put /invoice', requests: [
    { name: 'a method not served', method: 'PUT', path: '/invoice', status: 200, text: kSorryPost },
  ] },
  { operation: 'delete /invoice/{id}', requests: [
    { name: 'a sale deleted', method: 'DELETE', path: '/invoice/7', status: 200 },
    { name: 'an id that is no integer', method: 'DELETE', path: '/invoice/abc', status: 400,
      outsideDocument: 'the id is no integer' },
  ] },

  { operation: 'post /tax', requests: [
    { name: 'taxes stored, one to six decimals', method: 'POST', path: '/tax', status: 200,
      body: '{"taxes":[{"id":1,"name":"VAT 7","percentage":0.07},{"id":2,"name":"tiny","percentage":5e-7}]}' },
    { name: 'an id with a fraction', method: 'POST', path: '/tax', body: '{"taxes":[{"id":1.5}]}',
      status: 400, outsideDocument: 'an id is an integer' },
    { name: 'a batch over its budget', method: 'POST', path: '/tax', body: overBudget('taxes'),
      status: 413, text: kOverBudget },
  ] },
  { operation: 'get /tax', requests: [
    { name: 'every tax', method: 'GET', path: '/tax', status: 200,
      text: '{"taxes":[{"id":0,"name":"VAT 20","percentage":0.2},{"id":1,"name":"VAT 7","percentage":0.07},{"id":2,"name":"tiny","percentage":0}]}' },
  ] },
  { operation: 'put /tax', requests: [
    { name: 'a method not served', method: 'PUT', path: '/tax', status: 200, text: kSorryGetPost },
  ] },
  { operation: 'delete /tax/{id}', requests: [
    { name: 'a tax deleted', method: 'DELETE', path: '/tax/2', status: 200 },
    { name: 'an id with a plus sign', method: 'DELETE', path: '/tax/+1', status: 200 },
    { name: 'an id with a fraction', method: 'DELETE', path: '/tax/7.5', status: 400,
      outsideDocument: 'the id is no integer' },
  ] },
  { operation: 'get /tax/{id}', requests: [
    { name: 'a method not served', method: 'GET', path: '/tax/7', status: 200, text: kSorryDelete },
  ] },

  { operation: 'post /discount', requests: [
    { name: 'a discount stored', method: 'POST', path: '/discount', status: 200,
      body: '{"discounts":[{"id":1,"name":"Staff","percentage":0.1}]}' },
    { name: 'a rate in quotes', method: 'POST', path: '/discount', status: 400,
      body: '{"discounts":[{"percentage":"0.1"}]}', outsideDocument: 'a rate is a number' },
    { name: 'a batch over its budget', method: 'POST', path: '/discount', body: overBudget('discounts'),
      status: 413, text: kOverBudget },
  ] },
  { operation: 'get /discount', requests: [
    { name: 'every discount', method: 'GET', path: '/discount', status: 200 },
  ] },
  { operation: 'put /discount', requests: [
    { name: 'a method not served', method: 'PUT', path: '/discount', status: 200, text: kSorryGetPost },
  ] },
  { operation: 'delete /discount/{id}', requests: [
    { name: 'a discount deleted', method: 'DELETE', path: '/discount/1', status: 200 },
    { name: 'an id beyond 64 bits', method: 'DELETE', path: '/discount/99999999999999999999', status: 400 },
  ] },
  { operation: 'get /discount/{id}', requests: [
    { name: 'a method not served', method: 'GET', path: '/discount/1', status: 200, text: kSorryDelete },
  ] },

  { operation: 'get /metrics', requests: [
    { name: 'the figures', method: 'GET', path: '/metrics', status: 200 },
    { name: 'no credentials', method: 'GET', path: '/metrics', auth: false, status: 401, outsideDocument: noCredentials },
  ] },
  { operation: 'get /statistics', requests: [
    { name: 'the counts', method: 'GET', path: '/statistics', status: 200 },
  ] },
  { operation: 'post /statistics', requests: [
    { name: 'the counts, any method', method: 'POST', path: '/statistics', status: 200 },
  ] },

  { operation: 'post /upload/{name}', requests: [
    { name: 'a picture stored', method: 'POST', path: '/upload/pie.png', body: picture,
      headers: octets, status: 200 },
    { name: 'an empty file stored', method: 'POST', path: '/upload/empty.png', headers: octets,
      status: 200 },
    { name: 'the name ..', method: 'POST', path: '/upload/..%5c..', body: 'x', headers: octets,
      status: 400 },
    { name: 'a body beyond maxbodysize', method: 'POST', path: '/upload/big.png', server: 'small',
      body: bigBody, headers: octets, status: 413, text: kTooLarge },
  ] },
  { operation: 'get /upload/{name}', requests: [
    { name: 'the picture', method: 'GET', path: '/upload/pie.png', status: 200 },
    { name: 'the empty file', method: 'GET', path: '/upload/empty.png', status: 200, text: '' },
    { name: 'a range of it', method: 'GET', path: '/upload/pie.png', headers: { Range: 'bytes=0-7' }, status: 206 },
    { name: 'two ranges of it', method: 'GET', path: '/upload/pie.png', headers: { Range: 'bytes=0-1,4-5' }, status: 206 },
    { name: 'a range beyond it', method: 'GET', path: '/upload/pie.png', headers: { Range: 'bytes=999999-' }, status: 416 },
    { name: 'a malformed range', method: 'GET', path: '/upload/pie.png', headers: { Range: 'bytes=x' }, status: 416 },
    { name: 'unchanged since', method: 'GET', path: '/upload/pie.png', headers: { 'If-Modified-Since': kLater }, status: 304 },
    { name: 'changed since', method: 'GET', path: '/upload/pie.png', headers: { 'If-Unmodified-Since': kLongAgo }, status: 412 },
    { name: 'no entity matches', method: 'GET', path: '/upload/pie.png', headers: { 'If-Match': '"x"' }, status: 412 },
    { name: 'a missing picture', method: 'GET', path: '/upload/missing.png', status: 404 },
    { name: 'a dot-dot element', method: 'GET', path: '/upload/..%5cb.png', status: 400, text: 'invalid URL path\n' },
  ] },
  { operation: 'delete /upload/{name}', requests: [
    { name: 'a method not served', method: 'DELETE', path: '/upload/pie.png', status: 200, text: kSorryPost },
  ] },

  { operation: 'get /', requests: [
    { name: 'the back office', method: 'GET', path: '/', status: 200 },
    { name: 'a range of it', method: 'GET', path: '/', headers: { Range: 'bytes=0-9' }, status: 206 },
    { name: 'unchanged since', method: 'GET', path: '/', headers: { 'If-Modified-Since': kLater }, status: 304 },
    { name: 'any entity', method: 'GET', path: '/', headers: { 'If-None-Match': '*' }, status: 304 },
    { name: 'changed since', method: 'GET', path: '/', headers: { 'If-Unmodified-Since': kLongAgo }, status: 412 },
    { name: 'a range beyond it', method: 'GET', path: '/', headers: { Range: 'bytes=999999-' }, status: 416 },
    { name: 'no credentials', method: 'GET', path: '/', auth: false, status: 401, outsideDocument: noCredentials },
  ] },
  { operation: 'get /{file}', requests: [
    { name: 'no such file', method: 'GET', path: '/nothing.html', status: 404, text: '404 page not found\n' },
  ] },
  { operation: 'get /{folder}/{file}', requests: [
    { name: 'a style sheet', method: 'GET', path: '/css/back-office.css', status: 200 },
    { name: 'the API description', method: 'GET', path: '/api/openapi.yaml', status: 200 },
    { name: 'a larger file, not chunked', method: 'GET', path: '/api/index.html', status: 200 },
    { name: 'a range', method: 'GET', path: '/js/api.js', headers: { Range: 'bytes=0-9' }, status: 206 },
    { name: 'two ranges', method: 'GET', path: '/js/api.js', headers: { Range: 'bytes=0-1,4-5' }, status: 206 },
    { name: 'a range beyond it', method: 'GET', path: '/js/api.js', headers: { Range: 'bytes=999999-' }, status: 416 },
    { name: 'unchanged since', method: 'GET', path: '/js/api.js', headers: { 'If-Modified-Since': kLater }, status: 304 },
    { name: 'no entity matches', method: 'GET', path: '/js/api.js', headers: { 'If-Match': '"x"' }, status: 412 },
    { name: 'no such file', method: 'GET', path: '/js/nothing.js', status: 404 },
  ] },
  { operation: 'post /api/v1/sales', requests: [
    { name: 'a new sale', method: 'POST', path: '/api/v1/sales', status: 201,
      body: '{"number":5001,"date":"2026-12-17 09:30","checkoutType":"card","total":5.98,"tax":0.5,"lines":[{"productId":"1","productName":"Cake","quantity":2,"total":5.98,"tax":0.5}]}' },
    { name: 'the same sale sent again', method: 'POST', path: '/api/v1/sales', status: 200,
      body: '{"number":5001,"date":"2026-12-17 09:30","checkoutType":"card","total":5.98,"tax":0.5,"lines":[{"productId":"1","productName":"Cake","quantity":2,"total":5.98,"tax":0.5}]}' },
    { name: 'another sale under a used number', method: 'POST', path: '/api/v1/sales', status: 409,
      body: '{"number":5001,"date":"2026-12-17 10:00","checkoutType":"cash","total":1,"lines":[{"productId":"2","quantity":1,"total":1}]}' },
    { name: 'a sale without a number', method: 'POST', path: '/api/v1/sales', status: 201,
      body: '{"date":"2026-12-18 08:00","checkoutType":"cash","total":2.99,"lines":[{"productId":"1","quantity":1,"total":2.99}]}' },
    { name: 'an amount of seven decimals', method: 'POST', path: '/api/v1/sales', status: 400,
      body: '{"date":"2026-12-18","total":1.0000001}', outsideDocument: 'an amount the document refuses' },
    { name: 'no JSON', method: 'POST', path: '/api/v1/sales', status: 400, body: '{' },
    { name: 'no credentials', method: 'POST', path: '/api/v1/sales', auth: false, status: 401,
      body: '{"date":"2026-12-18"}', outsideDocument: noCredentials },
  ] },
  { operation: 'get /api/v1/sales', requests: [
    { name: 'the newest sales', method: 'GET', path: '/api/v1/sales?limit=1', status: 200 },
    { name: 'a day of card sales', method: 'GET', path: '/api/v1/sales?from=2026-12-17&to=2026-12-17&checkoutType=card', status: 200 },
    { name: 'a day that is none', method: 'GET', path: '/api/v1/sales?from=2026-13-01', status: 400,
      outsideDocument: 'a day that is no date' },
    { name: 'a cursor that is none', method: 'GET', path: '/api/v1/sales?after=!', status: 400 },
  ] },
  { operation: 'get /api/v1/sales/{number}', requests: [
    { name: 'a sale with its lines', method: 'GET', path: '/api/v1/sales/5001', status: 200 },
    { name: 'no such sale', method: 'GET', path: '/api/v1/sales/987654', status: 404 },
    { name: 'a number that is none', method: 'GET', path: '/api/v1/sales/abc', status: 400,
      outsideDocument: 'a number that is no integer' },
  ] },
  { operation: 'post /api/v1/sales/{number}/refunds', requests: [
    { name: 'a line given back', method: 'POST', path: '/api/v1/sales/5001/refunds', status: 201,
      body: '{"reason":"burnt","lines":[{"line":0,"quantity":1}]}' },
    { name: 'more than is left', method: 'POST', path: '/api/v1/sales/5001/refunds', status: 409,
      body: '{"reason":"burnt","lines":[{"line":0,"quantity":5}]}' },
    { name: 'no reason', method: 'POST', path: '/api/v1/sales/5001/refunds', status: 400,
      body: '{"lines":[{"line":0,"quantity":1}]}', outsideDocument: 'the reason is required' },
    { name: 'no such sale', method: 'POST', path: '/api/v1/sales/987654/refunds', status: 404,
      body: '{"reason":"burnt"}' },
    { name: 'a line given back under an idempotency key', method: 'POST', path: '/api/v1/sales/5001/refunds',
      status: 201, headers: { 'Idempotency-Key': 'contract-refund' },
      body: '{"reason":"cold","lines":[{"line":0,"quantity":1}]}' },
    { name: 'the same refund sent again with its key', method: 'POST', path: '/api/v1/sales/5001/refunds',
      status: 201, headers: { 'Idempotency-Key': 'contract-refund' },
      body: '{"reason":"cold","lines":[{"line":0,"quantity":1}]}' },
    { name: 'the key with another refund', method: 'POST', path: '/api/v1/sales/5001/refunds',
      status: 409, headers: { 'Idempotency-Key': 'contract-refund' }, body: '{"reason":"stale"}' },
  ] },
  { operation: 'post /api/v1/products', requests: [
    { name: 'a product created', method: 'POST', path: '/api/v1/products', status: 201,
      body: '{"id":"proxy-1","title":"Scone","price":2.5,"stock":10,"category":"/Bakery","reorderLevel":4}' },
    { name: 'a product made to order', method: 'POST', path: '/api/v1/products', status: 201,
      body: '{"id":"proxy-2","title":"Espresso","price":2,"stockCounted":false}' },
    { name: 'an id taken', method: 'POST', path: '/api/v1/products', status: 409,
      body: '{"id":"proxy-1","title":"Other"}' },
    { name: 'no title', method: 'POST', path: '/api/v1/products', status: 400,
      body: '{"id":"proxy-3"}', outsideDocument: 'the title is required' },
    { name: 'no JSON', method: 'POST', path: '/api/v1/products', status: 400, body: '{' },
  ] },
  { operation: 'get /api/v1/products', requests: [
    { name: 'found by text, in price order', method: 'GET', path: '/api/v1/products?q=scon&sort=price&order=desc&limit=2', status: 200 },
    { name: 'a category', method: 'GET', path: '/api/v1/products?category=%2FBakery', status: 200 },
    { name: 'low on stock', method: 'GET', path: '/api/v1/products?stock=low', status: 200 },
    { name: 'a sort that is none', method: 'GET', path: '/api/v1/products?sort=colour', status: 400,
      outsideDocument: 'a sort the document does not list' },
    { name: 'a cursor that is none', method: 'GET', path: '/api/v1/products?after=!', status: 400 },
  ] },
  { operation: 'get /api/v1/categories', requests: [
    { name: 'the categories', method: 'GET', path: '/api/v1/categories', status: 200 },
  ] },
  { operation: 'get /api/v1/products/{id}', requests: [
    { name: 'a product with its tag', method: 'GET', path: '/api/v1/products/proxy-1', status: 200 },
    { name: 'no such product', method: 'GET', path: '/api/v1/products/none', status: 404 },
  ] },
  { operation: 'patch /api/v1/products/{id}', requests: [
    { name: 'a change', method: 'PATCH', path: '/api/v1/products/proxy-1', status: 200,
      headers: { 'If-Match': '*' }, body: '{"price":2.75,"reorderLevel":null}' },
    { name: 'a change on a stale read', method: 'PATCH', path: '/api/v1/products/proxy-1', status: 412,
      headers: { 'If-Match': '"00000000000000000000000000000000"' }, body: '{"price":3}' },
    { name: 'no If-Match', method: 'PATCH', path: '/api/v1/products/proxy-1', status: 428,
      body: '{"price":3}', outsideDocument: 'If-Match is required' },
    { name: 'the stock named', method: 'PATCH', path: '/api/v1/products/proxy-1', status: 400,
      headers: { 'If-Match': '*' }, body: '{"stock":3}', outsideDocument: 'the stock is no field of a change' },
    { name: 'no such product', method: 'PATCH', path: '/api/v1/products/none', status: 404,
      headers: { 'If-Match': '*' }, body: '{"price":3}' },
  ] },
  // Prism passes a body of an image type on as text, which garbles bytes beyond ASCII: the
  // pictures sent through it are a GIF's signature and ASCII bytes (the route checks the
  // signature; api_contract.test.mjs sends a whole PNG straight to possum).
  { operation: 'put /api/v1/products/{id}/picture', requests: [
    { name: 'a picture stored under the product\'s name', method: 'PUT', status: 200,
      path: '/api/v1/products/proxy-1/picture', body: asciiGif,
      headers: { 'Content-Type': 'image/gif', 'Content-Disposition': 'inline; filename="image.png"' } },
    { name: 'bytes that are no picture of the type', method: 'PUT', status: 400,
      path: '/api/v1/products/proxy-1/picture', body: '<html><script></script></html>',
      headers: { 'Content-Type': 'image/png' } },
    { name: 'a type that is no picture', method: 'PUT', status: 400,
      path: '/api/v1/products/proxy-1/picture', body: asciiGif, headers: octets,
      outsideDocument: 'a Content-Type the route does not take' },
    { name: 'a stale read', method: 'PUT', status: 412, path: '/api/v1/products/proxy-1/picture',
      body: asciiGif,
      headers: { 'Content-Type': 'image/gif', 'If-Match': '"00000000000000000000000000000000"' } },
    { name: 'no such product', method: 'PUT', status: 404, path: '/api/v1/products/none/picture',
      body: asciiGif, headers: { 'Content-Type': 'image/gif' } },
    { name: 'a picture beyond maxbodysize', method: 'PUT', status: 413, server: 'small',
      path: '/api/v1/products/proxy-1/picture', body: asciiGif + 'x'.repeat(2048),
      headers: { 'Content-Type': 'image/gif' }, text: kTooLarge },
  ] },
  { operation: 'post /api/v1/products/{id}/adjustments', requests: [
    { name: 'a delivery', method: 'POST', path: '/api/v1/products/proxy-1/adjustments', status: 201,
      body: '{"delta":12,"reason":"delivery","note":"crate 7"}' },
    { name: 'a product made to order', method: 'POST', path: '/api/v1/products/proxy-2/adjustments', status: 409,
      body: '{"delta":1,"reason":"count"}' },
    { name: 'no reason', method: 'POST', path: '/api/v1/products/proxy-1/adjustments', status: 400,
      body: '{"delta":1}', outsideDocument: 'the reason is required' },
    { name: 'no such product', method: 'POST', path: '/api/v1/products/none/adjustments', status: 404,
      body: '{"delta":1,"reason":"count"}' },
  ] },
  { operation: 'get /api/v1/products/{id}/adjustments', requests: [
    { name: 'the adjustments', method: 'GET', path: '/api/v1/products/proxy-1/adjustments?limit=1', status: 200 },
    { name: 'a cursor that is none', method: 'GET', path: '/api/v1/products/proxy-1/adjustments?after=!', status: 400 },
    { name: 'no such product', method: 'GET', path: '/api/v1/products/none/adjustments', status: 404 },
  ] },
  { operation: 'delete /api/v1/products/{id}', requests: [
    { name: 'no If-Match', method: 'DELETE', path: '/api/v1/products/proxy-2', status: 428,
      outsideDocument: 'If-Match is required' },
    { name: 'a stale read', method: 'DELETE', path: '/api/v1/products/proxy-2', status: 412,
      headers: { 'If-Match': '"00000000000000000000000000000000"' } },
    { name: 'deleted', method: 'DELETE', path: '/api/v1/products/proxy-2', status: 204, headers: { 'If-Match': '*' } },
    { name: 'no such product', method: 'DELETE', path: '/api/v1/products/proxy-2', status: 404,
      headers: { 'If-Match': '*' } },
  ] },
  { operation: 'get /api/v1/journal', requests: [
    { name: 'the newest entries', method: 'GET', path: '/api/v1/journal?limit=2', status: 200 },
    { name: 'the rest, from a cursor', method: 'GET', path: '/api/v1/journal?limit=500&after=WyIzIl0', status: 200 },
    { name: 'a limit out of range', method: 'GET', path: '/api/v1/journal?limit=501', status: 400,
      outsideDocument: 'limit above its maximum' },
    { name: 'a cursor this listing did not give', method: 'GET', path: '/api/v1/journal?after=nonsense', status: 400 },
    { name: 'no credentials', method: 'GET', path: '/api/v1/journal', auth: false, status: 401,
      outsideDocument: noCredentials },
  ] },
  { operation: 'get /api/v1/reports/takings', requests: [
    { name: 'per day', method: 'GET', path: '/api/v1/reports/takings?from=2026-12-01&to=2026-12-31', status: 200 },
    { name: 'per ISO week, as CSV', method: 'GET', path: '/api/v1/reports/takings?from=2026-12-01&to=2026-12-31&per=week',
      headers: { Accept: 'text/csv' }, status: 200 },
    { name: 'a range that ends first', method: 'GET', path: '/api/v1/reports/takings?from=2026-12-31&to=2026-12-01', status: 400 },
    { name: 'a period that is none', method: 'GET', path: '/api/v1/reports/takings?from=2026-12-01&to=2026-12-31&per=year',
      status: 400, outsideDocument: 'a period the document does not list' },
    { name: 'no credentials', method: 'GET', path: '/api/v1/reports/takings?from=2026-12-01&to=2026-12-31', auth: false,
      status: 401, outsideDocument: noCredentials },
  ] },
  { operation: 'get /api/v1/reports/payment-types', requests: [
    { name: 'a month', method: 'GET', path: '/api/v1/reports/payment-types?from=2026-12-01&to=2026-12-31', status: 200 },
    { name: 'as CSV', method: 'GET', path: '/api/v1/reports/payment-types?from=2026-12-01&to=2026-12-31',
      headers: { Accept: 'text/csv' }, status: 200 },
    { name: 'no range', method: 'GET', path: '/api/v1/reports/payment-types', status: 400,
      outsideDocument: 'from and to are required' },
  ] },
  { operation: 'get /api/v1/reports/best-sellers', requests: [
    { name: 'by quantity', method: 'GET', path: '/api/v1/reports/best-sellers?from=2026-12-01&to=2026-12-31', status: 200 },
    { name: 'categories by revenue, as CSV', method: 'GET',
      path: '/api/v1/reports/best-sellers?from=2026-12-01&to=2026-12-31&group=category&by=revenue',
      headers: { Accept: 'text/csv' }, status: 200 },
    { name: 'a day that is none', method: 'GET', path: '/api/v1/reports/best-sellers?from=2026-02-30&to=2026-12-31', status: 400 },
    { name: 'beyond the limit', method: 'GET', path: '/api/v1/reports/best-sellers?from=2026-12-01&to=2026-12-31&limit=501',
      status: 400, outsideDocument: 'a limit above 500' },
  ] },
  { operation: 'get /api/v1/reports/taxes', requests: [
    { name: 'a month', method: 'GET', path: '/api/v1/reports/taxes?from=2026-12-01&to=2026-12-31', status: 200 },
    { name: 'as CSV', method: 'GET', path: '/api/v1/reports/taxes?from=2026-12-01&to=2026-12-31',
      headers: { Accept: 'text/csv' }, status: 200 },
    { name: 'a day that is none', method: 'GET', path: '/api/v1/reports/taxes?from=2026-12-01&to=2026-12-32', status: 400 },
  ] },
  { operation: 'get /api/v1/reports/end-of-day', requests: [
    { name: 'a day with a refund', method: 'GET', path: '/api/v1/reports/end-of-day?day=2026-12-17', status: 200 },
    { name: 'as CSV', method: 'GET', path: '/api/v1/reports/end-of-day?day=2026-12-17',
      headers: { Accept: 'text/csv' }, status: 200 },
    { name: 'no day', method: 'GET', path: '/api/v1/reports/end-of-day', status: 400,
      outsideDocument: 'the day is required' },
  ] },
  { operation: 'post /api/v1/users', requests: [
    { name: 'a user added', method: 'POST', path: '/api/v1/users', status: 201,
      body: '{"name":"proxy-till","password":"till-at-the-door","role":"till"}' },
    { name: 'a name taken', method: 'POST', path: '/api/v1/users', status: 409,
      body: '{"name":"proxy-till","password":"till-at-the-door","role":"till"}' },
    { name: 'a password too short', method: 'POST', path: '/api/v1/users', status: 400,
      body: '{"name":"proxy-tom","password":"short","role":"till"}', outsideDocument: 'a password under its least length' },
  ] },
  { operation: 'get /api/v1/users', requests: [
    { name: 'the users', method: 'GET', path: '/api/v1/users', status: 200 },
  ] },
  { operation: 'get /api/v1/users/{name}', requests: [
    { name: 'one user', method: 'GET', path: '/api/v1/users/proxy-till', status: 200 },
    { name: 'no such user', method: 'GET', path: '/api/v1/users/nobody', status: 404 },
  ] },
  { operation: 'post /api/v1/session', requests: [
    { name: 'signing in', method: 'POST', path: '/api/v1/session', auth: false, status: 200,
      headers: { 'X-Possum-Request': '1' }, body: '{"name":"proxy-till","password":"till-at-the-door"}' },
    { name: 'a wrong password', method: 'POST', path: '/api/v1/session', auth: false, status: 401,
      headers: { 'X-Possum-Request': '1' }, body: '{"name":"proxy-till","password":"not-the-one"}' },
  ] },
  { operation: 'get /api/v1/session', requests: [
    { name: 'nobody signed in', method: 'GET', path: '/api/v1/session', auth: false, status: 401 },
  ] },
  { operation: 'delete /api/v1/session', requests: [
    { name: 'signing out', method: 'DELETE', path: '/api/v1/session', auth: false, status: 204,
      headers: { 'X-Possum-Request': '1' } },
  ] },
  { operation: 'patch /api/v1/users/{name}', requests: [
    { name: 'a user disabled', method: 'PATCH', path: '/api/v1/users/proxy-till', status: 200, body: '{"disabled":true}' },
    { name: 'no such user', method: 'PATCH', path: '/api/v1/users/nobody', status: 404, body: '{"disabled":true}' },
  ] },
];

// Documented operations that no request through the proxy can reach, with the reason; the
// API description's own check (api_contract.test.mjs) sends them straight to possum.
export const kNotThroughProxy = {
  'get /upload': 'its only answer is a redirect, and the proxy follows redirects',
  'post /upload': 'its only answer is a redirect, and the proxy follows redirects',
};
