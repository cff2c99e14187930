// Every list of the back office on a phone, a tablet held upright and a desktop: no figure
// behind a sideways scroll or under another cell, each value labelled when the rows are cards,
// and pages that end where their content does.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { audit, kSizes, openBrowser } from './browser.mjs';
import { open, openForm } from './office_page.mjs';
import { startPossum } from './possum_server.mjs';

// For every data cell of the table's first rows: whether it lies inside the window's width, whether its
// middle can be hit (nothing covers it), whether its text fits, and the label shown beside it.
async function cellsAsSeen(page, tableLabel) {
  return page.locator(`table[aria-label="${tableLabel}"]`).evaluate(async (table) => {
    const headers = [...table.tHead.rows[0].cells].map((th) => th.textContent);
    const seen = [];
    for (const row of [...table.tBodies[0].rows].slice(0, 6)) {
      for (const [i, cell] of [...row.cells].entries()) {
        if (cell.classList.contains('row-actions')) continue;
        // Scrolled to it up or down only: a table that scrolls sideways keeps its position.
        window.scrollTo(0, cell.getBoundingClientRect().top + window.scrollY - window.innerHeight / 2);
        const box = cell.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        const label = getComputedStyle(cell, '::before').content;
        seen.push({
          where: `${row.dataset.id} ${headers[i]}`,
          inside: box.left >= 0 && box.right <= window.innerWidth + 0.5,
          uncovered: hit !== null && cell.contains(hit),
          fits: cell.scrollWidth <= cell.clientWidth + 1,
          label: label === 'none' || label === 'normal' ? null : JSON.parse(label),
          header: headers[i],
        });
      }
    }
    window.scrollTo(0, 0);
    return seen;
  });
}

const kLists = [
  { screen: 'stock', table: 'Products', figures: ['Price', 'In stock'] },
  { screen: 'sales', table: 'Sales, newest first', figures: ['Total'] },
  { screen: 'rates', table: 'Taxes', figures: ['Rate'] },
];

describe('Lists and pages at a phone\'s, a tablet\'s and a desktop\'s size', () => {
  let server;
  before(async () => {
    server = await startPossum();
    const products = [
      { id: '4006381333931', title: 'Pencil with a long name', description: 'HB, with eraser, in a box of twelve for the office',
        price: 12.99, stockqty: 1250.5, category: '/Office/Writing' },
    ];
    assert.equal((await server.api('POST', '/stock', JSON.stringify({ products }))).status, 200);
    // A month of sales, four a day.
    const invoices = Array.from({ length: 120 }, (_, i) => ({
      id: i + 1, date: `2026-11-${String(1 + Math.floor(i / 4)).padStart(2, '0')} 1${i % 4}:00`,
      checkoutType: ['cash', 'card', 'voucher'][i % 3], total: 10 + i, tax: 1.5, discount: 0.5, costPrice: 4,
      givenCash: 200, returnedCash: 190 - i, table: `T${i % 9}`,
      customer: { name: `Guest ${i}`, address: `${i} Long Street`, email: `guest${i}@example.com` },
    }));
    assert.equal((await server.api('POST', '/invoice', JSON.stringify({ invoices }))).text, 'true');
  });
  after(async () => {
    await server.remove();
  });

  for (const [size, viewport] of Object.entries(kSizes)) {
    test(`${size} ${viewport.width}x${viewport.height}: every value of the lists in view, none covered, labelled on cards`, async () => {
      const browser = await openBrowser({ viewport });
      const cards = viewport.width <= 900;
      try {
        for (const list of kLists) {
          await open(browser.page, server, list.screen);
          const overflow = await browser.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${list.screen} is ${overflow}px wider than the screen`);
          const cells = await cellsAsSeen(browser.page, list.table);
          for (const figure of list.figures) assert.ok(cells.some((c) => c.header === figure), `${list.table}: ${figure}`);
          const where = (failing) => failing.map((c) => c.where).join(', ');
          assert.equal(where(cells.filter((c) => !c.inside)), '', `${list.screen}: outside the screen, behind a sideways scroll`);
          assert.equal(where(cells.filter((c) => !c.uncovered)), '', `${list.screen}: covered by another cell`);
          assert.equal(where(cells.filter((c) => !c.fits)), '', `${list.screen}: cut short`);
          for (const cell of cells) assert.equal(cell.label, cards ? cell.header : null, `${list.screen}: ${cell.where}'s label`);
        }
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });

    test(`${size} ${viewport.width}x${viewport.height}: the Overview ends where its charts end`, async () => {
      const browser = await openBrowser({ viewport });
      try {
        await open(browser.page, server, 'overview');
        const { page } = browser;
        assert.equal(await page.locator('#chart-day-count g.bar').count(), 30);
        const beyond = await page.evaluate(() => {
          const end = document.querySelector('main').getBoundingClientRect().bottom + window.scrollY;
          return document.documentElement.scrollHeight - Math.max(Math.ceil(end), window.innerHeight);
        });
        assert.ok(beyond <= 0, `the page scrolls ${beyond}px past its end`);
        // The figures stay readable without the drawing, as a table for screen readers.
        const hidden = await page.locator('#chart-day-total table tr').evaluateAll((trs) => trs.length);
        assert.equal(hidden, 30);
      } finally {
        await browser.close();
      }
    });
  }

  test('the form for a sale fits a phone, its lines one under the other', async () => {
    const browser = await openBrowser({ viewport: kSizes.phone });
    try {
      const { page } = browser;
      await open(page, server, 'sales');
      const dialog = await openForm(page, page.getByRole('button', { name: 'Record a sale' }));
      await dialog.getByRole('button', { name: 'Add a line' }).click();
      await audit(page, 'the dialog Record a sale with two lines on a phone');
      const sideways = await dialog.evaluate((d) => d.scrollWidth - d.clientWidth);
      assert.ok(sideways <= 0, `the form scrolls ${sideways}px sideways`);
      for (const label of ['Product of line 2', 'Quantity of line 2', 'Comment on line 2']) {
        const box = await dialog.getByLabel(label).boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= kSizes.phone.width, `${label} is outside the screen`);
      }
      await page.keyboard.press('Escape');
    } finally {
      await browser.close();
    }
  });
});
