// An uploaded page cannot act as the person who opens it: signed in to the back office by the
// session cookie, the owner opens an HTML upload whose script would add a user with the
// owner's rights. Served as the shop serves uploads, the script never runs; served as any
// other page of the shop's origin, the same script would have done it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { kPassword, kUser, startPossum } from './possum_server.mjs';

// Marks that it started, then adds an owner named after the page's path, and says how that went.
const kEvilPage = `<!doctype html><title>upload</title><script>
document.title = 'started';
const name = 'mallory' + location.pathname.replace(/[^a-z]/g, '');
fetch('/api/v1/users', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json', 'X-Possum-Request': '1' },
  body: JSON.stringify({ name, password: 'taken-over', role: 'owner' }),
}).then((answer) => { document.title = 'ran ' + answer.status; },
        (error) => { document.title = 'failed ' + error; });
</script>`;

async function userNames(server) {
  return (await server.api('GET', '/api/v1/users')).json().items.map((user) => user.name);
}

describe('Uploads', () => {
  let server, browser;
  before(async () => {
    server = await startPossum();
    // No Basic credentials: the browser is signed in by its session alone.
    browser = await openBrowser({ user: 'nobody', password: 'none' });
  });
  after(async () => {
    await browser.close();
    await server.remove();
  });

  test('an uploaded page runs no script on the shop\'s origin, even for a signed-in owner', async () => {
    const { page, context } = browser;
    await page.goto(`${server.origin}/home`);
    const signedIn = await page.evaluate(async ([name, password]) => {
      const answer = await fetch('/api/v1/session', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Possum-Request': '1' },
        body: JSON.stringify({ name, password }),
      });
      return answer.status;
    }, [kUser, kPassword]);
    assert.equal(signedIn, 200);
    const [cookie] = (await context.cookies()).filter((c) => c.name === 'possum_session');
    assert.ok(cookie, 'the session cookie is set');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');

    // The same page as any page of the origin: its script acts with the session.
    await page.route(`${server.origin}/control.html`,
                     (route) => route.fulfill({ status: 200, contentType: 'text/html', body: kEvilPage }));
    await page.goto(`${server.origin}/control.html`);
    await page.waitForFunction(() => document.title.startsWith('ran'));
    assert.equal(await page.title(), 'ran 201');
    assert.ok((await userNames(server)).includes('mallorycontrolhtml'));

    // Uploaded, it is served sandboxed: the script does not even start.
    assert.equal((await server.api('POST', '/upload/evil.html', kEvilPage)).status, 200);
    const answer = await page.goto(`${server.origin}/upload/evil.html`);
    assert.equal(answer.status(), 200);
    await page.waitForLoadState('load');
    assert.equal(await page.title(), 'upload');
    assert.ok(!(await userNames(server)).includes('malloryuploadevilhtml'));
    assert.equal(answer.headers()['content-security-policy'], 'sandbox');
    assert.equal(answer.headers()['x-content-type-options'], 'nosniff');
  });
});
