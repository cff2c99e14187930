// Starts the real possum binary on a loopback port in a temporary folder of its own: a fresh
// database, an upload folder, and the repository's web folder linked in as ./www.
//
// POSSUM_BINARY names the binary and POSSUM_SOURCE_DIR the repository; without them the
// release build and this checkout are used.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.POSSUM_SOURCE_DIR ?? path.resolve(here, '../..');
const binary = process.env.POSSUM_BINARY ?? path.join(sourceDir, 'build/release/possum');

export const kUser = 'admin';
export const kPassword = 'test-secret';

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

async function waitForProbe(origin, child, log) {
  for (let attempt = 0; attempt < 200; attempt++) {
    if (child.exitCode !== null) throw new Error(`possum ended with status ${child.exitCode}:\n${log()}`);
    try {
      const answer = await fetch(`${origin}/home`);
      if ((await answer.text()) === 'true') return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`possum did not answer /home:\n${log()}`);
}

// Returns a handle with origin, folder, uploads, stop(), and start() to run it again on the
// same folder (optionally with another password). `postgres` (a libpq conninfo) serves that
// database instead of a file; `timeZone` names the shop's time zone.
export async function startPossum({ password = kPassword, maxBodySize = 0, postgres = null, timeZone = null } = {}) {
  if (!fs.existsSync(binary)) throw new Error(`no possum binary at ${binary}; build it or set POSSUM_BINARY`);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'possum-browser-'));
  fs.symlinkSync(path.join(sourceDir, 'www'), path.join(folder, 'www'));
  const uploads = path.join(folder, 'uploads');
  fs.mkdirSync(uploads);
  const port = await freePort();
  const server = { origin: `http://127.0.0.1:${port}`, folder, uploads, port, child: null, output: '' };

  server.start = async (options = {}) => {
    const yaml = [
      'database: shop.db', 'uploadpath: uploads', `user: ${kUser}`,
      `password: ${JSON.stringify(options.password ?? password)}`, `serverport: ${port}`,
      `maxbodysize: ${maxBodySize}`, ...(postgres ? [`postgres: ${JSON.stringify(postgres)}`] : []),
      ...(timeZone ? [`timezone: ${timeZone}`] : []), '',
    ].join('\n');
    fs.writeFileSync(path.join(folder, 'config.yaml'), yaml);
    const child = spawn(binary, ['-config', 'config.yaml'], { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => { server.output += d; });
    child.stderr.on('data', (d) => { server.output += d; });
    server.child = child;
    await waitForProbe(server.origin, child, () => server.output);
  };

  server.stop = async () => {
    const child = server.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    await new Promise((resolve) => {
      child.once('exit', resolve);
      child.kill('SIGKILL');
    });
  };

  server.remove = async () => {
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  };

  // A request with the test credentials, for setting up and checking what the browser did.
  server.api = async (method, route, body, { password: pw, user = kUser, headers: extra = {} } = {}) => {
    const headers = { ...extra, Authorization: `Basic ${Buffer.from(`${user}:${pw ?? password}`).toString('base64')}` };
    const answer = await fetch(`${server.origin}${route}`, { method, headers, body });
    const text = await answer.text();
    return { status: answer.status, text, json: () => JSON.parse(text) };
  };

  await server.start();
  return server;
}
