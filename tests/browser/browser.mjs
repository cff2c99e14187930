// Debian's chromium, headless, driven by playwright-core, with a fresh empty profile each time.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { kPassword, kUser, sourceDir } from './possum_server.mjs';

const kArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export const kTablet = { width: 1024, height: 768 };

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
