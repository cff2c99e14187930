// Talks to possum on the page's own origin. The browser adds the Basic credentials it was
// given when the page was opened, so no password passes through this code.
//
// Every call resolves to the parsed answer or throws an ApiError whose message says in words
// what went wrong; callers show error.message and never need to look at statuses themselves.

import { parseJson, toJson } from './json.js';

export class ApiError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

const kUnreachable =
  'possum cannot be reached: the server is stopped or the network is down. ' +
  'Whether the last change arrived is unknown; look again once the server answers.';

// What each failing status means for this back office, in the shop owner's words.
function statusMessage(status, action) {
  switch (status) {
    case 400:
      return `${action} was refused as malformed (400 Bad Request): nothing of it was stored.`;
    case 401:
      return `${action} was refused: the user name or password is no longer accepted ` +
             '(401 Unauthorised). Reload the page and sign in again.';
    case 413:
      return `${action} was refused: the request is larger than the server's maxbodysize ` +
             '(413 Request Entity Too Large).';
    case 500:
      return `${action} failed on the server (500 Internal Server Error): its database or ` +
             'disk could not do it. The server log names the reason; in a batch, what was ' +
             'stored before the failure stays stored.';
    default:
      return `${action} got an unexpected answer from the server (status ${status}).`;
  }
}

async function send(method, path, action, body, contentType) {
  const init = { method, headers: {}, cache: 'no-store' };
  if (body !== undefined) {
    init.body = body;
    if (contentType) init.headers['Content-Type'] = contentType;
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch {
    throw new ApiError(`${action} failed. ${kUnreachable}`);
  }
  let text;
  try {
    text = await response.text();
  } catch {
    throw new ApiError(`${action} failed: the answer broke off. ${kUnreachable}`);
  }
  if (response.status !== 200) throw new ApiError(statusMessage(response.status, action), response.status);
  return text;
}

async function getJson(path, action, expectedKey) {
  const text = await send('GET', path, action);
  let value;
  try {
    value = parseJson(text);
  } catch {
    value = undefined;
  }
  if (value === null || typeof value !== 'object' || !(expectedKey in value)) {
    throw new ApiError(`${action} got an answer that is not the expected JSON: ` +
                       JSON.stringify(text.slice(0, 80)), 200);
  }
  return value;
}

// A call to the shop API under /api/v1/: resolves to { status, value, etag } for any status
// the caller handles itself (`expected`), else throws an ApiError in words, the server's own
// reason included.
async function callShopApi(method, path, action, expected, { body, headers = {}, contentType } = {}) {
  const init = { method, headers: { ...headers }, cache: 'no-store' };
  if (body !== undefined) {
    init.body = body;
    init.headers['Content-Type'] = contentType ?? 'application/json';
  }
  let response;
  let text;
  try {
    response = await fetch(`/api/v1/${path}`, init);
  } catch {
    throw new ApiError(`${action} failed. ${kUnreachable}`);
  }
  try {
    text = await response.text();
  } catch {
    throw new ApiError(`${action} failed: the answer broke off. ${kUnreachable}`);
  }
  let value = null;
  try {
    value = text ? parseJson(text) : null;
  } catch {
    value = null;
  }
  const answer = { status: response.status, value, etag: response.headers.get('ETag') };
  if (expected.includes(response.status)) return answer;
  const reason = typeof value?.error === 'string' ? value.error : null;
  if (reason && [400, 404, 409, 412, 428].includes(response.status)) {
    throw new ApiError(`${action} was refused: ${reason} (status ${response.status}). Nothing of it was stored.`,
                       response.status);
  }
  throw new ApiError(statusMessage(response.status, action), response.status);
}

// The picture types the server stores; others it refuses.
export const kPictureTypes = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

function page(path, pageNumber, pageSize) {
  return `${path}?page=${encodeURIComponent(pageNumber)}&pageSize=${encodeURIComponent(pageSize)}`;
}

function segment(id) {
  return encodeURIComponent(String(id));
}

export const api = {
  loadProducts: (pageNumber, pageSize) =>
    getJson(page('/stock', pageNumber, pageSize), 'Loading the products', 'products'),
  // Every product at once: a negative page size reads them all.
  loadAllProducts: () => getJson(page('/stock', 1, -1), 'Loading the products', 'products'),
  storeProducts: (products) =>
    send('POST', '/stock', 'Saving the product', toJson({ products }), 'application/json'),
  deleteProduct: (id) => send('DELETE', `/stock/${segment(id)}`, `Deleting product ${id}`),

  loadInvoices: (pageNumber, pageSize) =>
    getJson(page('/invoice', pageNumber, pageSize), 'Loading the sales', 'invoices'),
  deleteInvoice: (id) => send('DELETE', `/invoice/${segment(id)}`, `Deleting invoice ${id}`),
  // Resolves only when the server answered "true": the whole batch is stored and booked.
  async recordSales(invoices) {
    const action = 'Recording the sale';
    const answer = await send('POST', '/invoice', action, toJson({ invoices }), 'application/json');
    if (answer === 'true') return;
    if (answer === 'false') {
      throw new ApiError(`${action} failed: the server answered "false". Nothing of it was ` +
                         'stored and the stock is unchanged.', 200);
    }
    throw new ApiError(`${action} got an unexpected answer: ${JSON.stringify(answer.slice(0, 80))}`, 200);
  },

  loadRates: (kind) => getJson(`/${kind.route}`, `Loading the ${kind.plural}`, kind.listKey),
  storeRates: (kind, rates) =>
    send('POST', `/${kind.route}`, `Saving the ${kind.singular}`, toJson({ [kind.listKey]: rates }),
         'application/json'),
  deleteRate: (kind, id) =>
    send('DELETE', `/${kind.route}/${segment(id)}`, `Deleting ${kind.singular} ${id}`),

  loadStatistics: () => getJson('/statistics', 'Loading the counts', 'nrOfProducts'),

  // The sale stored under `number`, or null when there is none.
  async findSale(number) {
    const answer = await callShopApi('GET', `sales/${segment(number)}`, `Looking up sale ${number}`, [200, 404]);
    return answer.status === 200 ? answer.value : null;
  },
  // Refunds what is left of the whole sale, giving its stock back; resolves to the refund (a
  // sale of its own).
  async refundSale(number, reason) {
    const answer = await callShopApi('POST', `sales/${segment(number)}/refunds`, `Refunding sale ${number}`, [201],
                                     { body: toJson({ reason }) });
    return answer.value;
  },

  // A product as the shop API shows it, with the ETag a change must carry.
  async loadProduct(id) {
    const answer = await callShopApi('GET', `products/${segment(id)}`, `Loading product ${id}`, [200]);
    return { product: answer.value, etag: answer.etag };
  },
  // Changes the named fields (the API's names) if the product is still as `etag` says:
  // resolves to { status: 200, value } or, when it changed meanwhile, { status: 412 }.
  changeProduct: (id, fields, etag) =>
    callShopApi('PATCH', `products/${segment(id)}`, `Saving product ${id}`, [200, 412],
                { body: toJson(fields), headers: { 'If-Match': etag } }),
  // Adds `delta` (a decimal text) to the stock as it stands, whatever was sold meanwhile.
  adjustStock: (id, delta, reason) =>
    callShopApi('POST', `products/${segment(id)}/adjustments`, `Changing the stock of product ${id}`, [201],
                { body: `{"delta":${delta},"reason":${toJson(reason)}}` }),
  // Stores the picture under a name the server derives from the product and sets it as the
  // product's picture; resolves to the product as changed.
  async storePicture(id, file) {
    const answer = await callShopApi('PUT', `products/${segment(id)}/picture`, `Uploading the picture ${file.name}`,
                                     [200], { body: file, contentType: file.type || 'application/octet-stream' });
    return answer.value;
  },

  pictureUrl: (name, version) =>
    `/upload/${segment(name)}${version ? `?v=${encodeURIComponent(version)}` : ''}`,
};
