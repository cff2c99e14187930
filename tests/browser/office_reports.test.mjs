// The Reports screen of the back office, on SQLite and on PostgreSQL: the figures of three
// stored days as the shop owner reads them, compared with what the server lists of the sales
// stored; the CSV files; the end of a day with a refund; printing one report alone; phone and
// upright tablet; a till user kept out. Every screen and state is audited with axe-core.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import {
  addUser, audit, engineSkip, kEngines, kSizes, noSidewaysScroll, openOfficeBrowser, openScreen,
  settled, signIn, startOffice,
} from './office_session.mjs';
import {
  amountText, kDays, kRefundReason, micros, seedReportDays, storedSales, takingsPerDay,
} from './office_reports_shop.mjs';

const [kFirst, kMiddle, kLast] = kDays;
const kTill = { name: 'tina', role: 'till', password: 'tina-at-the-till' };

// The cells' texts of a table's body, row by row.
function rows(page, label) {
  return page.locator(`table[aria-label="${label}"] tbody tr`).evaluateAll(
    (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent.trim())));
}

// An amount as the screen writes it ("€1,234.50", "−€3.50"), in cents; it must show the currency.
function cents(text) {
  const match = /^([−-]?)€(\d{1,3}(?:,\d{3})*)\.(\d{2})$/.exec(text);
  assert.ok(match, `an amount with its currency: ${JSON.stringify(text)}`);
  const value = Number(match[2].replace(/,/g, '')) * 100 + Number(match[3]);
  return match[1] ? -value : value;
}

// Micro-units rounded to cents, half away from zero, as the screen shows amounts.
function toCents(value) {
  return Math.sign(value) * Math.round(Math.abs(value) / 1e4);
}

const sum = (values) => values.reduce((a, b) => a + b, 0);

// Picks a custom range in the shell's picker and waits for the screen to show it.
async function pickRange(page, from, to) {
  await page.getByLabel('Dates').selectOption('custom');
  await settled(page, 'reports');
  await page.getByLabel('From', { exact: true }).fill(from);
  await page.getByLabel('To', { exact: true }).fill(to);
  await page.getByRole('button', { name: 'Show' }).click();
  await page.locator(`#report-end-of-day input[name="day"][value="${to}"]`).waitFor();
  await settled(page, 'reports');
}

// A report's section; its buttons are found by their names inside it.
function report(page, id) {
  return page.locator(`#report-${id}`);
}

async function choose(page, id, label, value) {
  await report(page, id).getByLabel(label, { exact: true }).selectOption(value);
  await report(page, id).locator('.loading').waitFor({ state: 'detached' });
}

async function download(page, id) {
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    report(page, id).getByRole('button', { name: 'Download CSV' }).click(),
  ]);
  const text = fs.readFileSync(await file.path(), 'utf8');
  return { name: file.suggestedFilename(), lines: text.split('\r\n').filter((line) => line !== '') };
}

for (const engine of kEngines) {
  describe(`The Reports screen on ${engine}`, { skip: engineSkip(engine) }, () => {
    let server;
    let seeded;
    let sales;       // the sales of the three days as the server lists them
    let lines;       // their lines, from each sale as the server gives it
    let browser;
    let page;

    before(async () => {
      server = await startOffice({ engine });
      seeded = await seedReportDays(server);
      await addUser(server, kTill);
      sales = await storedSales(server, kFirst, kLast);
      lines = [];
      for (const sale of sales) {
        const answer = await server.api('GET', `/api/v1/sales/${sale.number}`);
        assert.equal(answer.status, 200, answer.text);
        lines.push(...answer.json().lines.map((line) => ({ ...line, day: sale.day })));
      }
      browser = await openOfficeBrowser({ viewport: kSizes.desktop });
      page = browser.page;
      await signIn(page, server);
      await openScreen(page, server, '#reports');
      await pickRange(page, kFirst, kLast);
      await audit(page, 'the reports of three days');
    });
    after(async () => {
      await browser?.close();
      await server?.remove();
    });

    test('the takings per day, week and month and per payment type are the sales stored', async () => {
      const days = takingsPerDay(sales);
      assert.deepEqual(Object.keys(days).sort(), kDays);
      const total = { sales: sales.length, gross: sum(sales.map((s) => micros(s.total))), tax: sum(sales.map((s) => micros(s.tax))) };
      const expected = (figures) => [figures.sales, toCents(figures.gross), toCents(figures.tax),
        toCents(figures.gross - figures.tax), toCents(figures.gross / figures.sales)];
      const shown = (row) => [Number(row[1]), ...row.slice(2).map(cents)];

      const perDay = await rows(page, 'Takings per day');
      assert.deepEqual(perDay.map((row) => row[0]), ['Mon, 10 Mar 2025', 'Tue, 11 Mar 2025', 'Wed, 12 Mar 2025', 'Total']);
      kDays.forEach((day, i) => assert.deepEqual(shown(perDay[i]), expected(days[day]), day));
      assert.deepEqual(shown(perDay[3]), expected(total));
      assert.equal(perDay[3][2], '€45.78');  // what the seeded sales add up to, refund included

      await choose(page, 'takings', 'Takings per', 'week');
      await audit(page, 'the takings per week');
      const perWeek = await rows(page, 'Takings per week');
      assert.deepEqual(perWeek.map((row) => row[0]), ['Week 11, 2025 (Mon, 10 Mar 2025 to Sun, 16 Mar 2025)', 'Total']);
      assert.deepEqual(shown(perWeek[0]), expected(total));
      // Another range keeps the choice: the first two days, per week.
      await pickRange(page, kFirst, kMiddle);
      const twoDays = await rows(page, 'Takings per week');
      assert.deepEqual(shown(twoDays[0]), expected({
        sales: days[kFirst].sales + days[kMiddle].sales,
        gross: days[kFirst].gross + days[kMiddle].gross,
        tax: days[kFirst].tax + days[kMiddle].tax,
      }));
      await pickRange(page, kFirst, kLast);
      await choose(page, 'takings', 'Takings per', 'month');
      const perMonth = await rows(page, 'Takings per month');
      assert.deepEqual(perMonth.map((row) => row[0]), ['March 2025', 'Total']);
      assert.deepEqual(shown(perMonth[0]), expected(total));
      await choose(page, 'takings', 'Takings per', 'day');

      const types = {};
      for (const sale of sales) {
        const type = types[sale.checkoutType] ??= { sales: 0, gross: 0, tax: 0 };
        type.sales += 1;
        type.gross += micros(sale.total);
        type.tax += micros(sale.tax);
      }
      const perType = await rows(page, 'Takings per payment type');
      assert.deepEqual(perType.map((row) => row[0]), ['Card', 'Cash', 'Voucher', 'Total']);
      ['card', 'cash', 'voucher', null].forEach((type, i) => {
        const figures = type ? types[type] : total;
        assert.deepEqual([Number(perType[i][1]), ...perType[i].slice(2).map(cents)],
          expected(figures).slice(0, 4), type ?? 'total');
      });
    });

    test('tax per rate is named as the shop names its taxes and sums to the gross', async () => {
      const taxRows = await rows(page, 'Tax per rate');
      assert.deepEqual(taxRows.map((row) => row[0]), ['Reduced 7 %', 'Standard 19 %', 'Total']);
      for (const [name, net, tax, gross] of taxRows) {
        assert.equal(cents(net) + cents(tax), cents(gross), name);
      }
      const gross = taxRows.map((row) => cents(row[3]));
      assert.equal(sum(gross.slice(0, -1)), gross.at(-1));
      assert.equal(gross.at(-1), toCents(sum(sales.map((s) => micros(s.total)))));
      for (const [ident, row] of [['71', taxRows[0]], ['72', taxRows[1]]]) {
        const ofRate = lines.filter((line) => line.taxIdent === ident);
        assert.equal(cents(row[3]), toCents(sum(ofRate.map((line) => micros(line.total)))), ident);
        assert.equal(cents(row[2]), toCents(sum(ofRate.map((line) => micros(line.tax)))), ident);
      }
    });

    test('best sellers per product and category, by quantity and by revenue', async () => {
      const per = (key) => {
        const groups = {};
        for (const line of lines) {
          const group = groups[key(line)] ??= { qty: 0, revenue: 0 };
          group.qty += micros(line.quantity);
          group.revenue += micros(line.total);
        }
        return groups;
      };
      const products = per((line) => line.productId);
      const byQuantity = await rows(page, 'Best selling products by quantity sold');
      assert.deepEqual(byQuantity.map((row) => row.slice(0, 3)), [
        ['1', 'Cheesecake', String(products['rep-cheesecake'].qty / 1e6)],
        ['2', 'Filter coffee', String(products['rep-filter'].qty / 1e6)],
      ]);
      assert.deepEqual(byQuantity.map((row) => cents(row[3])),
        [toCents(products['rep-cheesecake'].revenue), toCents(products['rep-filter'].revenue)]);

      await choose(page, 'best-sellers', 'Best selling', 'category');
      await choose(page, 'best-sellers', 'Ranked by', 'revenue');
      await audit(page, 'the best selling categories');
      const categories = await rows(page, 'Best selling categories by takings');
      assert.deepEqual(categories.map((row) => [row[1], cents(row[2])]), [
        ['Cakes', toCents(products['rep-cheesecake'].revenue)],
        ['Drinks › Hot', toCents(products['rep-filter'].revenue)],
      ]);
      await choose(page, 'best-sellers', 'Best selling', 'product');
      await choose(page, 'best-sellers', 'Ranked by', 'quantity');
    });

    test('the end of a day shows its refund and the cash that should be in the drawer', async () => {
      const eod = report(page, 'end-of-day');
      assert.equal(await eod.getByLabel('Day', { exact: true }).inputValue(), kLast, 'the range\'s last day by default');
      const cashOf = (day) => toCents(sum(sales.filter((s) => s.day === day && s.checkoutType === 'cash').map((s) => micros(s.total))));

      const refunds = await rows(page, 'The day’s refunds');
      assert.deepEqual(refunds[0], [`Sale ${seeded.refund}`, `Sale ${seeded.refunded}`, 'Cash', '−€3.50', '−€0.23', kRefundReason]);
      assert.equal(refunds.at(-1)[0], 'Total');
      const drawer = eod.locator('.report-expected .figure-value');
      assert.equal(cents(await drawer.textContent()), cashOf(kLast));
      assert.equal(await drawer.textContent(), '€7.00');  // €10.50 in cash less the €3.50 refunded
      const perType = await rows(page, 'The day per payment type');
      assert.deepEqual(perType.map((row) => row.slice(0, 3)), [['Cash', '2', '€7.00'], ['Voucher', '1', '€18.76'], ['Total', '3', '€25.76']]);

      await eod.getByLabel('Day', { exact: true }).fill(kMiddle);
      await eod.locator('.loading').waitFor({ state: 'detached' });
      await eod.getByText('No refunds on this day.').waitFor();
      await audit(page, 'the end of a day without refunds');
      assert.equal(cents(await drawer.textContent()), cashOf(kMiddle));
      await eod.getByLabel('Day', { exact: true }).fill(kLast);
      await eod.getByRole('table', { name: 'The day’s refunds' }).waitFor();
    });

    test('each report downloads as the CSV the server writes, named after the report and its days', async () => {
      const days = takingsPerDay(sales);
      const takings = await download(page, 'takings');
      assert.equal(takings.name, `takings-${kFirst}-${kLast}.csv`);
      assert.equal(takings.lines[0], 'period,first,last,sales,gross,tax,net,average');
      assert.deepEqual(takings.lines.slice(1).map((line) => line.split(',').slice(0, 6)),
        kDays.map((day) => [day, day, day, String(days[day].sales), amountText(days[day].gross), amountText(days[day].tax)]));
      // The same figures as on the screen.
      const onScreen = await rows(page, 'Takings per day');
      takings.lines.slice(1).forEach((line, i) => {
        const gross = line.split(',')[4];
        assert.equal(toCents(micros(gross)), cents(onScreen[i][2]), line);
      });

      const endOfDay = await download(page, 'end-of-day');
      assert.equal(endOfDay.name, `end-of-day-${kLast}.csv`);
      assert.equal(endOfDay.lines[0], 'line,checkoutType,number,refundOf,sales,gross,tax,net,reason');
      assert.ok(endOfDay.lines.includes(`refund,cash,${seeded.refund},${seeded.refunded},1,-3.5,-0.23,-3.27,${kRefundReason}`), endOfDay.lines.join('\n'));
      assert.ok(endOfDay.lines.includes('cash expected,cash,,,,7,,,'), endOfDay.lines.join('\n'));

      for (const [id, name, header] of [
        ['payment-types', `payment-types-${kFirst}-${kLast}.csv`, 'checkoutType,sales,gross,tax,net'],
        ['best-sellers', `best-sellers-products-by-quantity-${kFirst}-${kLast}.csv`, 'productId,title,known,lines,qty,revenue'],
        ['taxes', `tax-per-rate-${kFirst}-${kLast}.csv`, 'taxIdent,name,percentage,lines,net,tax,gross'],
      ]) {
        const file = await download(page, id);
        assert.equal(file.name, name);
        assert.equal(file.lines[0], header, id);
        assert.ok(file.lines.length > 1, `${id} has figures`);
      }
    });

    test('"Print" puts that report alone on paper, in black on white', async () => {
      await page.evaluate(() => {
        window.printed = [];
        window.print = () => window.printed.push(document.querySelector('.report.print-this')?.id);
      });
      await report(page, 'taxes').getByRole('button', { name: 'Print' }).click();
      assert.deepEqual(await page.evaluate(() => window.printed), ['report-taxes']);
      await page.emulateMedia({ media: 'print' });
      try {
        for (const id of ['takings', 'payment-types', 'best-sellers', 'end-of-day']) {
          assert.equal(await report(page, id).isVisible(), false, `${id} is not printed`);
        }
        assert.equal(await report(page, 'taxes').getByRole('table', { name: 'Tax per rate' }).isVisible(), true);
        assert.equal(await page.locator('#nav').isVisible(), false);
        assert.equal(await report(page, 'taxes').getByRole('button', { name: 'Print' }).isVisible(), false);
        const colours = await report(page, 'taxes').locator('h2, th, td').evaluateAll((cells) => [...new Set(cells.map((cell) => {
          const style = getComputedStyle(cell);
          return `${style.color} on ${style.backgroundColor === 'rgba(0, 0, 0, 0)' ? 'none' : style.backgroundColor}`;
        }))]);
        assert.deepEqual(colours.filter((c) => c !== 'rgb(0, 0, 0) on rgb(255, 255, 255)' && c !== 'rgb(0, 0, 0) on none'), []);
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');
      } finally {
        await page.emulateMedia({ media: 'screen' });
      }
      await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
      assert.equal(await page.locator('.report.print-this').count(), 0);
      assert.equal(await report(page, 'takings').isVisible(), true);
    });

    test('on a phone and a tablet held upright the figures that matter need no sideways scroll', async () => {
      try {
        for (const size of ['phone', 'upright']) {
          await page.setViewportSize(kSizes[size]);
          await openScreen(page, server, '#reports');
          await noSidewaysScroll(page, `the reports on a ${size}`);
          const width = kSizes[size].width;
          for (const [label, columns] of [
            ['Takings per day', ['Takings', 'Sales', 'Average sale']],
            ['Tax per rate', ['Tax rate', 'Tax', 'Gross']],
            ['The day’s refunds', ['Amount', 'Reason']],
          ]) {
            for (const column of columns) {
              const cell = page.locator(`table[aria-label="${label}"] tbody tr`).first().locator(`td[data-label="${column}"]`);
              const box = await cell.boundingBox();
              assert.ok(box && box.x >= 0 && box.x + box.width <= width, `${label}: ${column} within ${width} px on a ${size}`);
            }
          }
          if (size === 'phone') {
            // Cards: each figure labelled with its heading.
            assert.equal(await page.locator('table[aria-label="Takings per day"] tbody tr').first()
              .evaluate((tr) => getComputedStyle(tr).display), 'block');
            const label = await page.locator('table[aria-label="Takings per day"] td[data-label="Takings"]').first()
              .evaluate((td) => getComputedStyle(td, '::before').content);
            assert.equal(label, '"Takings"');
          }
        }
      } finally {
        await page.setViewportSize(kSizes.desktop);
      }
    });

    test('a till user has no Reports and the reports answer 403', async () => {
      const routes = [`takings?from=${kFirst}&to=${kLast}`, `payment-types?from=${kFirst}&to=${kLast}`,
        `best-sellers?from=${kFirst}&to=${kLast}`, `taxes?from=${kFirst}&to=${kLast}`, `end-of-day?day=${kLast}`];
      assert.ok((await page.locator('#nav a').allTextContents()).includes('Reports'), 'the owner has Reports');
      // The same browser, signed out and in again as the till user, on a phone.
      await page.setViewportSize(kSizes.phone);
      await page.getByRole('button', { name: 'Sign out' }).click();
      await settled(page, 'sign-in');
      await signIn(page, server, { user: kTill.name, password: kTill.password });
      assert.ok(!(await page.locator('#nav a').allTextContents()).includes('Reports'));
      await openScreen(page, server, '#reports');
      await page.getByText('This screen needs the role manager').waitFor();
      assert.equal(await page.locator('.report').count(), 0);
      // The till user's own session asks the server anyway.
      const statuses = await page.evaluate((paths) => Promise.all(paths.map(async (path) => (await fetch(
        `/api/v1/reports/${path}`, { headers: { 'X-Possum-Request': '1', Accept: 'text/csv' } })).status)), routes);
      assert.deepEqual(statuses, routes.map(() => 403));
      const basic = await server.api('GET', `/api/v1/reports/${routes[0]}`, undefined, { user: kTill.name, password: kTill.password });
      assert.equal(basic.status, 403);
      for (const route of routes) assert.equal((await server.api('GET', `/api/v1/reports/${route}`)).status, 200, route);
    });
  });
}
