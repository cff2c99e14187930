// The back office's shell at /office/: its pages load without credentials and show no shop data
// before signing in; signing in and out; the navigation follows the role; the date-range
// picker; every screen at a phone's, an upright tablet's and a desktop's size without a
// sideways scroll, audited with axe-core. On SQLite and on PostgreSQL.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  addUser, audit, engineSkip, kEngines, kPassword, kSizes, kUser, localDay, noSidewaysScroll,
  openOfficeBrowser, openScreen, openSignIn, seedShop, settled, signIn, startOffice,
} from './office_session.mjs';

async function navTitles(page) {
  return page.locator('#nav a').allTextContents();
}

// The status the API answers the page's own call (with the office's field, as api.js sends it).
async function apiStatusInPage(page, path) {
  return page.evaluate(async (p) => (await fetch(p, { credentials: 'same-origin', headers: { 'X-Possum-Request': '1' } })).status, path);
}

for (const engine of kEngines) {
  describe(`The back office's shell on ${engine}`, { skip: engineSkip(engine) }, () => {
    let server;
    let shop;
    before(async () => {
      server = await startOffice({ engine });
      shop = await seedShop(server);
      await addUser(server, { name: 'tina', role: 'till', password: 'tina-at-the-till' });
      await addUser(server, { name: 'mark', role: 'manager', password: 'mark-manages' });
    });
    after(async () => server?.remove());

    test('/office/ answers without credentials, / still wants them', async () => {
      const office = await fetch(`${server.origin}/office/`);
      assert.equal(office.status, 200);
      assert.match(office.headers.get('Content-Type'), /^text\/html/);
      assert.match(await office.text(), /<main id="screen">/);
      const bare = await fetch(`${server.origin}/office`, { redirect: 'manual' });
      assert.equal(bare.status, 301);
      assert.equal(bare.headers.get('Location'), '/office/');
      for (const closed of ['/', '/index.html', '/api/v1/sales', '/office/../index.html']) {
        const answer = await fetch(`${server.origin}${closed}`);
        assert.equal(answer.status, 401, closed);
      }
      assert.equal((await server.api('GET', '/')).status, 200);
    });

    test('the sign-in page shows no data and refuses a wrong password', async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.phone });
      try {
        const { page } = browser;
        const asked = [];
        page.on('request', (request) => asked.push(new URL(request.url()).pathname));
        await openSignIn(page, server);
        await audit(page, 'the sign-in page');
        await noSidewaysScroll(page, 'the sign-in page on a phone');
        assert.equal(await page.locator('h1').textContent(), 'Sign in');
        assert.equal(await page.locator('#nav').isVisible(), false);
        assert.equal(await page.locator('#range').isVisible(), false);
        const text = await page.locator('body').innerText();
        for (const product of shop.products) assert.ok(!text.includes(product.title), `${product.title} on the sign-in page`);
        // Only the page's own files and the question who is signed in.
        const apiCalls = asked.filter((p) => p.startsWith('/api/'));
        assert.deepEqual([...new Set(apiCalls)], ['/api/v1/session']);
        assert.ok(asked.every((p) => p.startsWith('/office/') || p === '/api/v1/session'), asked.join(' '));

        await page.getByLabel('User name').fill('tina');
        await page.getByLabel('Password').fill('not-her-password');
        await page.getByRole('button', { name: 'Sign in' }).click();
        await page.locator('#sign-in-error', { hasText: 'Wrong user name or password.' }).waitFor();
        assert.equal(await page.getByLabel('Password').inputValue(), '');
        assert.equal(await page.locator('#nav').isVisible(), false);
        await audit(page, 'the sign-in page with its error');
        assert.equal(await apiStatusInPage(page, '/api/v1/products'), 401);
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });

    test('signing in shows the screens of the role; signing out ends the session', async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.desktop });
      try {
        const { page } = browser;
        await signIn(page, server, { user: 'tina', password: 'tina-at-the-till' });
        assert.equal(await page.locator('#user-name').textContent(), 'tina (till)');
        assert.deepEqual(await navTitles(page), ['Today', 'Sales', 'Products', 'Rates']);
        assert.equal(await page.locator('#nav a[aria-current="page"]').textContent(), 'Today');
        // A screen of a higher role, asked for by its address, says so and shows nothing of it.
        await openScreen(page, server, '#people');
        assert.match(await page.locator('main .view').innerText(), /needs the role owner/);
        await openScreen(page, server, '#journal');
        assert.match(await page.locator('main .view').innerText(), /needs the role owner/);
        assert.equal(await apiStatusInPage(page, '/api/v1/products'), 200);

        await page.getByRole('button', { name: 'Sign out' }).click();
        await settled(page, 'sign-in');
        assert.equal(await page.locator('h1').textContent(), 'Sign in');
        assert.equal(await page.locator('#nav').isVisible(), false);
        assert.equal(await apiStatusInPage(page, '/api/v1/products'), 401);
        assert.equal(await apiStatusInPage(page, '/api/v1/session'), 401);
        await page.reload();
        await settled(page, 'sign-in');

        await signIn(page, server, { user: 'mark', password: 'mark-manages' });
        assert.deepEqual(await navTitles(page), ['Today', 'Sales', 'Products', 'Rates', 'Reports']);
        await page.getByRole('button', { name: 'Sign out' }).click();
        await settled(page, 'sign-in');
        await signIn(page, server, { user: kUser, password: kPassword });
        assert.deepEqual(await navTitles(page), ['Today', 'Sales', 'Products', 'Rates', 'Reports', 'People', 'Journal']);
        assert.equal(await page.locator('#user-name').textContent(), `${kUser} (owner)`);
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });

    test('a session that ends on the server brings the sign-in page back', async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.desktop });
      try {
        const { page } = browser;
        await signIn(page, server, { user: 'tina', password: 'tina-at-the-till' });
        // A new password ends her sessions; the next screen's call answers 401.
        const changed = await server.api('PATCH', '/api/v1/users/tina', JSON.stringify({ password: 'tina-new-password' }));
        assert.equal(changed.status, 200, changed.text);
        await page.goto(`${server.origin}/office/#rates`);  // its first call may meet the 401 already
        await page.evaluate(() => import('/office/js/api.js').then((m) => m.api.get('products')).catch(() => {}));
        await page.locator('#sign-in').waitFor();
        await page.locator('#sign-in-error').waitFor();
        assert.equal(await page.locator('#nav').isVisible(), false);
        // Signing in again goes on to the screen that was asked for.
        await signIn(page, server, { user: 'tina', password: 'tina-new-password' });
        assert.equal(await page.locator('main .view').getAttribute('data-screen'), 'rates');
        await addUserBack(server);
      } finally {
        await browser.close();
      }
    });

    test('the date range: today, yesterday, this week from Monday, this month, a custom range; a reload keeps it', async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.phone });
      try {
        const { page } = browser;
        await signIn(page, server);
        const text = () => page.locator('#range-text').textContent();
        const today = localDay(0);
        const dayName = (day) => new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' })
          .format(new Date(`${day}T12:00:00`));
        assert.equal(await text(), `Today: ${dayName(today)}`);
        await page.getByLabel('Dates', { exact: true }).selectOption({ label: 'Yesterday' });
        await settled(page, 'today');
        assert.equal(await text(), `Yesterday: ${dayName(localDay(-1))}`);
        await page.getByLabel('Dates', { exact: true }).selectOption({ label: 'This week' });
        await settled(page, 'today');
        const weekday = (new Date(`${today}T12:00:00`).getDay() + 6) % 7;
        const monday = localDay(-weekday);
        assert.equal(await text(), monday === today ? `This week: ${dayName(today)}` : `This week: ${dayName(monday)} to ${dayName(today)}`);
        await page.getByLabel('Dates', { exact: true }).selectOption({ label: 'This month' });
        const first = `${today.slice(0, 8)}01`;
        assert.equal(await text(), first === today ? `This month: ${dayName(today)}` : `This month: ${dayName(first)} to ${dayName(today)}`);
        await page.getByLabel('Dates', { exact: true }).selectOption({ label: 'Custom range' });
        await page.getByLabel('From', { exact: true }).fill(localDay(-14));
        await page.getByLabel('To', { exact: true }).fill(localDay(-7));
        await page.getByRole('button', { name: 'Show' }).click();
        await settled(page, 'today');
        assert.equal(await text(), `${dayName(localDay(-14))} to ${dayName(localDay(-7))}`);
        await audit(page, 'the custom date range');
        await noSidewaysScroll(page, 'the custom date range on a phone');
        await page.reload();
        await settled(page, 'today');
        assert.equal(await text(), `${dayName(localDay(-14))} to ${dayName(localDay(-7))}`);
        assert.equal(await page.getByLabel('From', { exact: true }).inputValue(), localDay(-14));
        // The screens without dates have no picker.
        await openScreen(page, server, '#people');
        assert.equal(await page.locator('#range').isVisible(), false);
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });

    // The layout is the same whatever the engine: the sizes once, on SQLite.
    test('every screen at a phone\'s, an upright tablet\'s and a desktop\'s size', { skip: engine !== 'sqlite' && 'the layout is checked on SQLite' }, async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.phone });
      try {
        const { page } = browser;
        for (const [size, viewport] of Object.entries(kSizes)) {
          await page.setViewportSize(viewport);
          await openSignIn(page, server);
          await noSidewaysScroll(page, `the sign-in page (${size})`);
        }
        await signIn(page, server);
        const ids = await page.locator('#nav a').evaluateAll((links) => links.map((a) => a.dataset.screen));
        assert.equal(ids.length, 7);
        for (const [size, viewport] of Object.entries(kSizes)) {
          await page.setViewportSize(viewport);
          for (const id of ids) {
            await openScreen(page, server, `#${id}`);
            assert.equal(await page.locator('main .view h1').count(), 1, `#${id} has one h1`);
            await noSidewaysScroll(page, `#${id} (${size})`);
          }
        }
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });
  });
}

// tina's password back to the one the other tests sign in with.
async function addUserBack(server) {
  const answer = await server.api('PATCH', '/api/v1/users/tina', JSON.stringify({ password: 'tina-at-the-till' }));
  assert.equal(answer.status, 200, answer.text);
}

// The shop's day, in a time zone whose date differs from the browser's now: a till far from the
// server (or a server on UTC) still shows the shop's today.
describe("The back office's today in the shop's time zone", () => {
  const dayIn = (zone, now = new Date()) =>
    new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(now);
  // UTC+14 and UTC-11: at any hour one of them is on another day than the machine's UTC.
  const zone = ['Pacific/Kiritimati', 'Pacific/Pago_Pago'].find((z) => dayIn(z) !== localDay(0));
  let server;
  before(async () => {
    server = await startOffice({ timeZone: zone });
  });
  after(async () => server?.remove());

  test('the range picker and the session name the shop\'s day and zone', async () => {
    const browser = await openOfficeBrowser({ viewport: kSizes.desktop });
    try {
      const { page } = browser;
      await signIn(page, server);
      const shopDay = dayIn(zone);
      assert.notEqual(shopDay, localDay(0));
      const dayName = new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' })
        .format(new Date(`${shopDay}T12:00:00`));
      assert.equal(await page.locator('#range-text').textContent(), `Today: ${dayName}`);
      assert.equal(await page.locator('#user-name').getAttribute('title'), `The shop's time zone: ${zone}`);
      assert.deepEqual(browser.pageErrors, []);
    } finally {
      await browser.close();
    }
  });
});
