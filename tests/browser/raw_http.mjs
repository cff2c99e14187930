// One HTTP/1.1 request over a fresh socket, sent exactly as given: the method's letter case and
// paths such as //stock or /stock/../tax reach the server unchanged, which fetch and node:http
// do not allow.

import net from 'node:net';

function decodeChunked(bytes) {
  const parts = [];
  let at = 0;
  for (;;) {
    const lineEnd = bytes.indexOf('\r\n', at);
    if (lineEnd < 0) throw new Error('chunked body cut short');
    const size = parseInt(bytes.subarray(at, lineEnd).toString('latin1'), 16);
    at = lineEnd + 2;
    if (size === 0) return Buffer.concat(parts);
    parts.push(bytes.subarray(at, at + size));
    at += size + 2;
  }
}

// Resolves to { status, headers (lower-case names), body (Buffer) }.
export function rawRequest(origin, { method, path, headers = {}, body }) {
  const { hostname, port } = new URL(origin);
  const payload = body === undefined ? null : Buffer.from(body);
  const lines = [`${method} ${path} HTTP/1.1`, `Host: ${hostname}:${port}`, 'Connection: close'];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  if (payload) lines.push(`Content-Length: ${payload.length}`);
  const head = Buffer.from(`${lines.join('\r\n')}\r\n\r\n`, 'latin1');
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname);
    const received = [];
    socket.on('data', (d) => received.push(d));
    // A body the server refuses early (413) may meet a closed socket; the answer still counts.
    let failure = null;
    socket.on('error', (error) => { failure = error; });
    socket.on('close', () => {
      const all = Buffer.concat(received);
      const split = all.indexOf('\r\n\r\n');
      if (split < 0) return reject(failure ?? new Error(`no answer to ${method} ${path}`));
      const [statusLine, ...headerLines] = all.subarray(0, split).toString('latin1').split('\r\n');
      const answerHeaders = {};
      for (const line of headerLines) {
        const colon = line.indexOf(':');
        answerHeaders[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      let answerBody = all.subarray(split + 4);
      if (answerHeaders['transfer-encoding'] === 'chunked') answerBody = decodeChunked(answerBody);
      resolve({ status: Number(statusLine.split(' ')[1]), headers: answerHeaders, body: answerBody });
    });
    socket.write(head);
    if (payload) socket.write(payload);
  });
}
