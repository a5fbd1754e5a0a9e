// Polling and what it redraws: the cadence and its failure path, redraws of
// changed regions only, and the views that come and go with the snapshot.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, baseSnapshot, FAILED_LOAD, FakeStation, openPage, setup } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });


test('polls every 1.5 s after the previous poll, also while the station is unreachable', async () => {
  let down = false;
  const station = new FakeStation({ routes: { state: (call) => (down ? 'abort' : station.defaults(call)) } });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.getElementById('server-state').textContent === 'Panel connected');
  await station.waitFor('state', 3);
  down = true;
  const failedFrom = station.count('state');
  await station.waitFor('state', failedFrom + 3);
  await page.waitForFunction(() => document.getElementById('server-state').textContent === 'Connecting to panel…');
  assert.ok(!(await page.$eval('#server-light', (n) => n.classList.contains('on'))));
  const times = station.calls.filter((c) => c.command === 'state').map((c) => c.time);
  for (let i = 1; i < times.length; i += 1) {
    const gap = times[i] - times[i - 1];
    assert.ok(gap >= 1400, `poll ${i} came after ${gap} ms`);
    assert.ok(gap < 4000, `poll ${i} came after ${gap} ms`);
  }
  // The web details always go along with the snapshot, as a POST.
  assert.ok(station.calls.filter((c) => c.command === 'web/details').every((c) => c.method === 'POST'));
  down = false;
  await page.waitForFunction(() => document.getElementById('server-state').textContent === 'Panel connected');
  await finish();
});

test('a region is redrawn only when its data changed', async () => {
  const station = new FakeStation({ snapshot: baseSnapshot({ monitor: [{ id: 1, kind: 'rx', text: 'SP5ABC>CQ: one' }] }) });
  const { page, finish } = await openPage(env, station);
  await page.waitForSelector('#terminal-monitor .monitor-line');
  await page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((records) => { window.__mutations += records.length; })
      .observe(document.getElementById('terminal-monitor'), { childList: true, subtree: true, characterData: true });
  });
  await station.waitFor('state', station.count('state') + 2);
  assert.equal(await page.evaluate(() => window.__mutations), 0, 'an unchanged snapshot redraws nothing');
  station.snapshot = baseSnapshot({ monitor: [{ id: 1, kind: 'rx', text: 'SP5ABC>CQ: one' }, { id: 2, kind: 'tx', text: 'SP5XRN>CQ: two' }] });
  await page.waitForFunction(() => document.querySelectorAll('#terminal-monitor .monitor-line').length === 2);
  assert.equal(await page.textContent('#terminal-monitor .monitor-line'), 'SP5XRN>CQ: two', 'newest first');
  await finish();
});

test('the statistics view follows the station\'s statistics switch', async () => {
  let enabled = true;
  const station = new FakeStation({
    routes: { stats: () => answer.json({ enabled, days: [], stations: [], interfaces: [] }) },
  });
  const { page, finish } = await openPage(env, station);
  await page.waitForSelector('#nav [data-view="stats"]');
  const order = await page.$$eval('#nav .nav-item', (items) => items.map((b) => b.dataset.view));
  assert.deepEqual(order.slice(-3), ['stats', 'settings', 'diagnostics']);
  await page.click('#nav [data-view="stats"]');
  await page.waitForFunction(() => !document.getElementById('view-stats').hidden && !document.getElementById('metrics').hidden);
  assert.equal(await page.textContent('#metric-call'), 'SP5XRN');
  enabled = false;
  await page.waitForFunction(() => !document.getElementById('view-stats') && !document.getElementById('view-terminal').hidden, null, { timeout: 12000 });
  assert.equal(await page.$('#nav [data-view="stats"]'), null);
  assert.ok(await page.isHidden('#metrics'));
  await finish();
});

test('the mailbox view and its button go away while the mailbox is off', async () => {
  const station = new FakeStation({ snapshot: baseSnapshot({ mail: [{ id: 1, from: 'SP5ABC', to: 'SP5XRN', subject: 's', body: 'b', kind: 'P', read: false, time: 1 }] }) });
  const { page, finish } = await openPage(env, station);
  await page.waitForSelector('#nav-mail:not([hidden])');
  assert.equal(await page.textContent('#mail-count'), '1');
  await page.click('#nav-mail');
  await page.waitForFunction(() => !document.getElementById('view-mail').hidden);
  station.snapshot.mailboxEnabled = false;
  await page.waitForFunction(() => document.getElementById('nav-mail').hidden && !document.getElementById('view-terminal').hidden);
  await finish();
});
