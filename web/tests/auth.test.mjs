// The login flow: 401 opens the login dialog, a forced change or a 403 with
// "changeRequired" opens the account dialog in its required mode.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, FAILED_LOAD, FakeStation, openPage, setup, sleep } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const isOpen = (page, id) => page.$eval('#' + id, (d) => d.open);

async function expectRequiredAccountDialog(page) {
  await page.waitForFunction(() => document.getElementById('account-dialog').open);
  assert.ok(await page.$eval('#account-dialog', (d) => d.classList.contains('required')));
  assert.ok(await page.isHidden('#account-cancel'));
  assert.ok(await page.isHidden('#account-dialog .dialog-close'));
  // Escape does nothing in the required mode, also when pressed again.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await sleep(100);
  assert.ok(await isOpen(page, 'account-dialog'));
}

test('401 opens the login dialog once; a forced change leads to the required account dialog', async () => {
  let loggedIn = false;
  const station = new FakeStation({
    routes: {
      state: (call) => (loggedIn ? station.defaults(call) : answer.json({ error: 'Operator login required' }, 401)),
      'web/details': (call) => (loggedIn ? station.defaults(call) : answer.json({ error: 'Operator login required' }, 401)),
      'auth/login': () => { loggedIn = true; return answer.json({ forceChange: true }); },
    },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.getElementById('token-dialog').open);
  await station.waitFor('state', 3);
  assert.equal(await page.$$eval('dialog[open]', (d) => d.map((x) => x.id)).then((ids) => ids.join()), 'token-dialog');

  await page.fill('#login-username', '  admin  ');
  await page.fill('#login-password', 'initial password');
  await page.click('#login-submit');
  await expectRequiredAccountDialog(page);
  assert.ok(!(await isOpen(page, 'token-dialog')));
  const login = station.calls.find((c) => c.command === 'auth/login');
  assert.equal(login.body, 'username=admin&password=initial+password');
  assert.equal(login.headers['x-station-request'], '1');
  assert.equal(login.headers['content-type'], 'application/x-www-form-urlencoded');
  assert.equal(login.headers.authorization, undefined);
  await finish();
});

test('a failed login is shown in the dialog as text', async () => {
  const station = new FakeStation({
    routes: {
      state: () => answer.json({ error: 'Operator login required' }, 401),
      'web/details': () => answer.json({ error: 'Operator login required' }, 401),
      'auth/login': () => answer.json({ error: 'Invalid <login>' }, 401),
    },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.getElementById('token-dialog').open);
  await page.fill('#login-username', 'admin');
  await page.fill('#login-password', 'wrong');
  await page.click('#login-submit');
  await page.waitForSelector('#login-error:not([hidden])');
  assert.equal(await page.textContent('#login-error'), 'Invalid <login>');
  assert.ok(await isOpen(page, 'token-dialog'));
  await finish();
});

test('403 with changeRequired opens the account dialog in its required mode', async () => {
  const station = new FakeStation({
    routes: { state: () => answer.json({ changeRequired: true }, 403) },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await expectRequiredAccountDialog(page);
  assert.ok(!(await isOpen(page, 'token-dialog')));
  // The account form posts the trimmed user name and the password.
  let saved = '';
  station.routes['auth/account'] = (call) => { saved = call.body; return answer.json({ error: 'Invalid username or password (12–1024 bytes required)' }, 400); };
  await page.fill('#account-username', ' op ');
  await page.fill('#account-password', 'short');
  await page.$eval('#account-password', (n) => n.removeAttribute('minlength'));
  await page.click('#account-submit');
  await page.waitForSelector('#account-error:not([hidden])');
  assert.equal(saved, 'username=op&password=short');
  assert.equal(await page.textContent('#account-error'), 'Invalid username or password (12–1024 bytes required)');
  assert.ok(await isOpen(page, 'account-dialog'));
  await finish();
});

test('the account dialog opened by the operator can be cancelled', async () => {
  const station = new FakeStation();
  const { page, finish } = await openPage(env, station);
  await page.click('#open-account');
  await page.waitForFunction(() => document.getElementById('account-dialog').open);
  assert.ok(await page.isVisible('#account-cancel'));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('account-dialog').open);
  await finish();
});

test('logging out ends the login session and keeps the token; without the token the page says where to open it', async () => {
  const token = 'b'.repeat(64);
  let loggedIn = true;
  const station = new FakeStation({
    routes: {
      state: (call) => (loggedIn ? station.defaults(call) : answer.json({ error: 'Operator login required' }, 401)),
      'auth/logout': () => { loggedIn = false; return answer.json({ ok: true }); },
    },
  });
  const { page, finish } = await openPage(env, station, { hash: '#token=' + token, allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#open-account');
  await page.click('#account-logout');
  await station.waitFor('auth/logout', 1);
  // The reloaded page still holds the token and asks for the login again.
  await page.waitForFunction(() => document.getElementById('token-dialog').open);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('station-token')), token);
  assert.equal(station.calls.at(-1).headers.authorization, 'Bearer ' + token);
  await finish();

  // A page opened without the token link gets the station's refusal.
  for (const [language, text] of [['en', /^This page needs the station's access key\. Open it from the desktop window or from its link/],
    ['pl', /^Ta strona potrzebuje klucza dostępu stacji\. Otwórz ją z okna aplikacji desktopowej albo z jej odnośnika/]]) {
    const refused = new FakeStation({
      language,
      routes: {
        state: () => answer.text('Private Terminal host required', 403),
        'web/details': () => answer.text('Private Terminal host required', 403),
      },
    });
    const opened = await openPage(env, refused, { allowedConsole: [FAILED_LOAD] });
    await opened.page.waitForFunction((lang) => document.documentElement.lang === lang, language);
    await opened.page.waitForSelector('#access-note:not([hidden])');
    assert.match(await opened.page.textContent('#access-note'), text);
    assert.equal(await opened.page.textContent('#server-state'), language === 'en' ? 'Connecting to panel…' : 'Łączenie z panelem…');
    await opened.finish();
  }
});
