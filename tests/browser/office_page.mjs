// What the back office's tests do on its pages: load a screen, open a form, fill it, send it,
// read the message bar and a table's rows. Every screen and dialog opened here is audited with
// axe-core.

import { audit } from './browser.mjs';

// Loads the back office afresh on a screen, waits until the screen has loaded and audits it.
export async function open(page, server, screen) {
  await page.goto('about:blank');
  await page.goto(`${server.origin}/#${screen}`);
  seenMessages = 0;
  await settled(page);
  await audit(page, `the screen ${screen}`);
}

// Opens a form's dialog with a click on `button` and audits it.
export async function openForm(page, button) {
  await button.click();
  await page.locator('dialog[open] :is(input, select)').first().waitFor();
  await audit(page, `the dialog of ${await button.textContent()}`);
  return page.locator('dialog[open]');
}

export async function settled(page) {
  await page.locator('main h1').first().waitFor();
  await page.locator('main .loading').waitFor({ state: 'detached' });
}

// The message bar counts its messages; message() waits for one newer than the last action.
let seenMessages = 0;

export async function markMessages(page) {
  seenMessages = Number(await page.locator('#message').getAttribute('data-seq') ?? 0);
}

export async function message(page) {
  await page.waitForFunction((seen) => Number(document.getElementById('message').dataset.seq ?? 0) > seen, seenMessages);
  const bar = page.locator('#message');
  return { kind: await bar.getAttribute('class'), text: await bar.locator('.message-text').textContent() };
}

// The cells' texts of a table's body, row by row.
export async function rows(page, tableLabel) {
  return page.locator(`table[aria-label="${tableLabel}"] tbody tr`).evaluateAll(
    (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent.trim())));
}

export async function clickAndConfirm(page, locator) {
  await markMessages(page);
  page.once('dialog', (d) => d.accept());
  await locator.click();
}

// Fills a form field of the open dialog by its label.
export async function fill(page, label, value) {
  const input = page.locator('dialog[open]').getByLabel(label, { exact: true });
  const tag = await input.evaluate((e) => e.tagName);
  if (tag === 'SELECT') await input.selectOption({ label: value });
  else await input.fill(value);
}

export async function submitDialog(page) {
  await markMessages(page);
  await page.locator('dialog[open] button[type=submit]').click();
}
