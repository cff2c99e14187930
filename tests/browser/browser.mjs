// Debian's chromium, headless, driven by playwright-core, with a fresh empty profile each time.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { kPassword, kUser, sourceDir } from './possum_server.mjs';

const kArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export const kTablet = { width: 1024, height: 768 };

// The sizes every screen must work at: a phone and a tablet held upright, and a desktop.
export const kSizes = {
  phone: { width: 390, height: 844 },
  upright: { width: 800, height: 1280 },
  desktop: { width: 1440, height: 900 },
};

// Opens a browser whose Basic credentials are user:password. Script errors on the page are
// collected in pageErrors, so a test can require that there were none.
export async function openBrowser({ user = kUser, password = kPassword, viewport = kTablet } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'possum-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: kArgs,
    viewport,
    httpCredentials: { username: user, password },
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

// Screenshots go to POSSUM_SCREENSHOTS when set (scripts/update-screenshots points it at
// docs/screenshots), else next to the test output.
export async function screenshot(page, name) {
  const folder = process.env.POSSUM_SCREENSHOTS ?? path.join(sourceDir, 'tests/browser/output');
  fs.mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, `${name}.png`), fullPage: true });
}

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Runs axe-core's every rule on the page as it is now (with any dialog open) and fails on any
// violation of any impact, naming the rule and the elements.
export async function audit(page, what) {
  if (!await page.evaluate(() => 'axe' in window)) await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] }))
    .violations.map((v) => `${v.id} (${v.impact}): ${v.help}; at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  assert.deepEqual(violations, [], `axe-core on ${what}`);
}
