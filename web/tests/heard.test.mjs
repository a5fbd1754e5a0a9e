// The read-mostly views against a fake station: stations heard (the preview
// in the terminal and the MHeard table with one-click connecting), the
// statistics view that comes and goes with the station's statistics, and the
// diagnostics view.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, baseSnapshot, FAILED_LOAD, FakeStation, fields, openPage, setup } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });


function iface(id, name, online) {
  return { id, name, description: '', endpoint: '127.0.0.1:800' + id, enabled: true, online,
    queuedFrames: 0, writtenFrames: 0, invalidFrames: 0, proxyPort: 0, proxyClients: 0, error: '' };
}

function heard(call, interfaceId, via, extra = {}) {
  return { call, interface: interfaceId, frames: 7, age: 42, destination: 'CQ', via, port: 0, utc: '2026-12-31 12:00:00', last_frame: call + '>CQ: hi', ...extra };
}

test('recently heard and the MHeard table: routes, details, unavailable interfaces, connecting', async () => {
  const station = new FakeStation({
    snapshot: baseSnapshot({
      interfaces: [iface(0, 'VHF', true), iface(1, 'HF', false)],
      heard: [
        heard('SP5ABC', 0, 'SR5AAA* SR5BBB* WIDE2-1', { age: 125, last_frame: '<b>SP5ABC</b>>CQ: <script>window.__injected=1</script>' }),
        heard('SP5HF', 1, ''),
        heard('SP5GONE', 9, 'SR5X*', { last_frame: '' }),
        heard('SP5DIR', 0, '', { age: 3, port: 2 }),
        heard('SP5FIFTH', 0, ''),
      ],
    }),
    routes: { connect: () => answer.json({ session: 0 }) },
  });
  const { page, finish } = await openPage(env, station);
  await page.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelectorAll('#recent-heard .recent-item').length === 4);
  const recent = await page.$$eval('#recent-heard .recent-item', (items) => items.map((n) => [
    n.querySelector('.recent-main').textContent, n.querySelector('.recent-iface').textContent,
    n.querySelector('.recent-iface').classList.contains('error'), n.querySelector('.recent-age').textContent]));
  assert.deepEqual(recent, [
    ['SP5ABC via SR5BBB', 'VHF', false, '2 min ago'],
    ['SP5HF', 'TNC unavailable', true, '42s ago'],
    ['SP5GONE via SR5X', 'TNC unavailable', true, '42s ago'],
    ['SP5DIR', 'VHF', false, '3s ago'],
  ]);

  await page.click('#nav [data-view="heard"]');
  await page.waitForFunction(() => document.querySelectorAll('#heard-rows tr.heard-row').length === 5);
  const rows = await page.$$eval('#heard-rows tr.heard-row', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(rows[0], ['▸SP5ABC', 'VHF', '7', '2 min', 'CQ', 'SR5BBB → SR5AAA', 'Connect ↗']);
  assert.deepEqual(rows[1].slice(0, 2), ['▸SP5HF', 'TNC unavailable']);
  assert.equal(rows[3][5], 'Direct');
  // An entry whose interface is offline or gone cannot be connected.
  const disabled = await page.$$eval('#heard-rows .heard-connect', (b) => b.map((n) => [n.disabled, n.title]));
  assert.deepEqual(disabled.slice(0, 3), [[false, ''], [true, 'TNC unavailable'], [true, 'TNC unavailable']]);

  // Details open by row, show the last frame as text, and stay open over polls.
  await page.click('#heard-rows tr.heard-row:nth-of-type(1) td:nth-child(3)');
  await page.click('#heard-rows tr.heard-row[data-heard-key^="SP5GONE"] .heard-toggle');
  await page.waitForFunction(() => document.querySelectorAll('#heard-rows tr.heard-detail').length === 2);
  const details = await page.$$eval('#heard-rows tr.heard-detail', (trs) => trs.map((tr) => tr.textContent));
  assert.deepEqual(details, [
    'Last received frame · 2026-12-31 12:00:00 UTC · VHF / port 0<b>SP5ABC</b>>CQ: <script>window.__injected=1</script>',
    'Last received frame · 2026-12-31 12:00:00 UTC · TNC unavailable / port 0Preview unavailable after restart — waiting for the next frame.',
  ]);
  assert.equal(await page.$$eval('#heard-rows b, #heard-rows script', (n) => n.length), 0);
  assert.equal(await page.textContent('#heard-rows tr.heard-row .heard-caret'), '▾');
  await station.waitFor('state', station.count('state') + 1);
  // An entry that leaves the list takes its open row along.
  station.snapshot.heard = station.snapshot.heard.filter((h) => h.call !== 'SP5GONE');
  await page.waitForFunction(() => document.querySelectorAll('#heard-rows tr.heard-row').length === 4);
  assert.equal(await page.$$eval('#heard-rows tr.heard-detail', (n) => n.length), 1);
  station.snapshot.heard.push(heard('SP5GONE', 9, 'SR5X*'));
  await page.waitForFunction(() => document.querySelectorAll('#heard-rows tr.heard-row').length === 5);
  assert.equal(await page.$$eval('#heard-rows tr.heard-detail', (n) => n.length), 1);

  // Connect goes along the reversed route, on a free tab, and shows the terminal.
  station.snapshot.sessions[0] = { ...station.snapshot.sessions[0], call: 'SP5BUSY', state: 'Connected', interface: 0 };
  await page.waitForFunction(() => document.querySelector('#session-tabs [data-session="0"]').title.startsWith('SP5BUSY'));
  await page.click('#heard-rows tr.heard-row:nth-of-type(1) .heard-connect');
  await station.waitFor('connect', 1);
  assert.deepEqual(fields(station.calls.find((c) => c.command === 'connect')), { session: '1', call: 'SP5ABC', interface: '0', via: 'SR5BBB SR5AAA' });
  await page.waitForFunction(() => !document.getElementById('view-terminal').hidden);
  assert.equal(await page.textContent('#toast'), 'Connecting to SP5ABC');

  // Leaving the view closes every detail row.
  await page.click('#nav [data-view="heard"]');
  await page.waitForFunction(() => !document.getElementById('view-heard').hidden);
  assert.equal(await page.$$eval('#heard-rows tr.heard-detail', (n) => n.length), 0);

  // The list is now SP5ABC, SP5HF, SP5DIR, SP5FIFTH. A double-click on a
  // recently heard callsign connects, only when its TNC is online.
  await page.click('#nav [data-view="terminal"]');
  await page.dblclick('#recent-heard .recent-item:nth-child(2) .recent-call');
  await page.dblclick('#recent-heard .recent-item:nth-child(3) .recent-call');
  await station.waitFor('connect', 2);
  const second = station.calls.filter((c) => c.command === 'connect')[1];
  // The tab selected by the first connect is still free.
  assert.deepEqual(fields(second), { session: '1', call: 'SP5DIR', interface: '0', via: '' });
  assert.equal(station.count('connect'), 2);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await finish();
});

test('the MHeard table in Polish', async () => {
  const station = new FakeStation({
    language: 'pl',
    snapshot: baseSnapshot({ interfaces: [iface(0, 'VHF', true)], heard: [heard('SP5ABC', 0, ''), heard('SP5OLD', 3, '')] }),
  });
  const { page, finish } = await openPage(env, station);
  await page.click('#nav [data-view="heard"]');
  await page.waitForFunction(() => document.documentElement.lang === 'pl' && document.querySelector('#heard-rows .heard-connect')?.textContent === 'Połącz ↗');
  const rows = await page.$$eval('#heard-rows tr.heard-row', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(rows, [
    ['▸SP5ABC', 'VHF', '7', '42s', 'CQ', 'Bezpośrednio', 'Połącz ↗'],
    ['▸SP5OLD', 'TNC niedostępny', '7', '42s', 'CQ', 'Bezpośrednio', 'Połącz ↗'],
  ]);
  assert.deepEqual(await page.$$eval('#heard-table th', (n) => n.slice(0, 3).map((h) => h.textContent)), ['Stacja', 'Interfejs', 'Ramki']);
  await page.click('#heard-rows tr.heard-row');
  await page.waitForSelector('#heard-rows tr.heard-detail');
  assert.match(await page.textContent('#heard-rows tr.heard-detail'), /^Ostatnia odebrana ramka · /);
  assert.equal(await page.textContent('#recent-heard .recent-age'), '42s temu');
  await finish();
});

function statsAnswer() {
  return {
    enabled: true,
    days: [
      { date: '20452', rx: 10, tx: 4, sessions: 1, stations: 2 },
      { date: '20453', rx: 30, tx: 9, sessions: 3, stations: 5 },
    ],
    stations: Array.from({ length: 25 }, (_, i) => ({ call: 'SP' + String(i).padStart(2, '0'), frames: i === 3 ? 500 : i })),
    interfaces: [{ name: '<b>VHF</b>', rx: 40, tx: 13 }],
  };
}

test('statistics: the view and its tables follow the answer, and leave when switched off', async () => {
  let stats = statsAnswer();
  const station = new FakeStation({ language: 'pl', routes: { stats: () => answer.json(stats) } });
  const { page, finish } = await openPage(env, station);
  await page.waitForSelector('#nav [data-view="stats"]');
  assert.deepEqual(await page.$$eval('#nav .nav-item', (n) => n.map((b) => b.dataset.view)).then((v) => v.slice(-3)), ['stats', 'settings', 'diagnostics']);
  await page.click('#nav [data-view="stats"]');
  await page.waitForFunction(() => document.documentElement.lang === 'pl' && !document.getElementById('view-stats').hidden);
  assert.ok(await page.isVisible('#view-stats #metrics'));
  const table = (id) => page.$$eval(`#${id} tbody tr`, (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(await table('stats-days-table'), [['2025-12-31', '30', '9', '5', '3'], ['2025-12-30', '10', '4', '2', '1']]);
  const stations = await table('stats-stations-table');
  assert.equal(stations.length, 20);
  assert.deepEqual(stations.slice(0, 3), [['SP03', '500'], ['SP24', '24'], ['SP23', '23']]);
  assert.deepEqual(await table('stats-interfaces-table'), [['<b>VHF</b>', '40', '13']]);
  assert.equal(await page.$$eval('#view-stats tbody b', (n) => n.length), 0);

  stats = { ...statsAnswer(), days: [], stations: [], interfaces: [] };
  await page.waitForFunction(() => document.querySelector('#stats-days-table tbody').textContent === 'Brak danych');
  assert.equal(await page.textContent('#stats-interfaces-table tbody'), 'Brak danych');

  // Switched off: back to the terminal, the button gone, the metrics hidden again.
  stats = { enabled: false, days: [], stations: [], interfaces: [] };
  await page.waitForFunction(() => !document.getElementById('view-stats'), null, { timeout: 7000 });
  await page.waitForFunction(() => !document.getElementById('view-terminal').hidden);
  assert.equal(await page.$$eval('#nav [data-view="stats"]', (n) => n.length), 0);
  assert.ok(await page.isHidden('#metrics'));
  await finish();
});

test('diagnostics: status lines, AX.25 events with details, refresh', async () => {
  let events = [
    { summary: 'AX.25 #1 SP5ABC · T1 expired', detail: 'N2=10\n<b>retry</b>' },
    { summary: 'AX.25 #2 · <i>FRMR</i>', detail: '' },
  ];
  const station = new FakeStation({
    snapshot: baseSnapshot({
      uptime: 3725, rx: 120, tx: 48,
      interfaces: [iface(0, 'VHF', true), iface(1, 'HF', false)],
    }),
    routes: { 'diagnostics/ax25': () => answer.json(events) },
  });
  station.snapshot.sessions[2] = { ...station.snapshot.sessions[2], call: 'SP5ABC', state: 'Connected', interface: 0 };
  const { page, finish } = await openPage(env, station);
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#nav [data-view="diagnostics"]');
  await page.waitForSelector('#diagnostics-body .diag-entry');
  const lines = await page.$$eval('#diagnostics-body .diag-lines li', (n) => n.map((l) => l.textContent));
  const host = new URL(env.server.url).host;
  assert.deepEqual(lines, [
    'Version: 0.1.7', 'Callsign: SP5XRN', 'Uptime: 3725s', 'RX / TX: 120 / 48', 'Active sessions: 1 / 8',
    'TNC interfaces: 1 online / 2', 'Web settings file: /tmp/web.conf',
    'Web server: 127.0.0.1 only, port chosen at start · ' + host, 'API token: kept for this browser session',
  ]);
  assert.equal(await page.textContent('#diagnostics-body .diag-heading'), 'Recent AX.25 events');
  const entries = await page.$$eval('#diagnostics-body .diag-entries > *', (n) => n.map((e) => [e.tagName, e.textContent]));
  assert.deepEqual(entries, [['DETAILS', 'AX.25 #1 SP5ABC · T1 expiredN2=10\n<b>retry</b>'], ['DIV', 'AX.25 #2 · <i>FRMR</i>']]);
  assert.equal(await page.$$eval('#diagnostics-body b, #diagnostics-body i', (n) => n.length), 0);
  assert.equal(await page.textContent('#diagnostics-body details code'), 'N2=10\n<b>retry</b>');

  events = [];
  station.snapshot.callsign = '';
  const before = station.count('diagnostics/ax25');
  await page.click('#diagnostics-refresh');
  await station.waitFor('diagnostics/ax25', before + 1);
  await page.waitForFunction(() => document.querySelector('#diagnostics-body .empty-state')?.textContent === 'No AX.25 events recorded.');
  assert.equal(await page.textContent('#diagnostics-body .diag-lines li:nth-child(2)'), 'Callsign: not set');
  for (const command of ['state', 'web/details', 'build-info']) assert.ok(station.count(command) >= 2, command);
  await finish();
});

test('a failing diagnostics request shows its error and keeps the status lines', async () => {
  const station = new FakeStation({ routes: { 'diagnostics/ax25': () => answer.json({ error: 'Station is shutting down' }, 400) } });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.click('#nav [data-view="diagnostics"]');
  await page.waitForSelector('#error:not([hidden])');
  assert.equal(await page.textContent('#error-text'), 'Station is shutting down');
  assert.ok(await page.$$eval('#diagnostics-body .diag-lines li', (n) => n.length === 9));
  await finish();
});
