// The back office in www/, in Debian's chromium against a real possum with a fresh database:
// each screen's main path and the failures a shop owner can meet.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { audit, kTablet, openBrowser, screenshot } from './browser.mjs';
import {
  clickAndConfirm, fill, markMessages, message, open, openForm, rows, settled, submitDialog,
} from './office_page.mjs';
import { sourceDir, startPossum } from './possum_server.mjs';

const kPicture = path.join(sourceDir, 'tests/browser/fixtures/cake.png');

const kCake = { id: '1', title: 'Cake', description: 'Sweet cake', price: 2.99, costprice: 1, taxid: 0, discountid: 0,
                stockqty: 100, category: '/Sweets', attribute: 0, image: 'cake.png' };

async function storedProducts(server) {
  return (await server.api('GET', '/stock?pageSize=1000')).json().products;
}

describe('Stock', () => {
  let server, browser;
  before(async () => {
    server = await startPossum();
    browser = await openBrowser();
  });
  after(async () => {
    assert.deepEqual(browser.pageErrors, []);
    await browser.close();
    await server.remove();
  });

  test('lists the example shop\'s four products one click from the start page', async () => {
    const { page } = browser;
    await page.goto(server.origin);
    await page.getByRole('link', { name: 'Stock' }).click();
    await settled(page);
    const listed = await rows(page, 'Products');
    assert.deepEqual(listed.map((r) => r.slice(1, 5)), [
      ['1', 'Cake', 'Sweet cake', '2.99'], ['2', 'Cookie', 'Sweet cookie', '1.99'],
      ['3', 'Burger', 'A tasty beef meat burger', '3.99'], ['4', 'Coke', 'Soft drink', '1.75'],
    ]);
    assert.deepEqual(listed[0].slice(6, 8), ['VAT 20', 'Summer Sale 15']);
    assert.equal(await page.locator('tr[data-id="1"] td.rate').first().getAttribute('title'), 'VAT 20 (20 %)');
    assert.match(await page.getByTestId('products-page-info').textContent(), /Page 1 of 1 · 4 products in all/);
  });

  test('pages through the products with the chosen page size', async () => {
    const extra = Array.from({ length: 11 }, (_, i) => ({ id: `9${String(i).padStart(2, '0')}`, title: `Extra ${i}` }));
    assert.equal((await server.api('POST', '/stock', JSON.stringify({ products: extra }))).status, 200);
    const { page } = browser;
    await open(page, server, 'stock');
    await page.getByLabel('Per page').selectOption('10');
    await settled(page);
    assert.match(await page.getByTestId('products-page-info').textContent(), /Page 1 of 2 · 15 products in all/);
    assert.equal((await rows(page, 'Products')).length, 10);
    await page.getByRole('button', { name: 'Next ›' }).click();
    await settled(page);
    assert.match(await page.getByTestId('products-page-info').textContent(), /Page 2 of 2/);
    assert.equal((await rows(page, 'Products')).length, 5);
    assert.equal((await server.api('POST', '/stock', 'null')).status, 200);
    for (const p of extra) assert.equal((await server.api('DELETE', `/stock/${p.id}`)).status, 200);
  });

  test('adds a product with every field, by keyboard, as the server stores it', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    await page.getByRole('button', { name: 'Add a product' }).press('Enter');
    const dialog = page.locator('dialog[open]');
    await dialog.waitFor();
    await audit(page, 'the dialog Add a product');
    const unlabelled = await dialog.locator('input, select, textarea').evaluateAll(
      (controls) => controls.filter((c) => c.labels.length === 0).map((c) => c.name));
    assert.deepEqual(unlabelled, []);
    // The first field has the focus; Tab moves through the form in reading order.
    const typed = [['4006381333931'], ['Pencil & pen'], ['HB, with eraser'], ['0.99'], ['0,35'], ['250']];
    for (const [text] of typed) {
      await page.keyboard.press('Control+A');
      await page.keyboard.type(text);
      await page.keyboard.press('Tab');
    }
    await fill(page, 'Category', '/Office');
    await fill(page, 'Attribute', '9223372036854775807');
    await fill(page, 'Picture name', 'pencil.png');
    await markMessages(page);
    await dialog.getByLabel('Picture name').press('Enter');
    assert.equal((await message(page)).text, 'Product 4006381333931 "Pencil & pen" added.');
    const stored = (await server.api('GET', '/stock?pageSize=1000')).text;
    assert.ok(stored.includes('{"id":"4006381333931","title":"Pencil \\u0026 pen","description":"HB, with eraser",' +
                              '"price":0.99,"costprice":0.35,"taxid":0,"discountid":-1,"stockqty":250,"category":"/Office",' +
                              '"attribute":9223372036854775807,"image":"pencil.png"}'), stored);
    await screenshot(page, 'stock');
  });

  test('edits every field of a product, the id included', async () => {
    await server.api('POST', '/tax', '{"taxes":[{"id":5,"name":"VAT 7","percentage":0.07}]}');
    await server.api('POST', '/discount', '{"discounts":[{"id":3,"name":"Staff","percentage":0.1}]}');
    const { page } = browser;
    await open(page, server, 'stock');
    await openForm(page, page.getByRole('button', { name: 'Edit Cake' }));
    for (const [label, value] of [
      ['Id (barcode)', '1001'], ['Title', 'Cheesecake'], ['Description', 'With berries'], ['Price', '3.49'],
      ['Cost price', '1.2'], ['In stock', '12.5'], ['Tax', 'VAT 7 (7 %)'], ['Discount', 'Staff (10 %)'],
      ['Category', '/Cakes'], ['Attribute', '-3'], ['Picture name', 'cheesecake.png'],
    ]) await fill(page, label, value);
    await submitDialog(page);
    assert.match((await message(page)).text, /Product 1001 "Cheesecake" saved/);
    const products = await storedProducts(server);
    assert.equal(products.find((p) => p.id === '1'), undefined, 'the old id is removed');
    assert.deepEqual(products.find((p) => p.id === '1001'), {
      id: '1001', title: 'Cheesecake', description: 'With berries', price: 3.49, costprice: 1.2, taxid: 5,
      discountid: 3, stockqty: 12.5, category: '/Cakes', attribute: -3, image: 'cheesecake.png',
    });
    await server.api('DELETE', '/stock/1001');
    await server.api('POST', '/stock', JSON.stringify({ products: [kCake] }));
  });

  test('refuses in words what the server would refuse, without sending it', async () => {
    const cases = [
      { label: 'Price', value: 'abc', error: '"abc" is not a number; write it like 2.99.' },
      { label: 'Price', value: '1e400', error: '1e400 is too large for the server to store.' },
      { label: 'In stock', value: '', error: 'Enter a number, such as 2.99 or 0.' },
      { label: 'Attribute', value: '1.5', error: '"1.5" is not a whole number (no decimal point, no letters).' },
      { label: 'Attribute', value: '9223372036854775808',
        error: '9223372036854775808 is outside the range the server can store (-9223372036854775808 to 9223372036854775807).' },
      { label: 'Id (barcode)', value: '', error: 'Enter the product id (its barcode, for example).' },
      { label: 'Id (barcode)', value: 'a/b', error: 'A product id cannot hold a slash (/).' },
      { label: 'Picture name', value: 'img/cake.png', error: 'A picture name cannot hold / or \\; use a plain file name such as cake.png.' },
    ];
    const { page } = browser;
    await open(page, server, 'stock');
    let posts = 0;
    const count = (request) => { if (request.method() === 'POST') posts += 1; };
    page.on('request', count);
    for (const c of cases) {
      await page.getByRole('button', { name: 'Add a product' }).click();
      await fill(page, 'Id (barcode)', 'X1');
      await fill(page, c.label, c.value);
      await submitDialog(page);
      const input = page.locator('dialog[open]').getByLabel(c.label, { exact: true });
      assert.equal(await input.getAttribute('aria-invalid'), 'true', `${c.label}: ${c.value}`);
      const errorId = (await input.getAttribute('aria-describedby')).split(' ').pop();
      assert.equal(await page.locator(`#${errorId}`).textContent(), c.error, `${c.label}: ${c.value}`);
      assert.match(await page.locator('dialog[open] .form-errors').textContent(), new RegExp(`${c.label.replace(/[()]/g, '\\$&')}:`));
      if (c === cases[0]) await audit(page, 'a product form showing its errors');
      await page.keyboard.press('Escape');
    }
    page.off('request', count);
    assert.equal(posts, 0);
  });

  test('uploads a product\'s picture and shows it', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    await page.getByRole('button', { name: 'Edit Cake' }).click();
    await page.locator('dialog[open]').getByLabel('Upload a picture').setInputFiles(kPicture);
    await submitDialog(page);
    assert.equal((await message(page)).text, 'Product 1 "Cake" saved with the picture cake.png.');
    // Stored under the name the server gives product 1, not the file's own.
    assert.deepEqual(fs.readFileSync(path.join(server.uploads, 'product-31.png')), fs.readFileSync(kPicture));
    await settled(page);
    const thumb = page.locator('tr[data-id="1"] img.picture');
    await thumb.waitFor();
    await page.waitForFunction((img) => img.complete, await thumb.elementHandle());
    assert.equal(await thumb.evaluate((img) => img.naturalWidth), 64);
    await screenshot(page, 'stock');
  });

  test('deletes a product after asking', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    await clickAndConfirm(page, page.getByRole('button', { name: 'Delete Pencil & pen' }));
    assert.equal((await message(page)).text, 'Product 4006381333931 "Pencil & pen" deleted.');
    await settled(page);
    // Listed in the store's order, which is not the ids' order once Cake was stored again.
    assert.deepEqual((await storedProducts(server)).map((p) => p.id).sort(), ['1', '2', '3', '4']);
    assert.deepEqual((await rows(page, 'Products')).map((r) => r[1]).sort(), ['1', '2', '3', '4']);
  });
});

describe('Sales', () => {
  let server, browser;
  before(async () => {
    server = await startPossum();
    browser = await openBrowser();
  });
  after(async () => {
    assert.deepEqual(browser.pageErrors, []);
    await browser.close();
    await server.remove();
  });

  test('records a sale by hand with the till\'s totals, answered "true"', async () => {
    const { page } = browser;
    await open(page, server, 'sales');
    await page.getByRole('button', { name: 'Record a sale' }).click();
    const dialog = page.locator('dialog[open]');
    await audit(page, 'the dialog Record a sale');
    await dialog.getByLabel('Product of line 1').selectOption('1');
    await dialog.getByLabel('Quantity of line 1').fill('2');
    await dialog.getByRole('button', { name: 'Add a line' }).click();
    await dialog.getByLabel('Product of line 2').selectOption('4');
    await dialog.getByLabel('Comment on line 2').fill('no ice');
    for (const [label, value] of [['Invoice number', '501'], ['Date', '2026-12-15 10:30'], ['Table', '7'],
                                  ['Customer name', 'Walk-in'], ['Checkout type', 'cash'], ['Cash given', '10']]) {
      await fill(page, label, value);
    }
    // Cake 2 x 2.99 = 5.98 less 15 % (0.90) plus 20 % tax (1.02) = 6.10; Coke 1.75 - 0.26 + 0.30 = 1.79.
    assert.equal(await dialog.locator('.sale-totals').textContent(),
                 'Subtotal 7.73 · discount 1.16 · tax 1.32 · total 7.89 · change 2.11');
    await page.setViewportSize({ width: kTablet.width, height: 1200 });  // the whole form in one picture
    await screenshot(page, 'record-sale');
    await page.setViewportSize(kTablet);
    await submitDialog(page);
    assert.equal((await message(page)).text, 'Sale 501 recorded: the server answered "true". Total 7.89.');
    const listed = (await server.api('GET', '/invoice')).json();
    assert.deepEqual(listed, { invoices: [{
      id: 501, date: '2026-12-15 10:30', checkoutStatus: 'paid', checkoutType: 'cash', costPrice: 3, discount: 1.16,
      givenCash: 10, returnedCash: 2.11, total: 7.89, tax: 1.32, table: '7',
      customer: { name: 'Walk-in', address: '', email: '' }, positions: null,
    }], totalNrInvoices: 1 });
    // The positions reached the server: their quantities are booked off the stock.
    const stock = Object.fromEntries((await storedProducts(server)).map((p) => [p.id, p.stockqty]));
    assert.deepEqual(stock, { 1: 98, 2: 100, 3: 100, 4: 99 });
    await settled(page);
    const row = (await rows(page, 'Sales, newest first'))[0];
    assert.deepEqual(row.slice(0, 13), ['501', '2026-12-15 10:30', 'Walk-in', '7', 'paid', 'cash', '3.00', '1.16',
                                        '1.32', '7.89', '10.00', '2.11', 'kept, not listed']);
  });

  test('lists the sales newest first, a page at a time, and deletes one', async () => {
    const invoices = Array.from({ length: 24 }, (_, i) => ({ id: i + 1, date: `2026-12-${String(1 + (i % 9)).padStart(2, '0')} 09:00`,
                                                            total: i + 1, customer: { name: `Guest ${i + 1}` } }));
    assert.equal((await server.api('POST', '/invoice', JSON.stringify({ invoices }))).text, 'true');
    const { page } = browser;
    await open(page, server, 'sales');
    await page.getByLabel('Per page').selectOption('10');
    await settled(page);
    assert.match(await page.getByTestId('sales-page-info').textContent(), /Page 1 of 3 · 25 sales in all/);
    assert.deepEqual((await rows(page, 'Sales, newest first')).map((r) => r[0]),
                     ['501', '24', '23', '22', '21', '20', '19', '18', '17', '16']);
    await page.getByRole('button', { name: 'Next ›' }).click();
    await settled(page);
    assert.equal((await rows(page, 'Sales, newest first'))[0][0], '15');
    await screenshot(page, 'sales');
    await clickAndConfirm(page, page.getByRole('button', { name: 'Delete sale 15' }));
    assert.equal((await message(page)).text, 'Sale 15 deleted.');
    const ids = (await server.api('GET', '/invoice?pageSize=100')).json().invoices.map((inv) => inv.id);
    assert.equal(ids.length, 24);
    assert.ok(!ids.includes(15));
  });

  test('shows a "false" from the server as a sale not recorded', async () => {
    const { page } = browser;
    await open(page, server, 'sales');
    await page.getByRole('button', { name: 'Record a sale' }).click();
    await fill(page, 'Invoice number', '900');
    // The server answers "false" to a body it cannot decode; the page sent a good one.
    await page.route('**/invoice', (route) => route.continue({ postData: '{"invoices":[{"id":"900"}]}' }));
    await submitDialog(page);
    const summary = page.locator('dialog[open] .form-errors');
    await summary.waitFor({ state: 'visible' });
    assert.equal(await summary.textContent(),
                 'Recording the sale failed: the server answered "false". Nothing of it was stored and the stock is unchanged.');
    await audit(page, 'the form for a sale showing a "false"');
    await page.unroute('**/invoice');
    assert.equal((await server.api('GET', '/invoice')).json().totalNrInvoices, 24);
    await page.keyboard.press('Escape');
  });
});

describe('Taxes and discounts', () => {
  let server, browser;
  before(async () => {
    server = await startPossum();
    browser = await openBrowser();
  });
  after(async () => {
    assert.deepEqual(browser.pageErrors, []);
    await browser.close();
    await server.remove();
  });

  const kinds = [
    { singular: 'tax', title: 'Taxes', route: '/tax', key: 'taxes', example: { id: 0, name: 'VAT 20', percentage: 0.2 } },
    { singular: 'discount', title: 'Discounts', route: '/discount', key: 'discounts',
      example: { id: 0, name: 'Summer Sale 15', percentage: 0.15 } },
  ];
  for (const kind of kinds) {
    test(`lists, adds, edits and deletes a ${kind.singular}`, async () => {
      const { page } = browser;
      const stored = async () => (await server.api('GET', kind.route)).json()[kind.key];
      await open(page, server, 'rates');
      const section = page.locator(`section[data-kind="${kind.singular}"]`);
      assert.deepEqual(await rows(page, kind.title), [[String(kind.example.id), kind.example.name,
        `${kind.example.percentage * 100} %`, 'EditDelete']]);

      await openForm(page, section.getByRole('button', { name: `Add a ${kind.singular}` }));
      await fill(page, 'Id', '7.5');
      await fill(page, 'Name', 'Reduced');
      await fill(page, 'Rate in %', '7');
      await submitDialog(page);
      assert.match(await page.locator('dialog[open] .form-errors').textContent(), /Id: "7.5" is not a whole number/);
      await fill(page, 'Id', '7');
      await submitDialog(page);
      assert.equal((await message(page)).text, `The ${kind.singular} 7 "Reduced" (7 %) is saved.`);
      assert.deepEqual(await stored(), [kind.example, { id: 7, name: 'Reduced', percentage: 0.07 }]);

      await settled(page);
      await openForm(page, section.getByRole('button', { name: `Edit ${kind.singular} Reduced` }));
      await fill(page, 'Name', 'Reduced & more');
      await fill(page, 'Rate in %', '7.5');
      await submitDialog(page);
      await message(page);
      assert.deepEqual(await stored(), [kind.example, { id: 7, name: 'Reduced & more', percentage: 0.075 }]);
      await settled(page);
      if (kind.singular === 'discount') await screenshot(page, 'taxes-and-discounts');

      await clickAndConfirm(page, section.getByRole('button', { name: `Delete ${kind.singular} Reduced & more` }));
      assert.equal((await message(page)).text, `The ${kind.singular} 7 "Reduced & more" is deleted.`);
      assert.deepEqual(await stored(), [kind.example]);
    });
  }
});

describe('Overview', () => {
  let server, browser;
  before(async () => {
    server = await startPossum();
    browser = await openBrowser();
  });
  after(async () => {
    assert.deepEqual(browser.pageErrors, []);
    await browser.close();
    await server.remove();
  });

  async function bars(page, chart) {
    return page.locator(`#${chart} g.bar`).evaluateAll((gs) => gs.map((g) => ({
      label: g.dataset.label, value: Number(g.dataset.value), width: Number(g.querySelector('rect').getAttribute('width')),
      text: g.querySelector('.bar-value').textContent,
    })));
  }

  test('shows the four counts and charts the known sales per day and checkout type', async () => {
    const sales = [
      { id: 1, date: '2026-12-14 09:00', checkoutType: 'cash', total: 10 },
      { id: 2, date: '2026-12-14 18:30', checkoutType: 'cash', total: 5.25 },
      { id: 3, date: '2026-12-15 12:00', checkoutType: 'card', total: 7.5 },
      { id: 4, date: '2026-12-16 08:15', checkoutType: 'card', total: 30.5 },
      { id: 5, date: '2026-12-16 08:40', checkoutType: 'voucher', total: 2 },
    ];
    assert.equal((await server.api('POST', '/invoice', JSON.stringify({ invoices: sales }))).text, 'true');
    const { page } = browser;
    await open(page, server, 'overview');
    const counts = await page.locator('ul.counts li').evaluateAll(
      (lis) => lis.map((li) => [li.dataset.count, li.querySelector('.count').textContent]));
    assert.deepEqual(counts, [['products', '4'], ['sales', '5'], ['taxes', '1'], ['discounts', '1']]);
    assert.equal(await page.getByTestId('charts-basis').textContent(), 'Drawn from all 5 sales.');

    const cases = [
      { chart: 'chart-day-count', expected: [['2026-12-14', 2, '2'], ['2026-12-15', 1, '1'], ['2026-12-16', 2, '2']] },
      { chart: 'chart-day-total', expected: [['2026-12-14', 15.25, '15.25'], ['2026-12-15', 7.5, '7.50'], ['2026-12-16', 32.5, '32.50']] },
      { chart: 'chart-type-count', expected: [['card', 2, '2'], ['cash', 2, '2'], ['voucher', 1, '1']] },
      { chart: 'chart-type-total', expected: [['card', 38, '38.00'], ['cash', 15.25, '15.25'], ['voucher', 2, '2.00']] },
    ];
    for (const c of cases) {
      const drawn = await bars(page, c.chart);
      assert.deepEqual(drawn.map((b) => [b.label, b.value, b.text]), c.expected, c.chart);
      // Bar lengths are proportional to the values: the longest bar is the largest value.
      const longest = Math.max(...drawn.map((b) => b.width));
      const largest = Math.max(...drawn.map((b) => b.value));
      for (const b of drawn) assert.ok(Math.abs(b.width / longest - b.value / largest) < 0.01, `${c.chart} ${b.label}`);
    }
    await screenshot(page, 'overview');
  });
});

describe('Failures are shown in words', () => {
  let server, browser;
  before(async () => {
    server = await startPossum();
    browser = await openBrowser();
  });
  after(async () => {
    assert.deepEqual(browser.pageErrors, []);
    await browser.close();
    await server.remove();
  });

  test('wrong credentials get the server\'s 401 before any page is served', async () => {
    const stranger = await openBrowser({ password: 'wrong' });
    try {
      const answer = await stranger.page.goto(server.origin);
      assert.equal(answer.status(), 401);
      assert.equal(await stranger.page.locator('body').textContent(), 'Unauthorised.\n');
    } finally {
      await stranger.close();
    }
  });

  test('a server answering 400 to a product is reported, and nothing is stored', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    await page.getByRole('button', { name: 'Add a product' }).click();
    await fill(page, 'Id (barcode)', 'X400');
    // A price in quotes is a value of the wrong kind: the server refuses the whole body.
    await page.route('**/stock', (route) => route.continue({ postData: '{"products":[{"id":"X400","price":"2.99"}]}' }));
    await submitDialog(page);
    const summary = page.locator('dialog[open] .form-errors');
    await summary.waitFor({ state: 'visible' });
    assert.equal(await summary.textContent(),
                 'Saving the product was refused as malformed (400 Bad Request): nothing of it was stored.');
    await page.unroute('**/stock');
    assert.equal((await storedProducts(server)).length, 4);
    await audit(page, 'the product form showing the server\'s 400');
    await screenshot(page, 'error-400');
    await page.keyboard.press('Escape');
  });

  test('a picture the server cannot store is reported as its 500', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    fs.rmSync(server.uploads, { recursive: true });
    await page.getByRole('button', { name: 'Edit Coke' }).click();
    await page.locator('dialog[open]').getByLabel('Upload a picture').setInputFiles(kPicture);
    await submitDialog(page);
    const summary = page.locator('dialog[open] .form-errors');
    await summary.waitFor({ state: 'visible' });
    assert.match(await summary.textContent(), /^Uploading the picture cake.png failed on the server \(500 Internal Server Error\)/);
    await audit(page, 'the product form showing the server\'s 500');
    fs.mkdirSync(server.uploads);
    await page.keyboard.press('Escape');
  });

  test('a password changed on the server is reported as 401 on the next action', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    await server.stop();
    await server.start({ password: 'changed' });
    await markMessages(page);
    await page.getByRole('link', { name: 'Sales' }).click();
    const shown = await message(page);
    assert.match(shown.kind, /error/);
    assert.equal(shown.text, 'Loading the sales was refused: the user name or password is no longer accepted ' +
                             '(401 Unauthorised). Reload the page and sign in again.');
    await audit(page, 'a screen with a 401 in the message bar');
    await server.stop();
    await server.start();
  });

  test('a server stopped mid-way is reported as unreachable, and the screen recovers', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    await server.stop();
    await markMessages(page);
    await page.getByRole('link', { name: 'Taxes and discounts' }).click();
    const shown = await message(page);
    assert.match(shown.kind, /error/);
    assert.match(shown.text, /^Loading the (taxes|discounts) failed\. possum cannot be reached: the server is stopped or the network is down\./);
    await audit(page, 'a screen with an error in the message bar');
    await screenshot(page, 'error-unreachable');
    await server.start();
    await page.getByRole('button', { name: 'Try again' }).first().click();
    await settled(page);
    assert.equal((await rows(page, 'Taxes')).length, 1);
  });

  test('every screen and form fits a tablet held upright and labels every field', async () => {
    const upright = await openBrowser({ viewport: { width: 768, height: 1024 } });
    const unlabelled = (page, scope) => page.locator(scope).locator('input, select, textarea').evaluateAll(
      (controls) => controls.filter((c) => c.labels.length === 0).map((c) => c.id || c.name));
    try {
      const cases = [
        { screen: 'overview' }, { screen: 'stock', form: 'Add a product' }, { screen: 'sales', form: 'Record a sale' },
        { screen: 'rates', form: 'Add a tax' },
      ];
      for (const c of cases) {
        await open(upright.page, server, c.screen);
        const overflow = await upright.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${c.screen} is ${overflow}px wider than the screen`);
        assert.deepEqual(await unlabelled(upright.page, 'body'), [], c.screen);
        if (!c.form) continue;
        await upright.page.getByRole('button', { name: c.form }).click();
        await upright.page.locator('dialog[open] input').first().waitFor();
        assert.deepEqual(await unlabelled(upright.page, 'dialog[open]'), [], c.form);
        await audit(upright.page, `the dialog ${c.form} on a tablet held upright`);
        const box = await upright.page.locator('dialog[open]').boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 768, `${c.form} is wider than the screen`);
      }
      assert.deepEqual(upright.pageErrors, []);
    } finally {
      await upright.close();
    }
  });
});

describe('The till\'s sums and the form checks, as the browser loads them', () => {
  let server, browser;
  before(async () => {
    server = await startPossum();
    browser = await openBrowser();
    await browser.page.goto(`${server.origin}/api/`);
  });
  after(async () => {
    await browser.close();
    await server.remove();
  });

  // Runs fn(module, input) in the page for each input; BigInt results come back as "123n".
  async function inPage(modulePath, fnSource, inputs) {
    return browser.page.evaluate(async ({ modulePath, fnSource, inputs }) => {
      const module = await import(modulePath);
      const fn = new Function('m', 'input', `return (${fnSource})(m, input);`);
      const plain = (v) => (typeof v === 'bigint' ? `${v}n` : v && typeof v === 'object'
        ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)])) : v);
      return inputs.map((input) => plain(fn(module, input)));
    }, { modulePath, fnSource, inputs });
  }

  test('amounts are rounded half up to the cent, without a negative zero', async () => {
    const cases = [[1.005, 1.01], [2.675, 2.68], [0.897, 0.9], [-0.897, -0.9], [0.2625, 0.26], [1.016, 1.02], [-0.004, 0], [12, 12]];
    const got = await inPage('/js/till.js', '(m, x) => m.roundCents(x)', cases.map((c) => c[0]));
    assert.deepEqual(got.map((v, i) => [cases[i][0], v]), cases);
    assert.ok(!Object.is(got[6], -0));
  });

  test('a line\'s discount comes off its subtotal and tax is charged on the rest', async () => {
    const cases = [
      { in: { price: 2.99, costprice: 1, qty: 2, tax: 0.2, discount: 0.15 },
        out: { subtotal: 5.98, discount: 0.9, tax: 1.02, total: 6.1, costPrice: 2 } },
      { in: { price: 1.75, costprice: 1, qty: 1, tax: 0.2, discount: 0.15 },
        out: { subtotal: 1.75, discount: 0.26, tax: 0.3, total: 1.79, costPrice: 1 } },
      { in: { price: 0.99, costprice: 0.35, qty: 3, tax: 0, discount: 0 },
        out: { subtotal: 2.97, discount: 0, tax: 0, total: 2.97, costPrice: 1.05 } },
      { in: { price: 3.99, costprice: 1.05, qty: -1, tax: 0.07, discount: 0 },
        out: { subtotal: -3.99, discount: 0, tax: -0.28, total: -4.27, costPrice: -1.05 } },
    ];
    const got = await inPage('/js/till.js', '(m, c) => m.saleLine({ price: c.price, costprice: c.costprice }, c.qty, c.tax, c.discount)',
                             cases.map((c) => c.in));
    got.forEach((line, i) => assert.deepEqual(line, cases[i].out, JSON.stringify(cases[i].in)));
    const change = await inPage('/js/till.js', '(m, c) => m.change(c[0], c[1])', [[10, 7.89], [0, 5], [7.89, 7.89], [5, 7.89]]);
    assert.deepEqual(change.slice(0, 3), [{ returnedCash: 2.11 }, { returnedCash: 0 }, { returnedCash: 0 }]);
    assert.equal(change[3].error, 'The cash given (5.00) is less than the total (7.89).');
  });

  test('whole numbers are checked as the server\'s 64-bit integers', async () => {
    const cases = [
      ['7', 7], [' +7 ', 7], ['-0', 0], ['9007199254740993', '9007199254740993n'],
      ['-9223372036854775808', '-9223372036854775808n'], ['9223372036854775807', '9223372036854775807n'],
      ['9223372036854775808', 'error'], ['1.0', 'error'], ['1e2', 'error'], ['', 'error'], ['seven', 'error'],
    ];
    const got = await inPage('/js/validate.js', '(m, t) => { const r = m.parseInteger(t); return r.error ? "error" : r.value; }',
                             cases.map((c) => c[0]));
    assert.deepEqual(got.map((v, i) => [cases[i][0], v]), cases);
  });

  test('numbers are checked as finite doubles', async () => {
    const cases = [['2.99', 2.99], ['2,99', 2.99], ['1e3', 1000], ['.5', 0.5], ['-0', 0], ['1.7976931348623157e308', 1.7976931348623157e308],
                   ['1e400', 'error'], ['Infinity', 'error'], ['0x10', 'error'], ['abc', 'error'], ['', 'error'], ['1.2.3', 'error']];
    const got = await inPage('/js/validate.js', '(m, t) => { const r = m.parseNumber(t); return r.error ? "error" : r.value; }',
                             cases.map((c) => c[0]));
    assert.deepEqual(got.map((v, i) => [cases[i][0], v]), cases);
  });

  test('64-bit integers cross JSON without losing a digit', async () => {
    const got = await inPage('/js/json.js', '(m, t) => { const v = m.parseJson(t); return [v, m.toJson(v)]; }', [
      '{"id":9223372036854775807,"n":-9007199254740993,"price":2.99,"small":3}',
    ]);
    assert.deepEqual(got[0][0], { id: '9223372036854775807n', n: '-9007199254740993n', price: 2.99, small: 3 });
    assert.equal(got[0][1], '{"id":9223372036854775807,"n":-9007199254740993,"price":2.99,"small":3}');
  });
});
