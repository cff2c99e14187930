// The back office's Products and Rates screens, on SQLite and on PostgreSQL: finding products
// by name, by a scanned barcode, by category and low stock; a save refused when the product
// changed meanwhile; a delivery added to the stock while the till sells; rates typed as
// percentages and a warning before a rate in use is deleted; a till user only reads.

import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import {
  addUser, audit, engineSkip, kEngines, kPassword, kSizes, kUser, noSidewaysScroll, openOfficeBrowser, openScreen,
  signIn, startOffice,
} from './office_session.mjs';

const kPencil = '4006381333931';
const kTill = { user: 'tina', password: 'till-at-the-door' };

// A stationer's shelf: two categories, one product low and one below zero, one made to order.
const kProducts = [
  { id: kPencil, title: 'Pencil HB', price: 0.99, category: 'Office', stock: 3, reorderLevel: 5, taxId: 10 },
  { id: '4006381333948', title: 'Pencil sharpener', price: 2.5, category: 'Office', stock: 40, reorderLevel: 5, taxId: 10 },
  { id: '5000000000017', title: 'Notebook A5', price: 4.2, category: 'Paper', stock: -2, reorderLevel: 3, taxId: 11 },
  { id: '5000000000024', title: 'Printed banner', price: 35, category: 'Paper', stock: 0, stockCounted: false, taxId: 10 },
  { id: '5000000000031', title: 'Envelope C5', price: 0.3, category: 'Paper', stock: 500, reorderLevel: 100, taxId: 10 },
];

// A request with the owner's Basic credentials, the body as JSON.
function api(server, method, route, body, headers = {}) {
  return server.api(method, route, body === undefined ? undefined : JSON.stringify(body), { headers });
}

async function product(server, id) {
  return (await server.api('GET', `/api/v1/products/${id}`)).json();
}

const kOurs = new Set(kProducts.map((p) => p.id));

// The products of kProducts listed on the screen, by barcode (a first start adds the till's
// four examples too).
async function listed(page) {
  await page.locator('.product-results[aria-busy]').waitFor({ state: 'detached' });
  const ids = await page.locator('table[aria-label="Products"] tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.id));
  return ids.filter((id) => kOurs.has(id));
}

// A picture of one pixel of the colour r, g, b.
function png(r, g, b) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([head, Buffer.from(type), data, crc]);
  };
  const header = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header),
                        chunk('IDAT', zlib.deflateSync(Buffer.from([0, r, g, b]))), chunk('IEND', Buffer.alloc(0))]);
}

async function fillDialog(page, fields) {
  const dialog = page.locator('dialog[open]');
  for (const [label, value] of Object.entries(fields)) await dialog.getByLabel(label, { exact: true }).fill(value);
  return dialog;
}

for (const engine of kEngines) {
  describe(`Products and rates (${engine})`, { skip: engineSkip(engine) }, () => {
    let server;
    let browser;
    let page;

    before(async () => {
      server = await startOffice({ engine });
      const taxes = [{ id: 10, name: 'Standard', percentage: 0.2 }, { id: 11, name: 'Reduced', percentage: 0.07 },
                     { id: 12, name: 'Zero rated', percentage: 0 }];
      assert.equal((await api(server, 'POST', '/tax', { taxes })).status, 200);
      for (const p of kProducts) assert.equal((await api(server, 'POST', '/api/v1/products', p)).status, 201, p.id);
      await addUser(server, { name: kTill.user, password: kTill.password, role: 'till' });
      browser = await openOfficeBrowser({ viewport: kSizes.desktop });
      page = browser.page;
      await signIn(page, server);
    });

    after(async () => {
      await browser?.close();
      await server?.remove?.();
    });

    test('finds products by name, by a scanned barcode, by category and by low stock', async () => {
      await openScreen(page, server, '#products');
      assert.deepEqual(await listed(page), ['5000000000031', '5000000000017', kPencil, '4006381333948', '5000000000024']);
      // Prices with tax beside the net price, stock states in words.
      const pencil = page.locator(`tr[data-id="${kPencil}"]`);
      assert.match(await pencil.textContent(), /1\.19.*20 %.*0\.99 net/);
      assert.match(await pencil.textContent(), /3\s*low/);
      assert.match(await page.locator('tr[data-id="5000000000017"]').textContent(), /-2\s*below zero/);
      assert.match(await page.locator('tr[data-id="5000000000024"]').textContent(), /made to order/);

      await page.getByLabel('Name or barcode').fill('pencil');
      await page.waitForFunction(() => document.querySelectorAll('table[aria-label="Products"] tbody tr').length === 2);
      assert.deepEqual(await listed(page), [kPencil, '4006381333948']);

      // A scanner types the digits and Enter: the product opens.
      await page.getByLabel('Name or barcode').fill('');
      await page.getByLabel('Name or barcode').pressSequentially(kPencil, { delay: 5 });
      await page.getByLabel('Name or barcode').press('Enter');
      await page.waitForFunction((id) => location.hash === `#products/${id}`, kPencil);
      await page.locator('main h1', { hasText: 'Pencil HB' }).waitFor();

      await openScreen(page, server, '#products');
      await page.getByLabel('Name or barcode').fill('');
      await page.getByLabel('Category').selectOption({ label: 'Paper' });
      await page.waitForFunction(() => document.querySelectorAll('table[aria-label="Products"] tbody tr').length === 3);
      assert.deepEqual(await listed(page), ['5000000000031', '5000000000017', '5000000000024']);
      await page.getByLabel('Category').selectOption({ label: 'All categories' });
      await page.getByLabel('Stock', { exact: true }).selectOption('low');
      await page.waitForFunction(() => document.querySelectorAll('table[aria-label="Products"] tbody tr').length === 2);
      assert.deepEqual(await listed(page), ['5000000000017', kPencil]);
      await page.getByLabel('Sort by').selectOption('stock desc');
      await page.waitForFunction((id) => document.querySelector('table[aria-label="Products"] tbody tr')?.dataset.id === id, kPencil);
      assert.deepEqual(await listed(page), [kPencil, '5000000000017']);
      await audit(page, 'the products found with low stock');
      await page.getByLabel('Stock', { exact: true }).selectOption('');
      await page.getByLabel('Sort by').selectOption('title');
    });

    // The layout is the browser's, whatever the engine: checked once.
    test('the list keeps title, price and stock in sight on a phone, a tablet and a desktop',
         { skip: engine !== 'sqlite' && 'the layout does not depend on the engine' }, async () => {
      for (const [name, size] of Object.entries(kSizes)) {
        await page.setViewportSize(size);
        await openScreen(page, server, '#products');
        await noSidewaysScroll(page);
        const row = page.locator(`tr[data-id="${kPencil}"]`);
        for (const text of ['Pencil HB', '1.19', '0.99', 'low']) {
          const cell = row.locator('td', { hasText: text }).first();
          assert.ok(await cell.isVisible(), `${text} visible at ${name}`);
          const box = await cell.boundingBox();
          assert.ok(box.x >= 0 && box.x + box.width <= size.width + 0.5, `${text} inside the window at ${name}`);
        }
        await openScreen(page, server, `#products/${kPencil}`);
        await noSidewaysScroll(page);
      }
      await page.setViewportSize(kSizes.desktop);
    });

    test('pages of 50 follow the server\'s cursor forwards and back', async () => {
      const bulk = Array.from({ length: 52 }, (_, i) => ({
        id: `90${String(i).padStart(3, '0')}`, title: `Card ${String(i).padStart(2, '0')}`, price: 1, category: 'Cards' }));
      assert.equal((await api(server, 'POST', '/stock', { products: bulk })).status, 200);
      await page.goto('about:blank');  // the page loaded afresh, with the new category
      await openScreen(page, server, '#products');
      await page.getByLabel('Category').selectOption({ label: 'Cards' });
      // The titles shown once the page asked for has come.
      const titles = async () => {
        await page.locator('.product-results[aria-busy]').waitFor({ state: 'detached' });
        return page.locator('table[aria-label="Products"] tbody tr td:first-child').allTextContents();
      };
      assert.deepEqual(await titles(), bulk.slice(0, 50).map((p) => p.title));
      await page.getByRole('button', { name: 'Next page' }).click();
      assert.deepEqual(await titles(), ['Card 50', 'Card 51']);
      assert.equal(await page.getByRole('button', { name: 'Next page' }).count(), 0);
      await page.getByRole('button', { name: 'Previous page' }).click();
      assert.deepEqual(await titles(), bulk.slice(0, 50).map((p) => p.title));
      await page.getByLabel('Category').selectOption({ label: 'All categories' });
    });

    test('a save on a product changed meanwhile is refused and the other change kept', async () => {
      await openScreen(page, server, '#products/4006381333948');
      // Someone else renames it after the page read it.
      const { etag } = (await server.api('GET', '/api/v1/products?q=4006381333948')).json().items[0];
      const renamed = await api(server, 'PATCH', '/api/v1/products/4006381333948', { title: 'Sharpener, metal' },
                                { 'If-Match': etag });
      assert.equal(renamed.status, 200, renamed.text);

      await page.getByLabel('Net price (without tax)').fill('2.75');
      await page.getByRole('button', { name: 'Save changes' }).click();
      const notice = page.locator('.notice.conflict');
      await notice.waitFor();
      assert.match(await notice.textContent(), /changed this product after you opened it/);
      await audit(page, 'a save refused as the product changed');
      const stored = await product(server, '4006381333948');
      assert.equal(stored.title, 'Sharpener, metal');
      assert.equal(stored.price, 2.5);

      await page.getByRole('button', { name: 'Reload the product' }).click();
      await page.locator('main h1', { hasText: 'Sharpener, metal' }).waitFor();
      await page.getByLabel('Net price (without tax)').fill('2.75');
      await page.getByRole('button', { name: 'Save changes' }).click();
      await page.waitForFunction(() => /is saved/.test(document.getElementById('message').textContent));
      assert.deepEqual(await product(server, '4006381333948').then((p) => [p.title, p.price]), ['Sharpener, metal', 2.75]);
    });

    test('a delivery adds to the stock and keeps a sale booked meanwhile', async () => {
      await openScreen(page, server, '#products/5000000000031');
      const sale = { invoices: [{ id: 9001, date: '2026-12-17 10:00', checkoutType: 'cash', total: 3,
                                  positions: [{ productId: '5000000000031', qty: 10, price: 0.3 }] }] };
      assert.equal((await api(server, 'POST', '/invoice', sale)).text, 'true');
      assert.equal((await product(server, '5000000000031')).stock, 490);

      await page.getByRole('button', { name: 'Change the stock' }).click();
      const dialog = page.locator('dialog[open]');
      await dialog.getByLabel('Reason').selectOption('delivery');
      await dialog.getByLabel('Quantity delivered').fill('200');
      await audit(page, 'the stock change dialog');
      await dialog.getByRole('button', { name: 'Save the change' }).click();
      await page.waitForFunction(() => /690 in stock now/.test(document.getElementById('message').textContent));
      assert.equal((await product(server, '5000000000031')).stock, 690);
      assert.match(await page.locator('#product-stock').textContent(), /690/);
      const changes = (await server.api('GET', '/api/v1/products/5000000000031/adjustments')).json().items;
      assert.deepEqual(changes.map((a) => [a.reason, a.delta, a.before, a.after]), [['delivery', 200, 490, 690]]);
      assert.match(await page.locator('table[aria-label="Stock changes"]').textContent(), /Delivery.*\+200.*690/);
    });

    test('a 5 % discount is stored as 0.05 and a rate over 100 % is refused', async () => {
      await openScreen(page, server, '#rates');
      await page.getByRole('button', { name: 'Add a discount' }).click();
      await fillDialog(page, { Name: 'Staff', 'Rate in %': '500' });
      await audit(page, 'the new discount dialog');
      await page.locator('dialog[open]').getByRole('button', { name: 'Add the discount' }).click();
      await page.locator('dialog[open]', { hasText: 'at most 100 %' }).waitFor();
      await fillDialog(page, { 'Rate in %': '5' });
      await page.locator('dialog[open]').getByRole('button', { name: 'Add the discount' }).click();
      await page.locator('dialog[open]').waitFor({ state: 'detached' });
      const discounts = (await server.api('GET', '/discount')).json().discounts;
      assert.deepEqual(discounts.filter((d) => d.name === 'Staff').map((d) => d.percentage), [0.05]);
      await page.locator('section[data-kind="discount"] tr', { hasText: 'Staff' }).filter({ hasText: '5 %' }).waitFor();
    });

    test('deleting a rate in use tells how many products use it first', async () => {
      await openScreen(page, server, '#rates');
      await page.getByRole('button', { name: 'Delete the tax Reduced' }).click();
      const dialog = page.locator('dialog[open]');
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /1 product uses the tax Reduced \(7 %\)/);
      await audit(page, 'the warning before deleting a tax in use');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.ok((await server.api('GET', '/tax')).json().taxes.some((r) => r.id === 11));

      await page.getByRole('button', { name: 'Delete the tax Standard' }).click();
      assert.match(await dialog.textContent(), /4 products use the tax Standard \(20 %\)/);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Delete the tax Zero rated' }).click();
      assert.match(await dialog.textContent(), /No product uses the tax Zero rated/);
      await dialog.getByRole('button', { name: 'Delete the tax' }).click();
      await page.waitForFunction(() => /Zero rated is deleted/.test(document.getElementById('message').textContent));
      assert.ok(!(await server.api('GET', '/tax')).json().taxes.some((r) => r.id === 12));
    });

    test('a new product with its stock, its picture and its deletion behind a confirmation', async () => {
      await openScreen(page, server, '#products');
      await page.getByRole('button', { name: 'New product' }).click();
      await fillDialog(page, { Barcode: '7000000000013', Title: 'Eraser', 'Net price (without tax)': '0.5',
                               Category: 'Office', 'In stock now': '24' });
      await audit(page, 'the new product dialog');
      await page.locator('dialog[open]').getByRole('button', { name: 'Add the product' }).click();
      await page.locator('main h1', { hasText: 'Eraser' }).waitFor();
      const added = await product(server, '7000000000013');
      assert.deepEqual([added.title, added.price, added.category, added.stock, added.stockCounted],
                       ['Eraser', 0.5, 'Office', 24, true]);
      assert.equal((await server.api('GET', '/discount')).json().discounts.some((d) => d.id === added.discountId), false,
                   'a new product has no discount until one is chosen');
      assert.match(await page.locator('table[aria-label="Stock changes"]').textContent(), /Count.*\+24.*24/);

      // Two products' pictures sent as "image.png" each keep their own.
      for (const [id, shade] of [['7000000000013', [200, 40, 40]], [kPencil, [40, 40, 200]]]) {
        await openScreen(page, server, `#products/${id}`);
        await page.getByLabel('New picture').setInputFiles({ name: 'image.png', mimeType: 'image/png', buffer: png(...shade) });
        await page.getByRole('button', { name: 'Store the picture' }).click();
        await page.locator('.picture-frame img').waitFor();
      }
      const [eraser, pencil] = [await product(server, '7000000000013'), await product(server, kPencil)];
      assert.notEqual(eraser.image, pencil.image);
      assert.ok(!/image\.png/.test(eraser.image + pencil.image), `${eraser.image} ${pencil.image}`);
      for (const [stored, shade] of [[eraser, [200, 40, 40]], [pencil, [40, 40, 200]]]) {
        const file = Buffer.from(await (await fetch(`${server.origin}/upload/${stored.image}`, {
          headers: { Authorization: `Basic ${Buffer.from(`${kUser}:${kPassword}`).toString('base64')}` } })).arrayBuffer());
        assert.ok(file.equals(png(...shade)), `${stored.image} holds its own product's picture`);
      }

      await openScreen(page, server, '#products/7000000000013');
      await page.getByRole('button', { name: 'Delete the product' }).click();
      const dialog = page.locator('dialog[open]');
      assert.match(await dialog.textContent(), /Eraser \(barcode 7000000000013\) will no longer be sold/);
      await audit(page, 'the confirmation before deleting a product');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.equal((await server.api('GET', '/api/v1/products/7000000000013')).status, 200);
      await page.getByRole('button', { name: 'Delete the product' }).click();
      await dialog.getByRole('button', { name: 'Delete the product' }).click();
      await page.waitForFunction(() => location.hash === '#products' &&
        /Eraser is deleted/.test(document.getElementById('message').textContent));
      assert.equal((await server.api('GET', '/api/v1/products/7000000000013')).status, 404);
    });

    test('a till user reads products and rates but cannot change them', async () => {
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.setViewportSize(kSizes.phone);
      await signIn(page, server, kTill);
      await openScreen(page, server, '#products');
      assert.equal(await page.getByRole('button', { name: 'New product' }).count(), 0);
      await openScreen(page, server, `#products/${kPencil}`);
      assert.equal(await page.locator('main .view :is(input, select, textarea)').count(), 0);
      assert.equal(await page.locator('main .view button').count(), 0);
      assert.match(await page.locator('main').textContent(), /Managers change products/);
      const refused = await page.evaluate(async (id) => (await fetch(`/api/v1/products/${id}`, {
        method: 'PATCH', headers: { 'Content-Type': 'application/json', 'X-Possum-Request': '1', 'If-Match': '*' },
        body: JSON.stringify({ price: 0.01 }) })).status, kPencil);
      assert.equal(refused, 403);
      await openScreen(page, server, '#rates');
      assert.equal(await page.locator('main .view button').count(), 0);
      assert.equal((await product(server, kPencil)).price, 0.99);
    });
  });
}
