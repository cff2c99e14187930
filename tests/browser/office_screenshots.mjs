// Screenshots of every screen of the back office at /office/ that is built, at a phone's and a
// desktop's size, over the seeded café: run by scripts/office-screenshots into docs/screenshots/
// (or POSSUM_SCREENSHOTS). A screen whose module is missing is left out.

import fs from 'node:fs';
import path from 'node:path';
import { kSizes } from './browser.mjs';
import {
  addUser, openOfficeBrowser, openSignIn, seedShop, settled, signIn, startOffice,
} from './office_session.mjs';
import { sourceDir } from './possum_server.mjs';
import { screens } from '../../www/office/js/screens.js';

const folder = process.env.POSSUM_SCREENSHOTS ?? path.join(sourceDir, 'docs/screenshots');
fs.mkdirSync(folder, { recursive: true });

const server = await startOffice({ engine: 'sqlite' });
const saved = [];
try {
  const shop = await seedShop(server);
  await addUser(server, { name: 'tina', role: 'till', password: 'tina-at-the-till' });
  await addUser(server, { name: 'mark', role: 'manager', password: 'mark-manages' });
  // Beside each screen, the screens one level down that exist: a sale and a product.
  const hashes = [];
  for (const screen of screens) {
    hashes.push(`#${screen.id}`);
    if (screen.id === 'sales') hashes.push(`#sales/${shop.sales[0].number}`);
    if (screen.id === 'products') hashes.push('#products/5000001');
  }
  for (const size of ['phone', 'desktop']) {
    const browser = await openOfficeBrowser({ viewport: kSizes[size] });
    try {
      const { page } = browser;
      await openSignIn(page, server);
      await page.screenshot({ path: path.join(folder, `office-sign-in-${size}.png`), fullPage: true });
      saved.push(`office-sign-in-${size}.png`);
      await signIn(page, server);
      for (const hash of hashes) {
        const id = hash.slice(1).split('/')[0];
        await page.goto(`${server.origin}/office/${hash}`);
        await settled(page, id);
        if (await page.getByText('This screen is not built yet.').count()) continue;
        const name = `office-${hash.slice(1).replace(/\/.*/, '-one')}-${size}.png`;
        await page.screenshot({ path: path.join(folder, name), fullPage: true });
        saved.push(name);
      }
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.remove();
}
console.log(`saved in ${folder}:\n${saved.join('\n')}`);
