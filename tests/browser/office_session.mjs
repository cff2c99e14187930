// What the tests of the back office at /office/ share: a possum on SQLite or PostgreSQL, a
// browser without Basic credentials, signing in, opening a screen (audited with axe-core), the
// sideways-scroll check and a small café to look at.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { audit, kSizes } from './browser.mjs';
import { kPassword, kUser, startPossum } from './possum_server.mjs';

export { audit, kSizes, kPassword, kUser };

export const kEngines = ['sqlite', 'postgres'];

// False when `engine` can run here, else the reason to skip (for describe's `skip`). Without
// POSSUM_TEST_POSTGRES PostgreSQL is skipped, unless POSSUM_TEST_POSTGRES_REQUIRED=1 makes
// that a failure (startOffice then throws).
export function engineSkip(engine) {
  if (engine !== 'postgres' || process.env.POSSUM_TEST_POSTGRES) return false;
  if (process.env.POSSUM_TEST_POSTGRES_REQUIRED === '1') return false;
  return 'PostgreSQL: POSSUM_TEST_POSTGRES is not set';
}

function psql(conninfo, sql) {
  execFileSync('psql', [conninfo, '-v', 'ON_ERROR_STOP=1', '-q', '-c', sql], { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A possum serving a fresh shop: on SQLite a file of its own, on PostgreSQL a new database on
// the server POSSUM_TEST_POSTGRES names (made with psql, dropped by remove()).
export async function startOffice({ engine = 'sqlite', ...options } = {}) {
  if (engine !== 'postgres') return startPossum(options);
  const admin = process.env.POSSUM_TEST_POSTGRES;
  if (!admin) throw new Error('POSSUM_TEST_POSTGRES_REQUIRED=1 but POSSUM_TEST_POSTGRES is not set');
  const name = `possum_office_${crypto.randomBytes(6).toString('hex')}`;
  psql(admin, `CREATE DATABASE ${name}`);
  let server;
  try {
    server = await startPossum({ ...options, postgres: `${admin} dbname=${name}` });
  } catch (error) {
    psql(admin, `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
    throw error;
  }
  const remove = server.remove;
  server.remove = async () => {
    await remove();
    psql(admin, `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
  };
  server.engine = 'postgres';
  return server;
}

// A browser with a fresh profile and no Basic credentials: what a shop owner's phone would be.
export async function openOfficeBrowser({ viewport = kSizes.desktop } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'possum-office-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport,
  });
  context.setDefaultTimeout(10_000);
  const page = context.pages()[0] ?? await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, pageErrors, close };
}

// Waits until the shell shows the screen `id` finished (its <h1> there, nothing loading).
export async function settled(page, id) {
  const view = page.locator(`main .view[data-screen="${id}"][data-ready]`);
  await view.waitFor();
  await view.locator('h1').first().waitFor();
  await page.locator('main .loading').waitFor({ state: 'detached' });
}

// Loads /office/ and waits for the sign-in page.
export async function openSignIn(page, server) {
  await page.goto(`${server.origin}/office/`);
  await settled(page, 'sign-in');
}

// Signs in through the page's form; waits until the first screen is shown.
export async function signIn(page, server, { user = kUser, password = kPassword } = {}) {
  if (!page.url().startsWith(`${server.origin}/office/`) || !await page.locator('#sign-in').count()) {
    await openSignIn(page, server);
  }
  await page.getByLabel('User name').fill(user);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('#nav:not([hidden])').waitFor();
  await page.locator('main .view[data-ready]:not([data-screen="sign-in"])').waitFor();
  await page.locator('main .loading').waitFor({ state: 'detached' });
}

// Opens a screen by its hash ('#sales', '#sales/12'), waits until it is shown and audits it.
export async function openScreen(page, server, hash) {
  const id = hash.replace(/^#/, '').split('/')[0];
  await page.goto(`${server.origin}/office/${hash}`);
  await settled(page, id);
  await audit(page, `the screen ${hash}`);
}

// The page is no wider than the window: nothing needs a sideways scroll.
export async function noSidewaysScroll(page, what = page.url()) {
  const { scrollWidth, innerWidth } = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth,
  }));
  assert.ok(scrollWidth <= innerWidth, `${what}: the page is ${scrollWidth} px wide in a window of ${innerWidth} px`);
}

// The message bar's kind ('ok' or 'error') and text, once a message newer than `seenSeq` is up.
export async function nextMessage(page, seenSeq = 0) {
  await page.waitForFunction((seen) => Number(document.getElementById('message').dataset.seq ?? 0) > seen, seenSeq);
  const bar = page.locator('#message');
  const kind = (await bar.getAttribute('class')).replace('message', '').trim();
  return { kind, text: (await bar.locator('.message-text').textContent()).trim() };
}

export async function messageSeq(page) {
  return Number(await page.locator('#message').getAttribute('data-seq') ?? 0);
}

// Adds a user through the API with the configured owner's credentials.
export async function addUser(server, { name, role, password }) {
  const answer = await server.api('POST', '/api/v1/users', JSON.stringify({ name, role, password }));
  assert.equal(answer.status, 201, answer.text);
}

// ---- the café ----

const pad = (n) => String(n).padStart(2, '0');
export function localDay(offset = 0, from = new Date()) {
  const date = new Date(from.getFullYear(), from.getMonth(), from.getDate() + offset, 12);
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export const kTaxes = [
  { id: 1, name: 'Reduced', percentage: 0.07 },
  { id: 2, name: 'Standard', percentage: 0.19 },
  { id: 3, name: 'None', percentage: 0 },
];

// Prices in cents. Banana bread is low (1 at a reorder level of 4) and Sparkling water is
// negative; neither is sold below, so they stay so.
export const kProducts = [
  { id: '4000001', title: 'Espresso', cents: 240, taxId: 1, category: 'Coffee', stock: 500 },
  { id: '4000002', title: 'Cappuccino', cents: 320, taxId: 1, category: 'Coffee', stock: 500 },
  { id: '4000003', title: 'Flat white', cents: 360, taxId: 1, category: 'Coffee', stock: 500 },
  { id: '5000001', title: 'Croissant', cents: 210, taxId: 1, category: 'Bakery', stock: 60, reorderLevel: 5 },
  { id: '5000002', title: 'Cinnamon roll', cents: 280, taxId: 1, category: 'Bakery', stock: 40, reorderLevel: 5 },
  { id: '5000003', title: 'Banana bread', cents: 310, taxId: 1, category: 'Bakery', stock: 1, reorderLevel: 4 },
  { id: '6000001', title: 'Orange juice', cents: 350, taxId: 2, category: 'Cold drinks', stock: 30, reorderLevel: 6 },
  { id: '6000002', title: 'Sparkling water', cents: 200, taxId: 2, category: 'Cold drinks', stock: -2, reorderLevel: 6 },
];

// The sales: [days before today, time, payment type, [[product id, quantity], ...]].
const kSales = [
  [0, '08:05', 'card', [['4000002', 2], ['5000001', 2]]],
  [0, '09:40', 'cash', [['4000001', 1]]],
  [0, '10:15', 'card', [['4000003', 1], ['5000002', 1], ['6000001', 1]]],
  [0, '11:30', 'voucher', [['4000002', 1]]],
  [-1, '08:30', 'cash', [['4000001', 2], ['5000001', 1]]],
  [-1, '12:10', 'card', [['4000003', 2]]],
  [-2, '09:00', 'card', [['4000002', 3], ['5000002', 2]]],
  [-3, '15:20', 'account', [['6000001', 4]]],
  [-7, '08:45', 'card', [['4000002', 1], ['5000001', 1]]],
  [-7, '13:05', 'cash', [['4000001', 3]]],
  [-8, '10:00', 'card', [['4000003', 1]]],
  [-14, '09:10', 'voucher', [['5000002', 2]]],
];

// Tax inside a gross amount of `cents` at `rate`, in cents, rounded half up.
function taxCents(cents, rate) {
  return Math.round((cents * rate) / (1 + rate));
}

// Stores the café through the API and the till's routes with the configured owner's Basic
// credentials, and says what it stored: per day (YYYY-MM-DD) the number of sales and the takings
// in cents, the sales (with the numbers the server gave), the products.
export async function seedShop(server) {
  const taxes = await server.api('POST', '/tax', JSON.stringify({ taxes: kTaxes }));
  assert.equal(taxes.status, 200, taxes.text);
  for (const p of kProducts) {
    const body = { id: p.id, title: p.title, price: p.cents / 100, taxId: p.taxId, category: p.category, stock: p.stock };
    if (p.reorderLevel !== undefined) body.reorderLevel = p.reorderLevel;
    const answer = await server.api('POST', '/api/v1/products', JSON.stringify(body));
    assert.equal(answer.status, 201, answer.text);
  }
  const byId = Object.fromEntries(kProducts.map((p) => [p.id, p]));
  const rateOf = Object.fromEntries(kTaxes.map((t) => [t.id, t.percentage]));
  const days = {};
  const sales = [];
  for (const [offset, time, checkoutType, items] of kSales) {
    const day = localDay(offset);
    const lines = items.map(([productId, quantity]) => {
      const product = byId[productId];
      const total = product.cents * quantity;
      return { productId, productName: product.title, quantity, total, tax: taxCents(total, rateOf[product.taxId]), taxIdent: String(product.taxId) };
    });
    const total = lines.reduce((sum, l) => sum + l.total, 0);
    const tax = lines.reduce((sum, l) => sum + l.tax, 0);
    const body = {
      date: `${day} ${time}`, checkoutType, total: total / 100, tax: tax / 100,
      lines: lines.map((l) => ({ ...l, total: l.total / 100, tax: l.tax / 100 })),
    };
    const answer = await server.api('POST', '/api/v1/sales', JSON.stringify(body));
    assert.equal(answer.status, 201, answer.text);
    sales.push({ number: answer.json().number, day, checkoutType, totalCents: total, lines });
    days[day] ??= { sales: 0, cents: 0 };
    days[day].sales += 1;
    days[day].cents += total;
  }
  return { days, sales, products: kProducts, taxes: kTaxes };
}
