// The shop API (/api/v1/) and the till's routes as the signed-in browser calls them: the session
// cookie goes along by itself, and every change carries X-Possum-Request so that another site
// cannot make one. A 401 from any call sends the browser back to the sign-in page.

const kPrefix = '/api/v1/';

// A refused call: the HTTP status, the answer's body (parsed JSON when it is JSON, else its
// text) and the field the server named as refused, if any.
export class ApiError extends Error {
  constructor(status, body, field = null) {
    const text = typeof body === 'object' && body !== null && typeof body.error === 'string'
      ? body.error : (typeof body === 'string' && body.trim() ? body.trim() : `the server answered ${status}`);
    super(text);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
    this.field = field ?? (typeof body === 'object' && body !== null ? body.field ?? null : null);
  }
}

let unauthorised = () => {};

// main.js says here what a 401 does (show the sign-in page).
export function whenUnauthorised(callback) {
  unauthorised = callback;
}

function queryText(query = {}) {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === '') continue;
    params.set(name, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

async function readBody(answer) {
  const text = await answer.text();
  if ((answer.headers.get('Content-Type') ?? '').includes('json') && text !== '') {
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  return text;
}

async function call(method, url, body, headers = {}) {
  // The field on every call: it lets a change through with the cookie, and a 401 comes without
  // the Basic challenge that would make the browser ask for a password in a box of its own.
  const init = { method, headers: { Accept: 'application/json', 'X-Possum-Request': '1', ...headers }, credentials: 'same-origin' };
  if (body !== undefined && body !== null) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  let answer;
  try {
    answer = await fetch(url, init);
  } catch {
    throw new ApiError(0, 'The server cannot be reached. Check the connection and try again.');
  }
  const parsed = await readBody(answer);
  if (answer.status === 401) {
    unauthorised();
    throw new ApiError(401, parsed);
  }
  if (!answer.ok) throw new ApiError(answer.status, parsed);
  return { status: answer.status, headers: answer.headers, json: parsed };
}

export const api = {
  // GET /api/v1/<path>?<query> -> the parsed JSON answer.
  async get(path, query = {}) {
    return (await call('GET', `${kPrefix}${path}${queryText(query)}`)).json;
  },

  // A change through the API: -> { status, headers, json }.
  async send(method, path, body, { headers = {} } = {}) {
    return call(method, `${kPrefix}${path}`, body, headers);
  },

  // The till's routes ("/tax", "/invoice/5"), with the same cookie and header.
  async till(method, path, body) {
    return call(method, path, body);
  },

  // A URL of the CSV form of a report (the API answers CSV to Accept: text/csv): fetched here
  // and handed over as a blob: URL for a download link. Revoke it when done with it.
  async csvUrl(path, query = {}) {
    let answer;
    try {
      answer = await fetch(`${kPrefix}${path}${queryText(query)}`, {
        headers: { Accept: 'text/csv', 'X-Possum-Request': '1' }, credentials: 'same-origin',
      });
    } catch {
      throw new ApiError(0, 'The server cannot be reached. Check the connection and try again.');
    }
    if (answer.status === 401) {
      unauthorised();
      throw new ApiError(401, await readBody(answer));
    }
    if (!answer.ok) throw new ApiError(answer.status, await readBody(answer));
    return URL.createObjectURL(new Blob([await answer.arrayBuffer()], { type: 'text/csv' }));
  },

  // Downloads a report as CSV under `fileName`.
  async downloadCsv(path, query, fileName) {
    const url = await api.csvUrl(path, query);
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  },

  // Signing in and out: these answer 401 without sending anyone to the sign-in page.
  session: {
    async who() {
      const answer = await fetch(`${kPrefix}session`, { headers: { Accept: 'application/json', 'X-Possum-Request': '1' }, credentials: 'same-origin' });
      if (answer.status === 401) return null;
      if (!answer.ok) throw new ApiError(answer.status, await readBody(answer));
      return answer.json();
    },
    async signIn(name, password) {
      let answer;
      try {
        answer = await fetch(`${kPrefix}session`, {
          method: 'POST', credentials: 'same-origin',
          headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Possum-Request': '1' },
          body: JSON.stringify({ name, password }),
        });
      } catch {
        throw new ApiError(0, 'The server cannot be reached. Check the connection and try again.');
      }
      const body = await readBody(answer);
      if (!answer.ok) {
        const error = new ApiError(answer.status, body);
        error.retryAfter = answer.headers.get('Retry-After');
        throw error;
      }
      return body;
    },
    async signOut() {
      await fetch(`${kPrefix}session`, { method: 'DELETE', credentials: 'same-origin', headers: { 'X-Possum-Request': '1' } });
    },
  },
};
