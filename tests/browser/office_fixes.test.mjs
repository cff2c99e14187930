// The back office's corrections that must not lose what others did meanwhile: a sale's number
// checked against every stored sale, a product saved while the tills sell, pictures that phones
// all name image.png, and a sale taken back by a refund rather than deleted.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { kSizes, openBrowser } from './browser.mjs';
import {
  fill, markMessages, message, open, openForm, settled, submitDialog,
} from './office_page.mjs';
import { sourceDir, startPossum } from './possum_server.mjs';

const kPicture = fs.readFileSync(path.join(sourceDir, 'tests/browser/fixtures/cake.png'));

function product(id, title, stockqty) {
  return { id, title, description: '', price: 2.5, costprice: 1, taxid: 0, discountid: -1, stockqty,
           category: '/Bakery', attribute: 0, image: '' };
}

async function storeProducts(server, products) {
  assert.equal((await server.api('POST', '/stock', JSON.stringify({ products }))).status, 200);
}

async function sell(server, number, productId, qty) {
  const invoices = [{ id: number, date: '2026-12-15 10:00', total: 2.5 * qty,
                      positions: [{ productId, qty, total: 2.5 * qty }] }];
  assert.equal((await server.api('POST', '/invoice', JSON.stringify({ invoices }))).text, 'true');
}

async function apiProduct(server, id) {
  return (await server.api('GET', `/api/v1/products/${encodeURIComponent(id)}`)).json();
}

describe('Corrections that keep what others did meanwhile', () => {
  let server, browser;
  before(async () => {
    server = await startPossum();
    browser = await openBrowser({ viewport: kSizes.desktop });
  });
  after(async () => {
    assert.deepEqual(browser.pageErrors, []);
    await browser.close();
    await server.remove();
  });

  test('the back office links to the new one', async () => {
    const { page } = browser;
    await open(page, server, 'overview');
    const link = page.getByRole('link', { name: 'New back office' });
    assert.equal(await link.isVisible(), true);
    assert.equal(await link.getAttribute('href'), '/office/');
  });

  test('a sale under a number used on another page is refused in words, the stored sale kept', async () => {
    await storeProducts(server, [product('S1', 'Scone', 1000)]);
    const invoices = Array.from({ length: 25 }, (_, i) => ({
      id: i + 1, date: '2026-12-10 09:00', total: i + 1, customer: { name: `Guest ${i + 1}` },
    }));
    assert.equal((await server.api('POST', '/invoice', JSON.stringify({ invoices }))).text, 'true');
    const { page } = browser;
    await open(page, server, 'sales');
    await page.getByLabel('Per page').selectOption('10');
    await settled(page);
    await page.getByRole('button', { name: 'Next ›' }).click();
    await settled(page);
    let posts = 0;
    const count = (request) => { if (request.method() === 'POST' && request.url().endsWith('/invoice')) posts += 1; };
    page.on('request', count);
    const dialog = await openForm(page, page.getByRole('button', { name: 'Record a sale' }));
    await fill(page, 'Invoice number', '24');
    await dialog.getByLabel('Product of line 1').selectOption('S1');
    await fill(page, 'Quantity of line 1', '3');
    await submitDialog(page);
    const summary = dialog.locator('.form-errors');
    await summary.waitFor({ state: 'visible' });
    assert.match(await summary.textContent(),
                 /Invoice number: sale 24 exists already \(2026-12-10 09:00, total 24\.00\); choose a number not used before\./);
    assert.equal(await dialog.getByLabel('Invoice number', { exact: true }).getAttribute('aria-invalid'), 'true');
    page.off('request', count);
    assert.equal(posts, 0, 'nothing was sent to the till\'s route');
    const stored = (await server.api('GET', '/api/v1/sales/24')).json();
    assert.equal(stored.customer.name, 'Guest 24');
    assert.deepEqual(stored.lines, []);
    assert.equal((await apiProduct(server, 'S1')).stock, 1000);

    // A number not used goes through as before.
    await fill(page, 'Invoice number', '26');
    await submitDialog(page);
    assert.match((await message(page)).text, /^Sale 26 recorded/);
    assert.equal((await apiProduct(server, 'S1')).stock, 997);
  });

  test('a product saved while the till sells keeps what the till booked', async () => {
    await storeProducts(server, [product('P1', 'Bun', 100)]);
    const { page } = browser;
    await open(page, server, 'stock');

    // A title changed on a form opened before a sale: the sale's booking stays.
    await openForm(page, page.getByRole('button', { name: 'Edit Bun' }));
    await sell(server, 101, 'P1', 3);
    await fill(page, 'Title', 'Sweet bun');
    await submitDialog(page);
    assert.equal((await message(page)).text, 'Product P1 "Sweet bun" saved.');
    let stored = await apiProduct(server, 'P1');
    assert.equal(stored.title, 'Sweet bun');
    assert.equal(stored.stock, 97);
    assert.equal(stored.category, '/Bakery');

    // A stock typed over is a count: the difference to what the form showed is added to the
    // stock as it stands, so the sale made meanwhile stays booked.
    await settled(page);
    await openForm(page, page.getByRole('button', { name: 'Edit Sweet bun' }));
    await sell(server, 102, 'P1', 2);
    await fill(page, 'In stock', '110');
    await submitDialog(page);
    assert.equal((await message(page)).text, 'Product P1 "Sweet bun" saved.');
    stored = await apiProduct(server, 'P1');
    assert.equal(stored.stock, 108);
    const [adjustment] = (await server.api('GET', '/api/v1/products/P1/adjustments?limit=1')).json().items;
    assert.deepEqual([adjustment.delta, adjustment.reason, adjustment.before, adjustment.after], [13, 'count', 95, 108]);

    // A field someone else changed while the form was open is not written over.
    await settled(page);
    const dialog = await openForm(page, page.getByRole('button', { name: 'Edit Sweet bun' }));
    const other = await server.api('PATCH', '/api/v1/products/P1', '{"title":"Bun of the day"}',
                                   { headers: { 'If-Match': '*' } });
    assert.equal(other.status, 200, other.text);
    await fill(page, 'Title', 'Raisin bun');
    await submitDialog(page);
    const summary = dialog.locator('.form-errors');
    await summary.waitFor({ state: 'visible' });
    assert.match(await summary.textContent(), /^Product P1 was changed by someone else while this form was open \(Title\)\. Nothing was saved/);
    assert.equal((await apiProduct(server, 'P1')).title, 'Bun of the day');
    await page.keyboard.press('Escape');
  });

  test('two products\' pictures uploaded as image.png stay two pictures', async () => {
    await storeProducts(server, [product('A1', 'Apple pie', 5), product('B2', 'Brownie', 5)]);
    const second = Buffer.concat([kPicture, Buffer.from('another picture')]);
    const { page } = browser;
    for (const [title, buffer] of [['Apple pie', kPicture], ['Brownie', second]]) {
      await open(page, server, 'stock');
      await openForm(page, page.getByRole('button', { name: `Edit ${title}` }));
      await page.locator('dialog[open]').getByLabel('Upload a picture')
        .setInputFiles({ name: 'image.png', mimeType: 'image/png', buffer });
      await submitDialog(page);
      assert.equal((await message(page)).text, `Product ${title === 'Brownie' ? 'B2' : 'A1'} "${title}" saved with the picture image.png.`);
    }
    const apple = (await apiProduct(server, 'A1')).image;
    const brownie = (await apiProduct(server, 'B2')).image;
    assert.notEqual(apple, brownie);
    assert.deepEqual(fs.readFileSync(path.join(server.uploads, apple)), kPicture);
    assert.deepEqual(fs.readFileSync(path.join(server.uploads, brownie)), second);
    assert.equal(fs.existsSync(path.join(server.uploads, 'image.png')), false);
    await settled(page);
    for (const id of ['A1', 'B2']) {
      const thumb = page.locator(`tr[data-id="${id}"] img.picture`);
      await thumb.waitFor();
      await page.waitForFunction((img) => img.complete, await thumb.elementHandle());
      assert.equal(await thumb.evaluate((img) => img.naturalWidth), 64, id);
    }
  });

  test('a sale is taken back by a refund that gives its stock back, and deleting points to it', async () => {
    await storeProducts(server, [product('R1', 'Rye loaf', 10)]);
    await sell(server, 500, 'R1', 2);
    const { page } = browser;
    await open(page, server, 'sales');

    const warning = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.dismiss(); }));
    await page.getByRole('button', { name: 'Delete sale 500' }).click();
    assert.match(await warning, /The stock it booked is not given back.*choose Refund instead: it gives the stock back/);
    assert.equal((await server.api('GET', '/api/v1/sales/500')).status, 200, 'a dismissed delete deletes nothing');

    const dialog = await openForm(page, page.getByRole('button', { name: 'Refund sale 500' }));
    await submitDialog(page);
    await dialog.locator('.form-errors').waitFor({ state: 'visible' });
    assert.match(await dialog.locator('.form-errors').textContent(), /Reason: say why the sale is refunded/);
    await fill(page, 'Reason', 'returned stale');
    await submitDialog(page);
    const done = (await message(page)).text;
    const [, refundNumber] = done.match(/^Sale 500 refunded as sale (\d+): 5\.00 given back and its stock booked back\.$/) ?? [];
    assert.ok(refundNumber, done);
    assert.equal((await apiProduct(server, 'R1')).stock, 10);
    const sale = (await server.api('GET', '/api/v1/sales/500')).json();
    assert.deepEqual(sale.refunds, [Number(refundNumber)]);
    const refund = (await server.api('GET', `/api/v1/sales/${refundNumber}`)).json();
    assert.deepEqual([refund.refundOf, refund.reason, refund.total], [500, 'returned stale', -5]);

    // Refunding it again is refused in the server's words; nothing more is given back.
    await settled(page);
    const again = await openForm(page, page.getByRole('button', { name: 'Refund sale 500' }));
    await fill(page, 'Reason', 'twice');
    await markMessages(page);
    await submitDialog(page);
    await again.locator('.form-errors').waitFor({ state: 'visible' });
    assert.match(await again.locator('.form-errors').textContent(), /^Refunding sale 500 was refused: .*\(status 409\)/);
    assert.equal((await apiProduct(server, 'R1')).stock, 10);
    await page.keyboard.press('Escape');
  });
});
