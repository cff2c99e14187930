// The back office's Sales screen: the sales of the picked days a page at a time, filtered by
// payment type and found by number; one sale with its lines, customer and refunds; refunds of
// some lines with a reason that give the stock back; recording a sale with a product search
// that takes a scanned barcode; the owner's delete behind its warning; what each role may do;
// phones and upright tablets. On SQLite and on PostgreSQL, every screen and dialog audited.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import {
  addUser, audit, engineSkip, kEngines, kSizes, localDay, nextMessage, messageSeq,
  noSidewaysScroll, openScreen, seedShop, signIn, startOffice,
} from './office_session.mjs';

const kManager = { user: 'mara', password: 'mara-manages-1', role: 'manager' };
const kTill = { user: 'tim', password: 'tim-at-the-till', role: 'till' };

// The sale of today that the tests read line by line: a customer with every part, a discount.
const kCustomerSale = {
  date: `${localDay(0)} 07:10`,
  checkoutType: 'account',
  total: 12.9, tax: 0.84, discount: 0.64,
  customer: { name: 'Ada Lovelace', address: '12 Harbour Lane', email: 'ada@example.org' },
  lines: [
    { productId: '5000001', productName: 'Croissant', posTitle: 'Croissant', quantity: 3,
      subtotal: 6.3, discount: 0, tax: 0.44, total: 6.74, taxIdent: '1' },
    { productId: '4000002', productName: 'Cappuccino', posTitle: 'Cappuccino', quantity: 2,
      subtotal: 6.4, discount: 0.64, tax: 0.4, total: 6.16, taxIdent: '1' },
  ],
};

async function getJson(server, path) {
  const answer = await server.api('GET', path);
  assert.equal(answer.status, 200, `${path}: ${answer.text}`);
  return answer.json();
}

async function highestNumber(server) {
  return Math.max(...(await getJson(server, '/api/v1/sales?limit=500')).items.map((s) => s.number));
}

async function stockOf(server, id) {
  return (await getJson(server, `/api/v1/products/${id}`)).stock;
}

// One chromium for the file; each user gets a context of their own (a fresh profile: no
// cookie, no stored range), which costs far less than starting a browser each time.
let chromiumBrowser = null;

async function launch() {
  chromiumBrowser ??= await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return chromiumBrowser;
}

// Each user's page, signed in once and kept for the file: a sign-in costs a password hash.
const pages = new Map();

// Runs `body(page)` at `size` in the page of `who` (the owner when `who` has no user), signed
// in; no script error may happen meanwhile.
async function asUser(server, who, size, body) {
  const key = `${server.origin} ${who.user ?? 'owner'}`;
  if (!pages.has(key)) {
    const context = await (await launch()).newContext({ viewport: kSizes[size] });
    context.setDefaultTimeout(10_000);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await signIn(page, server, who.user ? { user: who.user, password: who.password } : {});
    pages.set(key, { context, page, errors });
  }
  const { page, errors } = pages.get(key);
  await page.setViewportSize(kSizes[size]);
  // Each test loads the office afresh: nothing kept in its modules from the test before.
  await page.goto('about:blank');
  errors.length = 0;
  await body(page);
  assert.deepEqual(errors, []);
}

async function closePages() {
  for (const { context } of pages.values()) await context.close();
  pages.clear();
}

// The rows of the first list on the screen, each as its cells' texts.
async function rowsOf(page, scope = page.locator('main')) {
  return scope.locator('table.cards tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.innerText.trim())));
}

async function openDialogBy(page, name) {
  await page.getByRole('button', { name, exact: true }).click();
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  await audit(page, `the dialog of "${name}"`);
  return dialog;
}

for (const engine of kEngines) {
  describe(`The Sales screen on ${engine}`, { skip: engineSkip(engine) }, () => {
    let server;
    let shop;
    let customerSale;
    const seeded = (day, time) => shop.sales.find((s) => s.day === localDay(day) && s.time === time);

    before(async () => {
      server = await startOffice({ engine });
      shop = await seedShop(server);
      // seedShop says the day of each sale; the time tells the tests' sales apart.
      const listed = await getJson(server, `/api/v1/sales?limit=100`);
      for (const sale of shop.sales) sale.time = listed.items.find((s) => s.number === sale.number).date.slice(11, 16);
      // Products whose discount id is 0 sell with the discount stored under 0: 15 % here.
      const discount = await server.api('POST', '/discount',
        JSON.stringify({ discounts: [{ id: 0, name: 'Summer Sale 15', percentage: 0.15 }] }));
      assert.equal(discount.status, 200, discount.text);
      await addUser(server, { name: kManager.user, role: 'manager', password: kManager.password });
      await addUser(server, { name: kTill.user, role: 'till', password: kTill.password });
      const answer = await server.api('POST', '/api/v1/sales', JSON.stringify(kCustomerSale));
      assert.equal(answer.status, 201, answer.text);
      customerSale = answer.json().number;
    });
    after(async () => {
      await closePages();
      await chromiumBrowser?.close();
      chromiumBrowser = null;
      await server?.remove();
    });

    test('a sale shows its lines, totals, payment and every part of its customer', async () => {
      await asUser(server, {}, 'desktop', async (page) => {
        await openScreen(page, server, `#sales/${customerSale}`);
        assert.equal(await page.locator('main h1').textContent(), `Sale ${customerSale}`);
        assert.deepEqual(await rowsOf(page), [
          ['Croissant', '3', '€2.10', '€0.00', '€0.44', '€6.74'],
          ['Cappuccino', '2', '€3.20', '€0.64', '€0.40', '€6.16'],
        ]);
        const facts = await page.locator('main .sale-facts').innerText();
        for (const part of ['Account', 'Ada Lovelace', '12 Harbour Lane', 'ada@example.org']) {
          assert.ok(facts.includes(part), `${part} in ${facts}`);
        }
        const text = await page.locator('main').innerText();
        assert.doesNotMatch(text, /\[object|\b(null|undefined|NaN|true|false)\b/);
        assert.match(await page.locator('main .sale-totals').innerText(), /Total\s+€12\.90/);
        assert.match(text, /Nothing of this sale has been refunded/);
      });
      await asUser(server, {}, 'phone', async (page) => {
        await openScreen(page, server, `#sales/${customerSale}`);
        await noSidewaysScroll(page, 'a sale on a phone');
        for (const name of ['Product', 'Quantity', 'Line total']) {
          for (const cell of await page.locator(`main td[data-label="${name}"]`).all()) {
            assert.ok(await cell.isVisible(), `${name} shown on a phone`);
          }
        }
      });
    });

    test('the list shows the picked days newest first, filters by payment type, marks refunds and finds a number', async () => {
      const cash = seeded(0, '09:40');
      const refund = await server.api('POST', `/api/v1/sales/${cash.number}/refunds`,
                                      JSON.stringify({ reason: 'spilt' }));
      assert.equal(refund.status, 201, refund.text);
      const refundNumber = refund.json().number;
      await asUser(server, kManager, 'desktop', async (page) => {
        await openScreen(page, server, '#sales');
        const rows = await rowsOf(page);
        const numbers = rows.map((cells) => Number(cells[0].replace(/\D/g, '')));
        const today = await getJson(server, `/api/v1/sales?from=${localDay(0)}&to=${localDay(0)}&limit=25`);
        assert.deepEqual(numbers, today.items.map((s) => s.number));
        assert.ok(numbers.indexOf(seeded(0, '11:30').number) < numbers.indexOf(seeded(0, '08:05').number));
        assert.ok(!numbers.includes(seeded(-1, '08:30').number), 'yesterday is not in today\'s list');
        const refundRow = rows[numbers.indexOf(refundNumber)];
        assert.equal(refundRow.at(-1), `Refund of sale ${cash.number}`);
        assert.equal(rows[numbers.indexOf(cash.number)].at(-1), '');

        await page.getByLabel('Payment type').selectOption('voucher');
        await page.locator('main table.cards tbody tr').first().waitFor();
        await page.waitForFunction(() => [...document.querySelectorAll('main td[data-label="Payment"]')]
          .every((cell) => cell.innerText.trim() === 'Voucher'));
        assert.deepEqual((await rowsOf(page)).map((cells) => cells[0]), [`Sale ${seeded(0, '11:30').number}`]);
        await audit(page, 'the sales paid by voucher');

        const old = seeded(-2, '09:00').number;
        await page.getByLabel('Sale number').fill(String(old));
        await page.getByLabel('Sale number').press('Enter');
        await page.locator('main h1', { hasText: `Sale ${old}` }).waitFor();
        assert.equal(new URL(page.url()).hash, `#sales/${old}`);

        await openScreen(page, server, '#sales');
        const seq = await messageSeq(page);
        await page.getByLabel('Sale number').fill('987654');
        await page.getByRole('button', { name: 'Open', exact: true }).click();
        assert.deepEqual(await nextMessage(page, seq), { kind: 'error', text: 'No sale has the number 987654.' });

        await openScreen(page, server, `#sales/${refundNumber}`);
        assert.equal(await page.locator('main h1').textContent(), `Refund ${refundNumber}`);
        assert.match(await page.locator('main .refund-of').innerText(), new RegExp(`part of sale ${cash.number}\\. Reason: spilt`));
        await page.locator('main .refund-of a').click();
        await page.locator('main h1', { hasText: `Sale ${cash.number}` }).waitFor();
        assert.match(await page.locator('main .sale-refunds').innerText(), new RegExp(`Refund ${refundNumber}.*Reason: spilt`));
      });
    });

    test('a manager refunds two lines with a reason and the stock goes back', async () => {
      const sale = seeded(0, '08:05');  // 2 Cappuccino, 2 Croissant
      const before = { cappuccino: await stockOf(server, '4000002'), croissant: await stockOf(server, '5000001') };
      await asUser(server, kManager, 'desktop', async (page) => {
        await openScreen(page, server, `#sales/${sale.number}`);
        const dialog = await openDialogBy(page, 'Refund…');
        await dialog.getByLabel('Cappuccino').fill('1');
        await dialog.getByLabel('Croissant').fill('3');
        await dialog.getByRole('button', { name: 'Refund', exact: true }).click();
        await dialog.locator('.dialog-error', { hasText: 'Croissant: at most 2 is left to refund.' }).waitFor();
        await dialog.getByLabel('Croissant').fill('2');
        await dialog.getByRole('button', { name: 'Refund', exact: true }).click();
        await dialog.locator('.dialog-error', { hasText: 'Say why the sale is refunded.' }).waitFor();
        await audit(page, 'the refund dialog with its error');
        assert.deepEqual((await getJson(server, `/api/v1/sales/${sale.number}`)).refunds, []);

        const seq = await messageSeq(page);
        await dialog.getByLabel('Reason').fill('Cold coffee, stale croissants');
        await dialog.getByRole('button', { name: 'Refund', exact: true }).click();
        const message = await nextMessage(page, seq);
        assert.equal(message.kind, 'ok');
        const stored = await getJson(server, `/api/v1/sales/${sale.number}`);
        assert.equal(stored.refunds.length, 1);
        const refund = await getJson(server, `/api/v1/sales/${stored.refunds[0]}`);
        assert.equal(refund.refundOf, sale.number);
        assert.equal(refund.reason, 'Cold coffee, stale croissants');
        assert.deepEqual(refund.lines.map((l) => [l.productId, l.quantity, l.refundsLine]),
                         [['4000002', -1, 0], ['5000001', -2, 1]]);
        assert.equal(await stockOf(server, '4000002'), before.cappuccino + 1);
        assert.equal(await stockOf(server, '5000001'), before.croissant + 2);
        assert.equal(message.text, `Refund ${refund.number} recorded: ${euros(-refund.total)} goes back. `
          + `Stock given back: Cappuccino +1 (now ${before.cappuccino + 1}), Croissant +2 (now ${before.croissant + 2}).`);

        // The sale now shows its refund and what is left; only the cappuccino is left to refund.
        await page.locator('main .sale-refunds').waitFor();
        await audit(page, 'a sale with a refund');
        assert.deepEqual((await rowsOf(page)).map((cells) => [cells[0], cells.at(-1)]),
                         [['Cappuccino', '1'], ['Croissant', '0']]);
        const again = await openDialogBy(page, 'Refund…');
        assert.equal(await again.getByLabel('Croissant').isDisabled(), true);
        await again.getByRole('button', { name: 'Cancel' }).click();
      });
    });

    test('each role sees the refund and delete buttons it may use', async () => {
      const sale = seeded(0, '10:15');
      const cases = [
        { who: kTill, refund: false, remove: false },
        { who: kManager, refund: true, remove: false },
        { who: {}, refund: true, remove: true },
      ];
      for (const c of cases) {
        await asUser(server, c.who, 'upright', async (page) => {
          const role = c.who.role ?? 'owner';
          await openScreen(page, server, `#sales/${sale.number}`);
          assert.equal(await page.locator('main h1').textContent(), `Sale ${sale.number}`, role);
          assert.equal(await page.getByRole('button', { name: 'Refund…' }).count(), c.refund ? 1 : 0, role);
          assert.equal(await page.getByRole('button', { name: 'Delete…' }).count(), c.remove ? 1 : 0, role);
          // Its lines were recorded without a subtotal: the price is worked back from the total.
          assert.deepEqual((await rowsOf(page))[0].slice(0, 3), ['Flat white', '1', '€3.36'], role);
        });
      }
      // A till's list is today's; another day's sale is not shown to it.
      await asUser(server, kTill, 'phone', async (page) => {
        await openScreen(page, server, '#sales');
        assert.match(await page.locator('main .screen-note').innerText(), /a till sees the sales of today only/);
        const numbers = (await rowsOf(page)).map((cells) => Number(cells[0].replace(/\D/g, '')));
        assert.ok(numbers.includes(sale.number));
        assert.ok(!numbers.includes(seeded(-1, '12:10').number));
        await openScreen(page, server, `#sales/${seeded(-1, '12:10').number}`);
        assert.match(await page.locator('main').innerText(), /A till sees the sales of today only/);
      });
    });

    test('the owner deletes only past a warning that the stock stays booked, with the refund offered', async () => {
      const sale = seeded(-1, '12:10');  // 2 Flat white
      const stock = await stockOf(server, '4000003');
      await asUser(server, {}, 'desktop', async (page) => {
        await openScreen(page, server, `#sales/${sale.number}`);
        let dialog = await openDialogBy(page, 'Delete…');
        const warning = await dialog.innerText();
        assert.match(warning, /the stock it booked stays booked/);
        assert.match(warning, /refund it instead: a refund gives the stock back/);
        await dialog.getByRole('button', { name: 'Refund instead' }).click();
        await page.locator('dialog[open] h2', { hasText: `Refund sale ${sale.number}` }).waitFor();
        await audit(page, 'the refund offered from the delete warning');
        await page.locator('dialog[open]').getByRole('button', { name: 'Cancel' }).click();
        assert.equal((await server.api('GET', `/api/v1/sales/${sale.number}`)).status, 200);

        dialog = await openDialogBy(page, 'Delete…');
        const seq = await messageSeq(page);
        await dialog.getByRole('button', { name: `Delete sale ${sale.number}` }).click();
        assert.deepEqual(await nextMessage(page, seq),
                         { kind: 'ok', text: `Sale ${sale.number} was deleted. Its stock stays booked.` });
        await page.locator('main h1', { hasText: 'Sales' }).waitFor();
      });
      assert.equal((await server.api('GET', `/api/v1/sales/${sale.number}`)).status, 404);
      assert.equal(await stockOf(server, '4000003'), stock);
    });

    test('a till records a sale: a barcode and Enter adds its product, the server gives the number, the stock is booked', async () => {
      const before = { croissant: await stockOf(server, '5000001'), roll: await stockOf(server, '5000002') };
      const highest = await highestNumber(server);
      await asUser(server, kTill, 'desktop', async (page) => {
        await openScreen(page, server, '#sales');
        const dialog = await openDialogBy(page, 'Record a sale');
        // A name found by typing is added with its button.
        await dialog.getByLabel('Find a product').fill('cinnamon');
        await dialog.getByRole('button', { name: /^Add Cinnamon roll/ }).click();
        await dialog.locator('table.record-lines tbody tr', { hasText: 'Cinnamon roll' }).waitFor();
        // A scanner types the digits and presses Enter: the product is added at once, and the
        // sale, which has a line already, is not sent.
        await dialog.getByLabel('Find a product').pressSequentially('5000001');
        await dialog.getByLabel('Find a product').press('Enter');
        await dialog.locator('table.record-lines tbody tr', { hasText: 'Croissant' }).waitFor();
        assert.equal(await dialog.getByLabel('Find a product').inputValue(), '');
        assert.equal(await page.locator('dialog[open]').count(), 1);
        assert.equal(await dialog.locator('.dialog-error').innerText(), '');
        assert.equal(await highestNumber(server), highest, 'Enter in the search box recorded nothing');
        await audit(page, 'the sale being recorded');
        await dialog.getByRole('textbox', { name: 'Croissant', exact: true }).fill('3');
        // Croissant: 6.30 less 0.95 (15 %), tax 0.37 (7 % of 5.35) = 5.72; the roll: 2.80 less
        // 0.42, tax 0.17 = 2.55.
        assert.equal(await dialog.locator('.record-totals').innerText(),
                     'Total €8.27, of which tax €0.54, after a discount of €1.37.');
        await dialog.getByLabel('Payment type').selectOption('card');
        const seq = await messageSeq(page);
        await dialog.getByRole('button', { name: 'Record the sale' }).click();
        const message = await nextMessage(page, seq);
        const number = Number(/^Sale (\d+) recorded: €8\.27\.$/.exec(message.text)?.[1]);
        assert.ok(number > highest, message.text);
        await page.locator('main h1', { hasText: `Sale ${number}` }).waitFor();

        const stored = await getJson(server, `/api/v1/sales/${number}`);
        assert.equal(stored.day, localDay(0));
        assert.equal(stored.checkoutType, 'card');
        assert.deepEqual([stored.total, stored.tax, stored.discount], [8.27, 0.54, 1.37]);
        assert.deepEqual(stored.lines.map((l) => [l.productId, l.quantity, l.subtotal, l.discount, l.tax, l.total, l.taxIdent]),
                         [['5000002', 1, 2.8, 0.42, 0.17, 2.55, '1'], ['5000001', 3, 6.3, 0.95, 0.37, 5.72, '1']]);
      });
      assert.equal(await stockOf(server, '5000001'), before.croissant - 3);
      assert.equal(await stockOf(server, '5000002'), before.roll - 1);
    });

    test('a sale the server refuses is shown in words; a picked date is stored', async () => {
      await asUser(server, kManager, 'phone', async (page) => {
        await openScreen(page, server, '#sales');
        const dialog = await openDialogBy(page, 'Record a sale');
        await noSidewaysScroll(page, 'recording a sale on a phone');
        await dialog.getByLabel('Find a product').fill('4000001');
        await dialog.getByLabel('Find a product').press('Enter');
        const quantity = dialog.getByRole('textbox', { name: 'Espresso', exact: true });
        await quantity.fill('2000000000');
        await dialog.getByRole('button', { name: 'Record the sale' }).click();
        await dialog.locator('.dialog-error', { hasText: /^The sale was not recorded: must be less than 1000000000 in magnitude \(total\)\.$/ }).waitFor();
        await audit(page, 'a refused sale');

        await quantity.fill('1');
        await dialog.getByLabel('Date and time').fill(`${localDay(-1)}T14:30`);
        const seq = await messageSeq(page);
        await dialog.getByRole('button', { name: 'Record the sale' }).click();
        const number = Number(/^Sale (\d+) recorded/.exec((await nextMessage(page, seq)).text)?.[1]);
        const stored = await getJson(server, `/api/v1/sales/${number}`);
        assert.equal(stored.date, `${localDay(-1)} 14:30:00`);
        assert.equal(stored.checkoutType, 'cash');
      });
    });

    test('on a phone and an upright tablet the list keeps number, time and total in view', async () => {
      for (const size of ['phone', 'upright']) {
        await asUser(server, kManager, size, async (page) => {
          await openScreen(page, server, '#sales');
          await noSidewaysScroll(page, `the sales at ${size}`);
          const width = kSizes[size].width;
          for (const name of ['Number', 'Date and time', 'Total']) {
            const cell = page.locator(`main td[data-label="${name}"]`).first();
            assert.ok(await cell.isVisible(), `${name} at ${size}`);
            const box = await cell.boundingBox();
            assert.ok(box.x >= 0 && box.x + box.width <= width, `${name} at ${size} lies within the window`);
          }
        });
      }
    });

    test('a day of more sales than a page is walked with Older and Newer', async () => {
      const day = localDay(-20);
      for (let i = 0; i < 30; i++) {
        const body = { date: `${day} 06:${String(i).padStart(2, '0')}`, checkoutType: 'cash', total: 2.4, tax: 0.16,
                       lines: [{ productId: '4000001', quantity: 1, total: 2.4, tax: 0.16 }] };
        assert.equal((await server.api('POST', '/api/v1/sales', JSON.stringify(body))).status, 201);
      }
      const all = (await getJson(server, `/api/v1/sales?from=${day}&to=${day}&limit=100`)).items.map((s) => `Sale ${s.number}`);
      assert.equal(all.length, 30);
      await asUser(server, kManager, 'desktop', async (page) => {
        await page.goto(`${server.origin}/office/#sales`);
        await page.locator('main h1', { hasText: 'Sales' }).waitFor();
        await pickDays(page, day);
        await page.locator('main table.cards').waitFor();
        const first = (await rowsOf(page)).map((cells) => cells[0]);
        assert.deepEqual(first, all.slice(0, 25));
        assert.equal(await page.getByRole('button', { name: 'Newer' }).isDisabled(), true);
        await page.getByRole('button', { name: 'Older' }).click();
        await page.locator('main .page-number', { hasText: 'Page 2' }).waitFor();
        assert.deepEqual((await rowsOf(page)).map((cells) => cells[0]), all.slice(25));
        assert.equal(await page.getByRole('button', { name: 'Older' }).isDisabled(), true);
        await audit(page, 'the second page of sales');
        await page.getByRole('button', { name: 'Newer' }).click();
        await page.locator('main .page-number', { hasText: 'Page 1' }).waitFor();
        assert.deepEqual((await rowsOf(page)).map((cells) => cells[0]), first);
      });
    });
  });
}

function euros(amount) {
  const text = `€${Math.abs(amount).toFixed(2)}`;
  return amount < 0 ? `−${text}` : text;
}

// Picks the single day `day` in the shell's range picker, as a shop owner would.
async function pickDays(page, day) {
  await page.locator('#range-kind').selectOption('custom');
  await page.locator('#range-from').fill(day);
  await page.locator('#range-to').fill(day);
  await page.locator('#range-to').press('Enter');
  await page.locator('main .screen-note', { hasText: dayWords(day) }).waitFor();
}

// "2026-11-28" as the shell names a day: "Sat, 28 Nov 2026".
function dayWords(day) {
  const [y, m, d] = day.split('-').map(Number);
  return new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' })
    .format(new Date(y, m - 1, d, 12));
}
