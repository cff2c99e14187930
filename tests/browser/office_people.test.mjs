// The owner's screens of the back office: People (adding a user, changing a role, a new
// password, disabling and enabling) and the Journal (newest first, in a shop's words, a page at
// a time), each checked against what the server stored. Every screen and dialog is audited.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  addUser, audit, engineSkip, kEngines, kSizes, messageSeq, nextMessage, noSidewaysScroll,
  openOfficeBrowser, openScreen, seedShop, settled, signIn, startOffice,
} from './office_session.mjs';

async function rows(page, label, cells) {
  return page.locator(`table[aria-label="${label}"] tbody tr`).evaluateAll(
    (trs, n) => trs.map((tr) => [...tr.cells].slice(0, n).map((td) => td.textContent.trim())), cells);
}

async function openDialog(page, button, what) {
  await button.click();
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  await audit(page, what);
  return dialog;
}

// Submits the open dialog and waits for the screen to show the message that follows.
async function submit(page, dialog) {
  const seq = await messageSeq(page);
  await dialog.locator('button[type=submit]').click();
  const said = await nextMessage(page, seq);
  await settled(page, 'people');
  return said;
}

async function user(server, name) {
  return (await server.api('GET', `/api/v1/users/${name}`)).json();
}

async function signInStatus(server, name, password) {
  const answer = await fetch(`${server.origin}/api/v1/session`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Possum-Request': '1' },
    body: JSON.stringify({ name, password }),
  });
  return answer.status;
}

for (const engine of kEngines) {
  describe(`People and the journal on ${engine}`, { skip: engineSkip(engine) }, () => {
    let server;
    before(async () => {
      server = await startOffice({ engine });
      await seedShop(server);
      await addUser(server, { name: 'tina', role: 'till', password: 'tina-at-the-till' });
    });
    after(async () => server?.remove());

    test('the owner adds a user, changes the role and the password, disables and enables', async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.phone });
      try {
        const { page } = browser;
        await signIn(page, server);
        await openScreen(page, server, '#people');
        assert.deepEqual(await rows(page, 'Users', 3), [['tina', 'Till', 'Yes']]);
        await noSidewaysScroll(page, 'People on a phone');

        let dialog = await openDialog(page, page.getByRole('button', { name: 'Add a user' }), 'the dialog Add a user');
        await dialog.getByLabel('Name', { exact: true }).fill('sam');
        await dialog.getByLabel('Role').selectOption('manager');
        await dialog.getByLabel('Password').fill('short');
        await dialog.locator('button[type=submit]').click();
        await dialog.locator('.field-error', { hasText: 'A password has at least 8 characters.' }).waitFor();
        assert.equal(await dialog.getByLabel('Password').getAttribute('aria-invalid'), 'true');
        await audit(page, 'Add a user with a refused password');
        assert.equal((await server.api('GET', '/api/v1/users/sam')).status, 404);
        await dialog.getByLabel('Password').fill('sam-manages-well');
        assert.deepEqual(await submit(page, dialog), { kind: 'ok', text: 'sam was added as manager.' });
        assert.deepEqual(await rows(page, 'Users', 3), [['sam', 'Manager', 'Yes'], ['tina', 'Till', 'Yes']]);
        assert.deepEqual(await user(server, 'sam'), { name: 'sam', role: 'manager', disabled: false });
        assert.equal(await signInStatus(server, 'sam', 'sam-manages-well'), 200);

        // A name that is taken: the server's refusal, in the dialog, which stays open.
        dialog = await openDialog(page, page.getByRole('button', { name: 'Add a user' }), 'the dialog Add a user again');
        await dialog.getByLabel('Name', { exact: true }).fill('tina');
        await dialog.getByLabel('Password').fill('another-password');
        await dialog.locator('button[type=submit]').click();
        await dialog.locator('.dialog-error:not(:empty)').waitFor();
        await audit(page, 'Add a user with a taken name');
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });
        assert.deepEqual(await user(server, 'tina'), { name: 'tina', role: 'till', disabled: false });

        dialog = await openDialog(page, page.getByRole('button', { name: 'Change role of sam' }), 'the dialog of sam\'s role');
        await dialog.getByLabel('Role').selectOption('till');
        assert.deepEqual(await submit(page, dialog), { kind: 'ok', text: 'sam is now till.' });
        assert.equal((await user(server, 'sam')).role, 'till');

        dialog = await openDialog(page, page.getByRole('button', { name: 'New password for sam' }), 'the dialog of sam\'s password');
        await dialog.getByLabel('New password').fill('sam-sells-coffee');
        assert.deepEqual(await submit(page, dialog), { kind: 'ok', text: 'sam has a new password.' });
        assert.equal(await signInStatus(server, 'sam', 'sam-manages-well'), 401);
        assert.equal(await signInStatus(server, 'sam', 'sam-sells-coffee'), 200);

        dialog = await openDialog(page, page.getByRole('button', { name: 'Disable sam' }), 'the question before disabling sam');
        assert.match(await dialog.textContent(), /can no longer sign in/);
        assert.deepEqual(await submit(page, dialog), { kind: 'ok', text: 'sam is disabled.' });
        assert.deepEqual(await rows(page, 'Users', 3), [['sam', 'Till', 'No: disabled'], ['tina', 'Till', 'Yes']]);
        assert.equal((await user(server, 'sam')).disabled, true);
        assert.equal(await signInStatus(server, 'sam', 'sam-sells-coffee'), 401);
        await audit(page, 'People with a disabled user');

        const seq = await messageSeq(page);
        await page.getByRole('button', { name: 'Enable sam' }).click();
        assert.deepEqual(await nextMessage(page, seq), { kind: 'ok', text: 'sam can sign in again.' });
        await settled(page, 'people');
        assert.equal((await user(server, 'sam')).disabled, false);
        assert.equal(await signInStatus(server, 'sam', 'sam-sells-coffee'), 200);
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });

    test('the journal: newest first, in a shop\'s words, a page at a time', async () => {
      // More changes than a page holds.
      for (const name of ['una', 'vic', 'wes']) await addUser(server, { name, role: 'till', password: `${name}-at-the-till` });
      const first = (await server.api('GET', '/api/v1/journal?limit=25')).json();
      const second = (await server.api('GET', `/api/v1/journal?limit=25&after=${encodeURIComponent(first.next)}`)).json();
      assert.ok(first.next && second.items.length > 0, 'two pages of entries');

      const browser = await openOfficeBrowser({ viewport: kSizes.desktop });
      try {
        const { page } = browser;
        await signIn(page, server);
        await openScreen(page, server, '#journal');
        const numbers = () => page.locator('table[aria-label="Journal entries, newest first"] tbody tr')
          .evaluateAll((trs) => trs.map((tr) => Number(tr.dataset.id)));
        assert.deepEqual(await numbers(), first.items.map((e) => e.number));
        const shown = await rows(page, 'Journal entries, newest first', 3);
        assert.deepEqual(shown[0].slice(1), ['admin (owner)', 'User added']);
        // The seeded sales, recorded through the API, in a shop's words.
        const sale = first.items.findIndex((e) => e.route === 'POST /api/v1/sales');
        assert.ok(sale >= 0);
        assert.equal(shown[sale][2], 'Sale recorded');
        assert.match(await page.locator('tbody tr').nth(sale).locator('td').nth(3).textContent(), new RegExp(`^stored sale: number ${first.items[sale].change.stored.invoice.id}, date \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d, paid by \\w+, total \\d+\\.\\d+`));
        assert.equal(await page.getByRole('button', { name: 'Newer' }).isDisabled(), true);

        await page.locator('tbody tr').first().locator('summary').click();
        await audit(page, 'the journal with an entry opened');
        assert.match(await page.locator('tbody tr').first().locator('pre').textContent(), /"name": "wes"/);

        await page.getByRole('button', { name: 'Older' }).click();
        await settled(page, 'journal');
        await page.locator('.pager', { hasText: 'Page 2' }).waitFor();
        assert.deepEqual(await numbers(), second.items.map((e) => e.number));
        await audit(page, 'the journal\'s second page');
        await page.getByRole('button', { name: 'Newer' }).click();
        await page.locator('.pager', { hasText: 'Page 1' }).waitFor();
        assert.deepEqual(await numbers(), first.items.map((e) => e.number));
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });

    test('People and the journal at a phone\'s, an upright tablet\'s and a desktop\'s size', { skip: engine !== 'sqlite' && 'the layout is checked on SQLite' }, async () => {
      const browser = await openOfficeBrowser({ viewport: kSizes.phone });
      try {
        const { page } = browser;
        await signIn(page, server);
        for (const [size, viewport] of Object.entries(kSizes)) {
          await page.setViewportSize(viewport);
          for (const screen of ['#people', '#journal']) {
            await openScreen(page, server, screen);
            await noSidewaysScroll(page, `${screen} (${size})`);
            const outside = await page.locator('table[aria-label] td').evaluateAll(
              (cells) => cells.filter((c) => c.getBoundingClientRect().right > window.innerWidth + 0.5).length);
            assert.equal(outside, 0, `${screen}: cells beyond the window's edge (${size})`);
          }
        }
        assert.deepEqual(browser.pageErrors, []);
      } finally {
        await browser.close();
      }
    });
  });
}
