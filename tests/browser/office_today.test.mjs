// The Today screen of the back office: the picked day's takings, sales and average sale beside
// the same weekday a week earlier, best sellers and takings per payment type over the picked
// range, cash for the drawer, and the products below zero or running low, as the owner would
// read them. On SQLite and on PostgreSQL; the layout at three sizes.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  addUser, audit, engineSkip, kEngines, kSizes, localDay, noSidewaysScroll, openOfficeBrowser,
  openScreen, seedShop, settled, signIn, startOffice,
} from './office_session.mjs';

const euro = (cents) => `€${(Math.abs(cents) / 100).toLocaleString('en-GB', { minimumFractionDigits: 2 })}`;
const signed = (cents) => (cents === 0 ? `±${euro(0)}` : `${cents > 0 ? '+' : '−'}${euro(cents)}`);

// The figures of the seeded sales over [from, to]: per product (quantity, revenue in cents) and
// per payment type (sales, cents).
function expected(shop, from, to) {
  const products = {};
  const types = {};
  for (const sale of shop.sales.filter((s) => s.day >= from && s.day <= to)) {
    types[sale.checkoutType] ??= { sales: 0, cents: 0 };
    types[sale.checkoutType].sales += 1;
    types[sale.checkoutType].cents += sale.totalCents;
    for (const line of sale.lines) {
      products[line.productId] ??= { id: line.productId, qty: 0, cents: 0 };
      products[line.productId].qty += line.quantity;
      products[line.productId].cents += line.total;
    }
  }
  const title = (id) => shop.products.find((p) => p.id === id).title;
  const rank = (key) => Object.values(products).sort((a, b) => b[key] - a[key] || (a.id < b.id ? -1 : 1)).slice(0, 5)
    .map((p) => [title(p.id), String(p.qty), euro(p.cents)]);
  const capital = (t) => t.charAt(0).toUpperCase() + t.slice(1);
  const payments = Object.keys(types).sort().map((t) => [capital(t), String(types[t].sales), euro(types[t].cents)]);
  return { byRevenue: rank('cents'), byQuantity: rank('qty'), payments };
}

async function figure(page, label) {
  const box = page.locator('.figure', { has: page.locator('.figure-label', { hasText: new RegExp(`^${label}$`) }) });
  return { value: (await box.locator('.figure-value').textContent()).trim(), note: (await box.locator('.figure-note').allTextContents()).join(' ') };
}

// A table's rows, each cell's text without the card's label.
async function rows(page, label, cells = 3) {
  return page.locator(`table[aria-label="${label}"] tbody tr`).evaluateAll(
    (trs, n) => trs.map((tr) => [...tr.cells].slice(0, n).map((td) => td.textContent.trim())), cells);
}

async function expectDay(page, shop, day) {
  const now = shop.days[day] ?? { sales: 0, cents: 0 };
  const before = shop.days[localDay(-7, new Date(`${day}T12:00:00`))] ?? { sales: 0, cents: 0 };
  const takings = await figure(page, 'Takings');
  assert.equal(takings.value, euro(now.cents), `takings of ${day}`);
  assert.equal(takings.note, `A week earlier ${euro(before.cents)}, ${signed(now.cents - before.cents)}`);
  const sales = await figure(page, 'Sales');
  assert.equal(sales.value, String(now.sales));
  const countChange = now.sales - before.sales;
  assert.equal(sales.note, `A week earlier ${before.sales}, ${countChange === 0 ? '±0' : (countChange > 0 ? `+${countChange}` : `−${-countChange}`)}`);
  const average = await figure(page, 'Average sale');
  assert.equal(average.value, now.sales ? euro(Math.round(now.cents / now.sales)) : '–');
}

for (const engine of kEngines) {
  describe(`The Today screen on ${engine}`, { skip: engineSkip(engine) }, () => {
    let server;
    let shop;
    before(async () => {
      server = await startOffice({ engine });
      shop = await seedShop(server);
      await addUser(server, { name: 'tina', role: 'till', password: 'tina-at-the-till' });
    });
    after(async () => server?.remove());

    test('the owner reads today\'s takings beside a week earlier, the best sellers, payments and stock', async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.desktop });
      try {
        const { page } = browser;
        await signIn(page, server);
        await openScreen(page, server, '#today');
        const today = localDay(0);
        assert.equal(await page.locator('main h1').textContent(), 'Today');
        await expectDay(page, shop, today);
        // Today: four sales (€26.10) beside two a week earlier (€12.50).
        assert.equal((await figure(page, 'Takings')).value, '€26.10');
        assert.equal((await figure(page, 'Cash expected in the drawer')).value, '€2.40');
        const wanted = expected(shop, today, today);
        assert.deepEqual(await rows(page, 'Best sellers by revenue'), wanted.byRevenue);
        assert.deepEqual(await rows(page, 'Best sellers by quantity'), wanted.byQuantity);
        assert.deepEqual(await rows(page, 'Takings by payment type'), wanted.payments);
        assert.deepEqual(await rows(page, 'Products below zero', 3), [['Sparkling water', 'Cold drinks', '-2']]);
        assert.deepEqual(await rows(page, 'Products running low', 3), [['Banana bread', 'Bakery', '1']]);
        // A product's link opens it on the Products screen.
        assert.equal(await page.locator('table[aria-label="Products running low"] a').getAttribute('href'), '#products/5000003');

        // Yesterday beside the day a week before it.
        await page.getByLabel('Dates', { exact: true }).selectOption({ label: 'Yesterday' });
        await settled(page, 'today');
        await audit(page, 'Today for yesterday');
        assert.equal(await page.locator('main h1').textContent(), await page.evaluate((d) => new Intl.DateTimeFormat('en-GB', {
          weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' }).format(new Date(`${d}T12:00:00`)), localDay(-1)));
        await expectDay(page, shop, localDay(-1));
        assert.deepEqual(await rows(page, 'Takings by payment type'), expected(shop, localDay(-1), localDay(-1)).payments);

        // Two weeks: the figures for the last day, best sellers and payments over all of it.
        await page.getByLabel('Dates', { exact: true }).selectOption({ label: 'Custom range' });
        await page.getByLabel('From', { exact: true }).fill(localDay(-14));
        await page.getByLabel('To', { exact: true }).fill(localDay(-1));
        await page.getByRole('button', { name: 'Show' }).click();
        await settled(page, 'today');
        await expectDay(page, shop, localDay(-1));
        const fortnight = expected(shop, localDay(-14), localDay(-1));
        assert.deepEqual(await rows(page, 'Best sellers by revenue'), fortnight.byRevenue);
        assert.deepEqual(await rows(page, 'Best sellers by quantity'), fortnight.byQuantity);
        assert.deepEqual(await rows(page, 'Takings by payment type'), fortnight.payments);
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });

    test('a till user sees the stock to see to, and no takings', async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.phone });
      try {
        const { page } = browser;
        await signIn(page, server, { user: 'tina', password: 'tina-at-the-till' });
        await openScreen(page, server, '#today');
        assert.equal(await page.locator('.figure').count(), 0);
        assert.match(await page.locator('main').innerText(), /takings are shown to managers and the owner/);
        assert.deepEqual(await rows(page, 'Products below zero', 1), [['Sparkling water']]);
        assert.equal(await page.locator('#message').isVisible(), false);
        await noSidewaysScroll(page, 'Today of a till user on a phone');
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });

    test('Today at a phone\'s, an upright tablet\'s and a desktop\'s size', { skip: engine !== 'sqlite' && 'the layout is checked on SQLite' }, async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.phone });
      try {
        const { page } = browser;
        await signIn(page, server);
        for (const [size, viewport] of Object.entries(kSizes)) {
          await page.setViewportSize(viewport);
          await openScreen(page, server, '#today');
          await noSidewaysScroll(page, `Today (${size})`);
          // The figures that matter are inside the window, not behind a scroll.
          const outside = await page.locator('.figure-value, table[aria-label] td').evaluateAll(
            (cells) => cells.filter((c) => c.getBoundingClientRect().right > window.innerWidth + 0.5).length);
          assert.equal(outside, 0, `cells beyond the window's edge (${size})`);
        }
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });
  });
}
