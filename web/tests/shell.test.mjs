// The page's frame in a real browser: served by the real HTTP server (with
// its content security policy), talking to a fake station.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, baseSnapshot, FAILED_LOAD, FakeStation, openPage, setup, sleep } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });


test('loads in English with the station online, every view frame reachable', async () => {
  const station = new FakeStation({ language: 'en' });
  const { page, finish } = await openPage(env, station);
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.waitForFunction(() => document.getElementById('server-state').textContent === 'Panel connected');
  assert.equal(await page.title(), 'XRN Terminal');
  assert.equal(await page.textContent('#brand-callsign'), 'SP5XRN');
  assert.equal(await page.textContent('[data-build-version]'), '0.1.7');
  assert.equal(await page.textContent('#page-heading'), 'Communications center');
  assert.ok(await page.isHidden('#setup-note'));

  const labels = await page.$$eval('#nav .nav-item', (items) => items.map((b) => [b.dataset.view, b.querySelector('.nav-label').textContent]));
  assert.deepEqual(labels, [
    ['terminal', 'Terminal'], ['heard', 'MHeard'], ['monitor', 'Monitor'], ['mail', 'MailBox'], ['files', 'YAPP files'],
    ['interfaces', 'TNC interfaces'], ['settings', 'Settings'], ['diagnostics', 'Diagnostics'],
  ]);
  for (const [key, heading] of [['heard', 'Radio activity'], ['monitor', 'Frame monitor'], ['mail', 'Station messages'],
    ['files', 'YAPP files'], ['interfaces', 'TNC interfaces'], ['settings', 'Your station, your rules'],
    ['diagnostics', 'Station diagnostics'], ['terminal', 'Communications center']]) {
    await page.click(`#nav [data-view="${key}"]`);
    await page.waitForFunction((k) => !document.getElementById('view-' + k).hidden, key);
    assert.equal(await page.textContent('#page-heading'), heading, key);
    assert.equal(await page.textContent('#page-name'), await page.textContent(`#nav [data-view="${key}"] .nav-label`));
    assert.equal(await page.$$eval('.view:not([hidden])', (views) => views.length), 1);
  }
  // Built-in Polish texts outside the data regions are all turned into English.
  const leftovers = await page.evaluate(() => {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (/[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]/.test(node.nodeValue) && !node.parentElement.closest('[data-xrn-dynamic]')) found.push(node.nodeValue.trim());
    }
    return found;
  });
  assert.deepEqual(leftovers, []);
  // The heartbeat went out at start, as a POST without fields.
  const beat = station.calls.find((c) => c.command === 'presence/heartbeat');
  assert.equal(beat.method, 'POST');
  assert.equal(beat.body, '');
  await finish();
});

test('loads in Polish and switches nothing to English', async () => {
  const station = new FakeStation({
    language: 'pl',
    snapshot: baseSnapshot({ callsign: '' }),
    // The settings take a moment to load, as a real station's do.
    routes: { 'config/details': async () => { if (station.count('config/details') > 1) await sleep(300); return answer.json({ language: 'pl' }); } },
  });
  const { page, finish } = await openPage(env, station);
  await page.waitForFunction(() => document.documentElement.lang === 'pl' && document.getElementById('server-state').textContent === 'Panel połączony');
  assert.equal(await page.textContent('#page-heading'), 'Centrum łączności');
  assert.equal(await page.textContent('#nav [data-view="files"] .nav-label'), 'Pliki YAPP');
  assert.equal(await page.textContent('#nav [data-view="settings"] .nav-label'), 'Ustawienia');
  assert.equal(await page.textContent('#brand-callsign'), '—');
  // Every view reads Polish, also where the catalog has no text of its own.
  const english = /Communications center|Radio activity|Frame monitor|Station messages|YAPP files|TNC interfaces|Settings|Diagnostics|Status and connection details|Stations heard|Files received/;
  for (const key of ['heard', 'monitor', 'mail', 'files', 'interfaces', 'diagnostics', 'terminal']) {
    await page.click(`#nav [data-view="${key}"]`);
    await page.waitForFunction((k) => !document.getElementById('view-' + k).hidden, key);
    const head = await page.textContent('.page-head') + await page.textContent('#nav');
    assert.doesNotMatch(head, english, key);
  }
  assert.equal(await page.$eval('#nav [data-view="interfaces"]', (b) => b.title), 'Interfejsy TNC');
  // Without a callsign the setup note leads to the settings, and the
  // callsign field gets the focus once the form has loaded.
  await page.click('#setup-note');
  await page.waitForFunction(() => !document.getElementById('view-settings').hidden);
  assert.equal(await page.textContent('#page-heading'), 'Twoja stacja, Twoje zasady');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'settings-callsign', null, { timeout: 5000 });
  await finish();
});

test('requests carry the marker, the form type and the bearer token from the address', async () => {
  const token = 'a'.repeat(64);
  const station = new FakeStation();
  const { page, finish } = await openPage(env, station, { hash: '#token=' + token });
  await station.waitFor('web/details', 1);
  const state = station.calls.find((c) => c.command === 'state');
  const details = station.calls.find((c) => c.command === 'web/details');
  assert.equal(state.method, 'GET');
  assert.equal(state.headers['x-station-request'], '1');
  assert.equal(state.headers.authorization, 'Bearer ' + token);
  assert.equal(details.method, 'POST');
  assert.equal(details.headers['x-station-request'], '1');
  assert.equal(details.headers['content-type'], 'application/x-www-form-urlencoded');
  assert.equal(details.headers.authorization, 'Bearer ' + token);
  // The token leaves the address bar and stays for the session only.
  assert.equal(await page.evaluate(() => location.hash), '');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('station-token')), token);
  await finish();
});

test('a language without a catalog falls back to English; a malformed code is not fetched', async () => {
  for (const [code, fetched] of [['de', ['/lang/de.json', '/lang/en.json']], ['EN', ['/lang/en.json']], ['pl', ['/lang/pl.json']]]) {
    const station = new FakeStation({ language: code });
    const seen = [];
    const { page, finish } = await openPage(env, station, {
      allowedConsole: [FAILED_LOAD],
      onPage: (p) => p.on('request', (r) => { const path = new URL(r.url()).pathname; if (path.startsWith('/lang/')) seen.push(path); }),
    });
    const expected = code === 'pl' ? 'pl' : 'en';
    await page.waitForFunction((lang) => document.documentElement.lang === lang && document.getElementById('page-heading').textContent
      === (lang === 'pl' ? 'Centrum łączności' : 'Communications center'), expected);
    assert.deepEqual(seen, fetched, code);
    await finish();
  }
});

test('markup from the air and from the station is shown as text', async () => {
  const markup = '<img src="/x" onerror="window.__injected=1">';
  const station = new FakeStation({
    snapshot: baseSnapshot({
      callsign: markup,
      monitor: [{ id: 1, kind: 'rx', text: 'SP5ABC>CQ: <b>bold</b><script>window.__injected=2</script>' }],
      notifications: [{ id: 1, time: 1700000000, kind: 'terminal_message', title: '<i>SP5ABC</i>', body: '<u>hi</u>', sound: 0 }],
    }),
    routes: { beacon: () => answer.json({ error: '<em>TNC</em> & "queue" <b>full</b>' }, 400) },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction((m) => document.getElementById('brand-callsign').textContent === m, markup);
  assert.equal(await page.$$eval('#app img', (imgs) => imgs.filter((i) => i.getAttribute('src') === '/x').length), 0);
  const line = await page.$eval('#terminal-monitor .monitor-line', (n) => [n.textContent, n.children.length]);
  assert.deepEqual(line, ['SP5ABC>CQ: <b>bold</b><script>window.__injected=2</script>', 0]);
  assert.match(await page.textContent('#notif-text'), /^<i>SP5ABC<\/i> · <u>hi<\/u> · \d\d:\d\d:\d\d$/);
  assert.equal(await page.$$eval('#notification-center i, #notification-center u', (n) => n.length), 0);

  await page.click('#send-beacon');
  await page.waitForSelector('#error:not([hidden])');
  assert.equal(await page.textContent('#error-text'), '<em>TNC</em> & "queue" <b>full</b>');
  assert.equal(await page.$$eval('#error em, #error b', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  // Dismissed with its close button.
  await page.click('#error-close');
  assert.ok(await page.isHidden('#error'));
  await finish();
});

test('known server texts become catalog texts, in the top-most dialog when one is open', async () => {
  const station = new FakeStation({ routes: { beacon: () => answer.json({ error: 'TNC interface is offline' }, 400) } });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#send-beacon');
  await page.waitForSelector('#error:not([hidden])');
  assert.equal(await page.textContent('#error-text'), 'The TNC interface is offline.');
  assert.equal(await page.$eval('#error', (n) => n.closest('dialog')), null);
  // With a dialog open, the banner moves into it.
  await page.click('#open-connect');
  await page.waitForFunction(() => document.getElementById('connect-dialog').open);
  await page.evaluate(() => document.getElementById('send-beacon').click());
  await page.waitForFunction(() => document.getElementById('error').closest('dialog')?.id === 'connect-dialog');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('connect-dialog').open && !document.getElementById('error').closest('dialog'));
  await finish();
});

test('the presence bar follows the web details and returns to the known mode on failure', async () => {
  const station = new FakeStation({
    webDetails: { presenceMode: 'dnd', presenceBarEnabled: true },
    routes: { 'presence/mode': () => answer.json({ error: 'Invalid presence mode' }, 400) },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForSelector('#presence:not([hidden])');
  assert.equal(await page.inputValue('#presence-mode'), 'dnd');
  await page.selectOption('#presence-mode', 'always');
  await page.waitForSelector('#error:not([hidden])');
  assert.equal(await page.inputValue('#presence-mode'), 'dnd');
  const sent = station.calls.find((c) => c.command === 'presence/mode');
  assert.equal(sent.body, 'mode=always');
  await finish();
});

test('help popovers open over their panel and close on Escape and outside presses', async () => {
  const station = new FakeStation();
  const { page, finish } = await openPage(env, station, { viewport: { width: 800, height: 600 } });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#terminal-panel .help-button');
  await page.waitForSelector('#help-popover:not([hidden])');
  assert.equal(await page.textContent('#help-title'), 'Terminal sessions');
  const box = await page.$eval('#help-popover', (n) => { const r = n.getBoundingClientRect(); return [r.left, r.right, r.width]; });
  assert.ok(box[0] >= 12 && box[1] <= 800 - 12 && box[2] >= 280, `popover at ${box}`);
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#help-popover'));
  await page.click('#terminal-panel .help-button');
  await page.mouse.click(400, 580);
  assert.ok(await page.isHidden('#help-popover'));
  await finish();
});

// Polish letters in the text that a person sees (hidden elements left out).
const visiblePolish = (page) => page.evaluate(() => {
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (/[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]/.test(node.nodeValue) && node.parentElement.checkVisibility()) found.push(node.nodeValue.trim());
  }
  return found;
});
const closeTitles = (page) => page.$$eval('.dialog-close, #error-close, #help-close', (n) => [...new Set(n.map((b) => b.title))]);

test('texts in the page\'s language: with no station, close buttons, station texts and notification titles', async () => {
  // No station reachable: the English page shows no Polish at all.
  const gone = new FakeStation({ routes: { state: () => 'abort', 'web/details': () => 'abort', 'config/details': () => 'abort', 'build-info': () => 'abort' } });
  const empty = await openPage(env, gone, { allowedConsole: [FAILED_LOAD] });
  await empty.page.waitForFunction(() => document.documentElement.lang === 'en');
  await gone.waitFor('state', 2);
  assert.deepEqual(await visiblePolish(empty.page), []);
  assert.equal(await empty.page.textContent('#peer-name'), 'No connection');
  assert.equal(await empty.page.textContent('#notif-text'), 'No new notifications');
  assert.deepEqual(await closeTitles(empty.page), ['Close']);
  await empty.finish();

  // The station's fixed notification titles and the wording around the
  // bodies' data in the page's language; the data as it came. The native test's Polish refusal in English.
  const now = Math.floor(Date.now() / 1000);
  const notifications = [
    { id: 1, time: now - 9, kind: 'tnc_connected', title: 'Połączono z TNC', body: 'Interfejs VHF', sound: 0 },
    { id: 2, time: now - 8, kind: 'incoming_connection', title: 'Nowe połączenie AX.25', body: 'SP5ABC przez VHF', sound: 0 },
    { id: 3, time: now - 7, kind: 'terminal_message', title: 'Nowa wiadomość w terminalu', body: 'SP5ABC przez VHF: hello', sound: 0 },
    { id: 4, time: now - 6, kind: 'mailbox', title: 'Mail waiting at BBS', body: 'SR5BBS', sound: 0 },
    { id: 5, time: now - 5, kind: 'tnc_disconnected', title: 'Utrata połączenia z TNC', body: 'Interfejs VHF · Connection reset by peer', sound: 0 },
  ];
  const titles = { en: ['TNC connection lost', 'Mail waiting at BBS', 'New terminal message', 'New AX.25 connection', 'Connected to the TNC'],
    pl: ['Utrata połączenia z TNC', 'Poczta oczekuje w BBS', 'Nowa wiadomość w terminalu', 'Nowe połączenie AX.25', 'Połączono z TNC'] };
  for (const language of ['en', 'pl']) {
    const station = new FakeStation({
      language,
      snapshot: baseSnapshot({ notifications }),
      routes: {
        'desktop/autostart': () => answer.json({ error: 'Desktop host unavailable' }, 400),
        'notifications/test': () => answer.json({ error: 'Powiadomienia systemowe są dostępne tylko w aplikacji desktopowej' }, 400),
      },
    });
    const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
    await page.waitForFunction((lang) => document.documentElement.lang === lang && document.querySelectorAll('#notif-list .notif-entry').length === 5, language);
    const shown = await page.$$eval('#notif-list .notif-entry', (n) => n.map((e) => [e.querySelector('.notif-entry-title span').textContent, e.querySelector('.notif-entry-body').textContent]));
    assert.deepEqual(shown.map(([title]) => title), titles[language]);
    assert.deepEqual(shown.map(([, body]) => body), language === 'pl' ? notifications.map((n) => n.body).reverse()
      : ['Interface VHF · Connection reset by peer', 'SR5BBS', 'SP5ABC via VHF: hello', 'SP5ABC via VHF', 'Interface VHF']);
    assert.ok(await page.$eval('#notification-center', (n) => n.classList.contains('has-error')));
    assert.deepEqual(await closeTitles(page), [language === 'en' ? 'Close' : 'Zamknij']);

    await page.click('#nav [data-view="settings"]');
    await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
    await page.click('[data-settings-tab="application"]');
    await page.waitForFunction((text) => document.getElementById('settings-autostart-hint').textContent === text,
      language === 'en' ? 'Desktop host unavailable' : 'Aplikacja desktopowa jest niedostępna.');
    await page.click('[data-test-channel="native"]');
    await page.waitForSelector('#error:not([hidden])');
    assert.equal(await page.textContent('#error-text'), language === 'en'
      ? 'System notifications are available only in the desktop application.' : 'Powiadomienia systemowe są dostępne tylko w aplikacji desktopowej');
    await finish();
  }
});

test('every view has its own icon in the sidebar', async () => {
  const { page, finish } = await openPage(env, new FakeStation());
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  const icons = await page.$$eval('#nav .nav-item use', (n) => n.map((u) => u.getAttribute('href')));
  assert.equal(icons.length, 8);
  assert.equal(new Set(icons).size, icons.length, icons.join(' '));
  await finish();
});

test('the station\'s fixed English texts are shown in Polish on the Polish page', async () => {
  let refusal = '';
  const now = Math.floor(Date.now() / 1000);
  const station = new FakeStation({
    language: 'pl',
    snapshot: baseSnapshot({
      notifications: [
        { id: 1, time: now - 9, kind: 'disconnection', title: 'Rozłączenie AX.25', body: 'Disconnected from G4ABC', sound: 0 },
        { id: 2, time: now - 8, kind: 'disconnection', title: 'Rozłączenie AX.25', body: 'Disconnected by peer', sound: 0 },
      ],
    }),
    routes: { beacon: () => answer.json({ error: refusal }, 400) },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.documentElement.lang === 'pl' && document.querySelectorAll('#notif-list .notif-entry').length === 2);
  assert.deepEqual(await page.$$eval('#notif-list .notif-entry-body', (n) => n.map((e) => e.textContent)),
    ['Rozłączono przez stację zdalną', 'Rozłączono z G4ABC']);

  const cases = [
    ['Message must contain 1\u20134096 UTF-8 bytes', 'Wiadomość musi mieć od 1 do 4096 bajtów UTF-8.'],
    ['YAPP filename must be nonempty ASCII without NUL', 'Nazwa pliku dla YAPP musi być niepusta i zapisana znakami ASCII (bez polskich liter i znaku NUL).'],
    ['Invalid number for paclen', 'Ustawienie paclen wymaga liczby całkowitej.'],
    ['The station cannot connect to its own callsign', 'Stacja nie może połączyć się sama ze sobą (z własnym znakiem).'],
    ['Session is not connected', 'Sesja nie jest połączona.'],
    ['YAPP file limit reached (1000)', 'Osiągnięto limit plików YAPP (1000).'],
  ];
  for (const [text, polish] of cases) {
    refusal = text;
    await page.click('#send-beacon');
    await page.waitForFunction((t) => document.getElementById('error-text').textContent === t, polish);
  }
  await finish();
});

test('a new station run shows its notifications although the center was cleared', async () => {
  const now = Math.floor(Date.now() / 1000);
  const entry = (id, title) => ({ id, time: now, kind: 'critical', title, body: '', sound: 0 });
  const station = new FakeStation({ snapshot: baseSnapshot({ uptime: 3725, notifications: [1, 2, 3].map((id) => entry(id, 'Old ' + id)) }) });
  const { page, finish } = await openPage(env, station);
  await page.waitForFunction(() => document.getElementById('notif-text').textContent.startsWith('Old 3'));
  await page.click('#notif-toggle');
  await page.click('#notif-clear');
  assert.equal(await page.textContent('#notif-text'), 'No new notifications');
  // The same run goes on: what was cleared stays cleared.
  station.snapshot = baseSnapshot({ uptime: 3730, notifications: [1, 2, 3].map((id) => entry(id, 'Old ' + id)) });
  await station.waitFor('state', station.count('state') + 2);
  assert.equal(await page.textContent('#notif-text'), 'No new notifications');
  // A rebuilt station numbers from 1 again; by the time the page looks it
  // may already have passed the cleared number, but its uptime started over.
  station.snapshot = baseSnapshot({ uptime: 2, notifications: [1, 2, 3, 4, 5].map((id) => entry(id, 'New ' + id)) });
  await page.waitForFunction(() => document.getElementById('notif-text').textContent.startsWith('New 5'));
  await page.click('#notif-toggle');
  assert.equal(await page.$$eval('#notif-list .notif-entry', (n) => n.length), 5);
  await finish();
});
