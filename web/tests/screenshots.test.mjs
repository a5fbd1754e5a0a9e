// Screenshots of the page at the desktop window's size and at its minimum,
// in both languages, written to build/web-screenshots/ for a person to look
// at. The page must lay out without horizontal overflow at both sizes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { FakeStation, answer, baseSnapshot, openPage, overflowingScrollers, screenshotDir, setup } from './harness.mjs';

let env;
before(async () => { env = await setup(); mkdirSync(screenshotDir, { recursive: true }); });
after(async () => { await env?.close(); });

const now = Math.floor(Date.now() / 1000);

function busyStation(language) {
  const station = new FakeStation({
    language,
    webDetails: { presenceMode: 'auto', presenceBarEnabled: true },
    snapshot: baseSnapshot({
      update: { current: '0.1.7', latest: '0.1.8', file: 'xrn-terminal-linux-amd64.deb', id: '99' },
      interfaces: [{ id: 0, name: 'VHF', description: 'Ferrite 1200 Bd', endpoint: '127.0.0.1:8001', enabled: true, online: true,
        queuedFrames: 0, writtenFrames: 48, invalidFrames: 0, proxyPort: 0, proxyClients: 0, error: '' }],
      monitor: [
        { id: 1, kind: 'rx', text: '12:01:07 SR5DIG>BEACON: SR5DIG digipeater Warszawa KO02MF' },
        { id: 2, kind: 'tx', text: '12:01:40 SP5XRN>CQ: CQ CQ de SP5XRN' },
        { id: 3, kind: 'rx', text: '12:02:13 SP5ABC>SP5XRN via SR5DIG*: SABM' },
        { id: 4, kind: 'rx', text: '12:03:44 SP5ABC-7>APRS via SR5DIG*,WIDE2-1: !5213.45N/02101.12E# PHG5130 Digipeater i brama APRS Warszawa Mokotów 145.800 MHz, wysokość 120 m n.p.t.' },
      ],
      notificationSounds: [{ id: 1, count: 1 }, { id: 2, count: 1 }],
      notifications: [
        { id: 1, time: now - 600, kind: 'application_started', title: 'Uruchomienie aplikacji', body: 'XRN Terminal jest gotowy do pracy', sound: 1 },
        { id: 2, time: now - 30, kind: 'mheard_new_station', title: 'MHeard', body: 'Odebrano nową stacje: SP5ABC', sound: 1 },
        { id: 3, time: now - 20, kind: 'terminal_message', title: 'Nowa wiadomość w terminalu',
          body: 'SP5ABC przez VHF: Dzień dobry, czy ktoś słyszy mnie na 145.300? Nadaję z przenośnego zestawu spod Warszawy, antena pionowa na dachu samochodu.', sound: 1 },
      ],
      heard: [
        { call: 'SP5ABC', interface: 0, frames: 12, age: 42, destination: 'SP5XRN', via: 'SR5DIG*', port: 0, utc: '12:02:13', last_frame: 'SP5ABC>SP5XRN via SR5DIG*: SABM' },
        { call: 'SR5DIG', interface: 0, frames: 31, age: 95, destination: 'BEACON', via: '', port: 0, utc: '12:01:07', last_frame: 'SR5DIG>BEACON: SR5DIG digipeater Warszawa KO02MF' },
        { call: 'SP3XYZ-7', interface: 1, frames: 2, age: 3600, destination: 'APRS', via: 'SR3A* WIDE2-1', port: 0, utc: '11:02:13', last_frame: '' },
        { call: 'SQ5ABC-15', interface: 0, frames: 4, age: 7200, destination: 'APZXRN', via: 'SR5DIG* SR5WAW-2* SR5KAB-1* WIDE2-1', port: 0, utc: '10:02:13',
          last_frame: 'SQ5ABC-15>APZXRN via SR5DIG*,SR5WAW-2*,SR5KAB-1*,WIDE2-1: =5213.45N/02101.12E-Stacja domowa, QRV 144/432 MHz FM i packet 1200 Bd' },
      ],
      mail: [{ id: 1, from: 'SP5ABC', to: 'SP5XRN', subject: 'Test', body: 'Hello', kind: 'P', read: false, time: now - 3600 }],
    }),
    routes: {
      stats: () => answer.json({
        enabled: true,
        days: [{ date: '20452', rx: 310, tx: 42, sessions: 3, stations: 9 }, { date: '20453', rx: 120, tx: 48, sessions: 2, stations: 4 }],
        stations: [{ call: 'SP5ABC', frames: 120 }, { call: 'SR5DIG', frames: 260 }, { call: 'SP3XYZ-7', frames: 12 }],
        interfaces: [{ name: 'VHF', rx: 430, tx: 90 }],
      }),
      'diagnostics/ax25': () => answer.json([
        { summary: 'AX.25 #1 SP5ABC · T1 expired, retry 1/10', detail: 'V(S)=2 V(R)=1 V(A)=1\nT1=3000 ms N2=10' },
        { summary: 'AX.25 #1 SP5ABC · XID negotiated', detail: '' },
      ]),
    },
  });
  const snapshot = station.snapshot;
  snapshot.interfaces.push({ id: 1, name: 'HF', description: 'Serial 300 Bd', endpoint: 'serial:/dev/ttyUSB0@9600', enabled: true, online: false,
    queuedFrames: 0, writtenFrames: 0, invalidFrames: 0, proxyPort: 0, proxyClients: 0, error: 'No such file or directory' });
  Object.assign(snapshot.sessions[0], {
    call: 'SP5ABC', state: 'Connected', interface: 0, incoming: false, queued: 0, txAcked: 2,
    history: [
      { id: 1, kind: 'info', text: 'Connecting to SP5ABC via SR5DIG' },
      { id: 2, kind: 'info', text: 'Connected (SABM; sequence state reset)' },
      { id: 3, kind: 'rx', text: 'Welcome to SP5ABC node, Warszawa. Type /info for help.' },
      { id: 4, kind: 'tx', text: 'Hi Adam, testing the new station' },
      { id: 5, kind: 'rx', text: 'Loud and clear, 73!' },
      { id: 6, kind: 'rx', text: 'Node SP5ABC: /mh /info /ports; last heard: SR5DIG-1 SR5WAW-2 SP5QWE-15 SP3XYZ-7 SQ5ABC-9 SP5KAB SR5BBS-10 SP2ZZZ-11 SP5XYZ-12' },
    ],
  });
  Object.assign(snapshot.sessions[3], { call: 'SP3XYZ-7', state: 'Connecting', interface: 0, history: [{ id: 1, kind: 'info', text: 'Connecting to SP3XYZ-7' }] });
  Object.assign(snapshot.sessions[6], { call: 'SQ5ABC-15', state: 'Connected', interface: 0, incoming: true, history: [{ id: 1, kind: 'info', text: 'Connected to SQ5ABC-15' }] });
  return station;
}

const sizes = [[1280, 850], [800, 600]];

for (const language of ['en', 'pl']) {
  for (const [width, height] of sizes) {
    test(`terminal view at ${width}x${height} in ${language}`, async () => {
      const station = busyStation(language);
      const { page, finish } = await openPage(env, station, { viewport: { width, height } });
      await page.waitForFunction((lang) => document.documentElement.lang === lang
        && document.getElementById('server-light').classList.contains('on')
        && document.querySelector('[data-build-version]').textContent === '0.1.7', language);
      await page.waitForSelector('#update-notice:not([hidden])');
      assert.deepEqual(await overflowingScrollers(page), [], 'terminal');
      // Every tab shows its whole callsign.
      const cut = await page.$$eval('.session-tab-peer', (n) => n.filter((p) => p.scrollWidth > p.clientWidth).map((p) => p.textContent));
      assert.deepEqual(cut, [], 'session tabs');
      await page.screenshot({ path: join(screenshotDir, `terminal-${width}x${height}-${language}.png`) });
      await page.click('#notif-toggle');
      assert.deepEqual(await overflowingScrollers(page), [], 'notifications');
      await page.screenshot({ path: join(screenshotDir, `notifications-${width}x${height}-${language}.png`) });
      await page.click('#notif-toggle');
      await page.waitForSelector('#nav [data-view="stats"]');
      for (const key of ['heard', 'monitor', 'interfaces', 'stats', 'settings', 'diagnostics']) {
        await page.click(`#nav [data-view="${key}"]`);
        await page.waitForFunction((k) => !document.getElementById('view-' + k).hidden, key);
        if (key === 'heard') await page.click('#heard-rows tr.heard-row');
        if (key === 'diagnostics') await page.waitForSelector('#diagnostics-body details');
        assert.deepEqual(await overflowingScrollers(page), [], key);
        await page.screenshot({ path: join(screenshotDir, `${key}-${width}x${height}-${language}.png`) });
      }
      await finish();
    });
  }
}

test('dialogs at the minimum window size', async () => {
  const station = busyStation('en');
  const { page, finish } = await openPage(env, station, { viewport: { width: 800, height: 600 } });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#open-account');
  await page.screenshot({ path: join(screenshotDir, 'account-800x600-en.png') });
  await page.keyboard.press('Escape');
  await page.click('#terminal-panel .help-button');
  await page.screenshot({ path: join(screenshotDir, 'help-800x600-en.png') });
  await page.keyboard.press('Escape');
  await page.click('#open-connect');
  await page.fill('#connect-call', 'SP5ABC');
  await page.click('#connect-route');
  await page.screenshot({ path: join(screenshotDir, 'connect-800x600-en.png') });
  await page.keyboard.press('Escape');
  await page.click('#open-ping');
  await page.screenshot({ path: join(screenshotDir, 'ping-800x600-en.png') });
  await finish();
});
