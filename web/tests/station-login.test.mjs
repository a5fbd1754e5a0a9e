// A Polish station that asks for the operator's login, worked through the
// page: before the first sign-in and after signing out nothing but the
// station's refusal answers the page, and the page still speaks Polish.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { FAILED_LOAD, launchBrowser, openPage, sleep } from './harness.mjs';
import { startKissAir, startStation } from './real-station.mjs';

let air;
let station;
let env;

before(async () => {
  air = await startKissAir();
  station = await startStation({ callsign: 'SP2LOG', airPort: air.port, conf: ['language=pl'], web: ['auth_enabled=true'] });
  env = { browser: await launchBrowser() };
});

after(async () => {
  await env?.browser.close().catch(() => {});
  await station?.stop();
  await air?.close();
});

// The page as the operator sees it while the sign-in dialog is open.
async function expectPolishSignIn(page) {
  await page.waitForFunction(() => document.getElementById('token-dialog').open);
  await page.waitForFunction(() => document.documentElement.lang === 'pl');
  // Polls that keep being refused change nothing.
  await sleep(2000);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'pl');
  assert.equal(await page.textContent('#token-title'), 'Zaloguj się');
  assert.equal(await page.textContent('#token-dialog .dialog-lead'), 'Ta stacja wymaga zalogowania operatora.');
  assert.equal(await page.textContent('#token-dialog label.field span'), 'Nazwa użytkownika');
  assert.equal(await page.textContent('#nav [data-view="settings"]').then((t) => t.trim()), 'Ustawienia');
  assert.equal(await page.textContent('#server-state'), 'Łączenie z panelem…');
}

test('the first sign-in, the forced account change and signing out stay in the station\'s Polish', async () => {
  const opened = await openPage(env, null, { url: station.link, allowedConsole: [FAILED_LOAD] });
  const { page } = opened;
  await expectPolishSignIn(page);

  await page.fill('#login-username', 'admin');
  await page.fill('#login-password', station.initialPassword());
  await page.click('#login-submit');
  await page.waitForFunction(() => document.getElementById('account-dialog').open);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'pl');
  await page.fill('#account-username', 'operator');
  await page.fill('#account-password', 'a long new password');
  await page.click('#account-submit');
  // Signed in, the page reloads and reads the language from the configuration.
  await page.waitForFunction(() => document.getElementById('brand-callsign').textContent === 'SP2LOG', null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'pl');

  await page.click('#open-account');
  await page.click('#account-logout');
  await expectPolishSignIn(page);
  await opened.finish();
});
