// A real station whose configuration save rebuilds it: the rebuilt station
// numbers its notifications from 1 again, and the page, whose notification
// center was cleared before, must still show the new ones.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { FAILED_LOAD, launchBrowser, openPage } from './harness.mjs';
import { eventually, startKissAir, startStation } from './real-station.mjs';

let air;
let station;
let env;

before(async () => {
  air = await startKissAir();
  station = await startStation({ callsign: 'SP3RUN', airPort: air.port, conf: ['language=en'] });
  env = { browser: await launchBrowser() };
});

after(async () => {
  await env?.browser.close().catch(() => {});
  await station?.stop();
  await air?.close();
});

const summary = (page) => page.textContent('#notif-text');

test('notifications of the rebuilt station show after the center was cleared', async () => {
  const opened = await openPage(env, null, { url: station.link, allowedConsole: [FAILED_LOAD] });
  const { page } = opened;
  await eventually('the interface online', async () => (await station.state()).interfaces[0].online);
  await station.api('notifications/test', { channel: 'in-app' });
  await page.waitForFunction(() => document.getElementById('notif-text').textContent.startsWith('Notification test'));
  const before = (await station.state()).notifications.map((n) => n.id);
  assert.ok(before.length >= 2, JSON.stringify(before));
  await page.click('#notif-toggle');
  await page.click('#notif-clear');
  assert.equal(await summary(page), 'No new notifications');

  // T1 is one of the settings that rebuild the station.
  await page.click('#nav [data-view="settings"]');
  await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
  await page.click('[data-settings-tab="ax25"]');
  await page.fill('#settings-t1', '2500');
  await page.click('#settings-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Settings saved.', null, { timeout: 30000 });
  assert.match(station.config(), /^t1_ms=2500$/m);
  await page.click('#nav [data-view="terminal"]');

  // The new run starts its numbers over, below the ones cleared (only the
  // first run has the application-start notification).
  await eventually('the rebuilt station\'s snapshot', async () => !(await station.state()).notifications.some((n) => n.kind === 'application_started'));
  await station.api('notifications/test', { channel: 'in-app' });
  const after = (await eventually('the new test notification', async () => {
    const ids = (await station.state()).notifications.filter((n) => n.kind === 'critical').map((n) => n.id);
    return ids.length ? ids : null;
  }));
  assert.ok(Math.max(...after) <= Math.max(...before), `${JSON.stringify(before)} then ${JSON.stringify(after)}`);
  await page.waitForFunction(() => document.getElementById('notif-text').textContent.startsWith('Notification test'), null, { timeout: 10000 });
  // Every notification of the new run is listed, none hidden as cleared.
  await page.click('#notif-toggle');
  const count = (await station.state()).notifications.length;
  await page.waitForFunction((n) => document.querySelectorAll('#notif-list .notif-entry').length === n, Math.min(8, count));
  await opened.finish();
});
