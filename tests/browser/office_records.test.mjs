// The back office's records as a shop owner enters and reads them: customers, rates in per
// cent, corrections in a form, products without a discount, a stable product order, whole days
// in the charts, and what deleting a rate in use would do.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { kSizes, openBrowser } from './browser.mjs';
import {
  clickAndConfirm, fill, markMessages, message, open, openForm, rows, settled, submitDialog,
} from './office_page.mjs';
import { startPossum } from './possum_server.mjs';

async function stored(server, route, key) {
  return (await server.api('GET', route)).json()[key];
}

describe('Records as the shop owner enters and reads them', () => {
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

  test('a sale\'s customer shows name, address and email one under the other', async () => {
    const invoices = [
      { id: 7, date: '2026-12-15 10:30', total: 3, customer: { name: 'Ann Lee', address: '1 Main St', email: 'ann@example.com' } },
      { id: 8, date: '2026-12-15 11:00', total: 4, customer: { name: 'Bob', email: 'bob@example.com' } },
      { id: 9, date: '2026-12-15 11:30', total: 5, customer: { address: 'Table by the window' } },
    ];
    assert.equal((await server.api('POST', '/invoice', JSON.stringify({ invoices }))).text, 'true');
    const { page } = browser;
    await open(page, server, 'sales');
    const customers = await page.locator('table[aria-label="Sales, newest first"] tbody tr').evaluateAll(
      (trs) => trs.map((tr) => [tr.dataset.id, tr.cells[2].innerText.split('\n')]));
    assert.deepEqual(customers, [
      ['9', ['Table by the window']], ['8', ['Bob', 'bob@example.com']], ['7', ['Ann Lee', '1 Main St', 'ann@example.com']],
    ]);
  });

  test('rates are typed in per cent, checked from 0 to 100 and kept as the till\'s fraction', async () => {
    const { page } = browser;
    await open(page, server, 'rates');
    const section = page.locator('section[data-kind="discount"]');
    let posts = 0;
    const count = (request) => { if (request.method() === 'POST') posts += 1; };
    page.on('request', count);
    await openForm(page, section.getByRole('button', { name: 'Add a discount' }));
    await fill(page, 'Id', '5');
    await fill(page, 'Name', 'Loyalty');
    for (const typed of ['500', '-1', '100.5', 'five']) {
      await fill(page, 'Rate in %', typed);
      await submitDialog(page);
      const input = page.locator('dialog[open]').getByLabel('Rate in %', { exact: true });
      assert.equal(await input.getAttribute('aria-invalid'), 'true', typed);
      assert.match(await page.locator('dialog[open] .form-errors').textContent(), /Rate in %: .*(from 0 to 100|not a number)/, typed);
    }
    page.off('request', count);
    assert.equal(posts, 0, 'a rate out of range is not sent');
    const cases = [['5', 0.05, '5 %'], ['7,5', 0.075, '7.5 %'], ['0.5', 0.005, '0.5 %'], ['100', 1, '100 %'], ['0', 0, '0 %']];
    for (const [typed, fraction, shown] of cases) {
      if (!await page.locator('dialog[open]').isVisible()) {
        await openForm(page, section.getByRole('button', { name: 'Edit discount Loyalty' }));
      }
      await fill(page, 'Rate in %', typed);
      await submitDialog(page);
      assert.equal((await message(page)).text, `The discount 5 "Loyalty" (${shown}) is saved.`, typed);
      const loyalty = (await stored(server, '/discount', 'discounts')).find((d) => d.id === 5);
      assert.equal(loyalty.percentage, fraction, typed);
      await settled(page);
      assert.deepEqual((await rows(page, 'Discounts')).find((r) => r[0] === '5').slice(1, 3), ['Loyalty', shown], typed);
    }
    // The form shows a stored fraction as the per cent it is.
    await openForm(page, section.getByRole('button', { name: 'Edit discount Loyalty' }));
    assert.equal(await page.locator('dialog[open]').getByLabel('Rate in %', { exact: true }).inputValue(), '0');
    await page.keyboard.press('Escape');
    await server.api('DELETE', '/discount/5');
  });

  test('a corrected field loses its error as it is typed, before the next submit', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    await openForm(page, page.getByRole('button', { name: 'Add a product' }));
    const dialog = page.locator('dialog[open]');
    const state = async (label) => {
      const input = dialog.getByLabel(label, { exact: true });
      const errorId = (await input.getAttribute('aria-describedby')).split(' ').pop();
      return [await input.getAttribute('aria-invalid'), await page.locator(`#${errorId}`).textContent()];
    };
    const summary = dialog.locator('.form-errors');
    await fill(page, 'Id (barcode)', 'T1');
    await fill(page, 'Price', 'abc');
    await fill(page, 'In stock', '');
    await submitDialog(page);
    assert.deepEqual(await state('Price'), ['true', '"abc" is not a number; write it like 2.99.']);
    assert.match(await summary.textContent(), /^Please correct these 2 fields:Price: .*In stock: /);

    await fill(page, 'Price', '2.50');
    assert.deepEqual(await state('Price'), [null, '']);
    assert.equal(await summary.textContent(), 'Please correct this field:In stock: Enter a number, such as 2.99 or 0.');
    await fill(page, 'In stock', 'x');
    assert.deepEqual(await state('In stock'), ['true', '"x" is not a number; write it like 2.99.']);
    await fill(page, 'In stock', '3');
    assert.deepEqual(await state('In stock'), [null, '']);
    assert.equal(await summary.isVisible(), false);
    await submitDialog(page);
    assert.equal((await message(page)).text, 'Product T1 "" added.');
    await server.api('DELETE', '/stock/T1');
  });

  test('a new product has no discount unless one is chosen', async () => {
    const { page } = browser;
    await open(page, server, 'stock');
    await openForm(page, page.getByRole('button', { name: 'Add a product' }));
    const chosen = (label) => page.locator('dialog[open]').getByLabel(label, { exact: true })
      .evaluate((select) => select.selectedOptions[0].textContent);
    assert.equal(await chosen('Discount'), 'No discount');
    assert.equal(await chosen('Tax'), 'VAT 20 (20 %)');
    await fill(page, 'Id (barcode)', 'N1');
    await fill(page, 'Title', 'Tea');
    await submitDialog(page);
    await message(page);
    const discountIds = (await stored(server, '/discount', 'discounts')).map((d) => d.id);
    const tea = (await stored(server, '/stock?pageSize=-1', 'products')).find((p) => p.id === 'N1');
    assert.ok(!discountIds.includes(tea.discountid), `discount id ${tea.discountid} names a discount`);
    await settled(page);
    assert.equal((await rows(page, 'Products')).find((r) => r[1] === 'N1')[7], 'none');

    await openForm(page, page.getByRole('button', { name: 'Edit Tea' }));
    assert.equal(await chosen('Discount'), 'No discount');
    await fill(page, 'Discount', 'Summer Sale 15 (15 %)');
    await submitDialog(page);
    await message(page);
    assert.equal((await stored(server, '/stock?pageSize=-1', 'products')).find((p) => p.id === 'N1').discountid, 0);
    await server.api('DELETE', '/stock/N1');
  });

  test('a saved product keeps its place in the list', async () => {
    const extra = Array.from({ length: 11 }, (_, i) => ({ id: `9${String(i).padStart(2, '0')}`, title: `Extra ${i}` }));
    assert.equal((await server.api('POST', '/stock', JSON.stringify({ products: extra }))).status, 200);
    const { page } = browser;
    await open(page, server, 'stock');
    await page.getByLabel('Per page').selectOption('10');
    await settled(page);
    const firstPage = ['1', '2', '3', '4', '900', '901', '902', '903', '904', '905'];
    assert.deepEqual((await rows(page, 'Products')).map((r) => r[1]), firstPage);
    for (const title of ['Cake', 'Extra 2']) {
      await openForm(page, page.getByRole('button', { name: `Edit ${title}` }));
      await fill(page, 'Price', '3.10');
      await submitDialog(page);
      await message(page);
      await settled(page);
      assert.deepEqual((await rows(page, 'Products')).map((r) => r[1]), firstPage, title);
    }
    for (const p of extra) await server.api('DELETE', `/stock/${p.id}`);
  });

  test('the charts draw whole days when only the newest sales are loaded', async () => {
    // 3 sales on 31 October, 6 on 1 November, then 14 a day from 2 to 8 November: the newest
    // 100 end with two of 1 November's.
    const days = [...Array(3).fill('2026-10-31'), ...Array(6).fill('2026-11-01')];
    for (let d = 2; d <= 8; d++) days.push(...Array(14).fill(`2026-11-0${d}`));
    const invoices = days.map((day, i) => ({ id: 1000 + i, date: `${day} 12:00`, checkoutType: 'cash', total: 1 }));
    assert.equal((await server.api('POST', '/invoice', JSON.stringify({ invoices }))).text, 'true');
    const total = (await server.api('GET', '/invoice?pageSize=0')).json().totalNrInvoices;
    const { page } = browser;
    await open(page, server, 'overview');
    await page.getByLabel('Newest sales drawn').selectOption('100');
    await settled(page);
    const perDay = await page.locator('#chart-day-count g.bar').evaluateAll(
      (gs) => gs.map((g) => [g.dataset.label, Number(g.dataset.value)]));
    assert.deepEqual(perDay.slice(0, 2), [['2026-11-01', 6], ['2026-11-02', 14]]);
    assert.equal(perDay.length, 8);
    assert.equal(await page.getByTestId('charts-basis').textContent(),
                 'Drawn from the 104 sales of the whole days 2026-11-01 to 2026-11-08 (the newest 100 and 4 more, ' +
                 `so that 2026-11-01 is whole), of ${total} sales in all; earlier days are not drawn.`);
  });

  test('deleting a tax or discount in use first says how many products use it', async () => {
    await server.api('POST', '/discount', '{"discounts":[{"id":3,"name":"Staff","percentage":0.1},' +
                                          '{"id":9,"name":"Unused","percentage":0.5}]}');
    const staffed = Array.from({ length: 25 }, (_, i) => ({ id: `S${i}`, title: `Staff meal ${i}`, taxid: 0, discountid: 3 }));
    assert.equal((await server.api('POST', '/stock', JSON.stringify({ products: staffed }))).status, 200);
    const { page } = browser;
    await open(page, server, 'rates');
    const cases = [
      { kind: 'tax', name: 'VAT 20',
        question: '29 products use the tax 0 "VAT 20" (20 %). Once it is deleted, they sell with no tax until ' +
                  'another is chosen for them. Delete it all the same?' },
      { kind: 'discount', name: 'Staff',
        question: '25 products use the discount 3 "Staff" (10 %). Once it is deleted, they sell with no discount ' +
                  'until another is chosen for them. Delete it all the same?' },
    ];
    for (const c of cases) {
      const asked = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.dismiss(); }));
      await page.locator(`section[data-kind="${c.kind}"]`).getByRole('button', { name: `Delete ${c.kind} ${c.name}` }).click();
      assert.equal(await asked, c.question);
    }
    assert.equal((await stored(server, '/tax', 'taxes')).length, 1);
    assert.equal((await stored(server, '/discount', 'discounts')).length, 3);

    const asked = new Promise((resolve) => page.once('dialog', (d) => resolve(d.message())));
    await clickAndConfirm(page, page.getByRole('button', { name: 'Delete discount Unused' }));
    assert.equal(await asked, 'Delete the discount 9 "Unused"? No product uses it.');
    assert.equal((await message(page)).text, 'The discount 9 "Unused" is deleted.');
    for (const p of staffed) await server.api('DELETE', `/stock/${p.id}`);
    await markMessages(page);
  });
});
