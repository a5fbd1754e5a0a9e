// The page against two real stations on one KISS air, opened with their
// token links and worked through the UI only, as an operator would: connect
// and send text, broadcast, send a file with YAPP, write and read a mail,
// save a setting, test an interface. What the page did is checked through
// the stations' own API and files. The workflows run in order on the same
// two stations: the file goes over the session that the first one opened.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { brokenWords, FAILED_LOAD, launchBrowser, openPage, overflowingScrollers, screenshotDir } from './harness.mjs';
import { eventually, freePort, startKissAir, startStation } from './real-station.mjs';

// The station answers some requests with refusals the page shows or handles
// (no desktop shell for the start switch, for instance).

let air;
let a;
let b;
let env;
let pageA;
let pageB;

before(async () => {
  air = await startKissAir();
  // Each station has a second interface with the long values of a real one
  // and a TNC Proxy; no TNC answers at its address.
  const [nobody, proxyA, proxyB] = [await freePort(), await freePort(), await freePort()];
  [a, b] = await Promise.all([
    startStation({ callsign: 'SP1AAA', airPort: air.port, conf: ['language=en', 'mailbox_enabled=true', 'mailbox_callsign=SP1AAA-8',
      `interface_radio=127.0.0.1:${nobody},0,20,true,Mast radio, Ferrite TNC 1200 Bd, north antenna X-50`, `proxy_radio=${proxyA}`] }),
    startStation({ callsign: 'SP1BBB', airPort: air.port, conf: ['language=pl',
      `interface_radio=127.0.0.1:${nobody},0,20,true,Radio na maszcie, Ferrite TNC 1200 Bd, antena X-50`, `proxy_radio=${proxyB}`] }),
  ]);
  env = { browser: await launchBrowser() };
  [pageA, pageB] = await Promise.all([
    openPage(env, null, { url: a.link, allowedConsole: [FAILED_LOAD] }),
    openPage(env, null, { url: b.link, allowedConsole: [FAILED_LOAD] }),
  ]);
  await Promise.all([
    pageA.page.waitForFunction(() => document.documentElement.lang === 'en' && document.getElementById('server-light').classList.contains('on')),
    pageB.page.waitForFunction(() => document.documentElement.lang === 'pl' && document.getElementById('server-light').classList.contains('on')),
  ]);
  await eventually('both interfaces online', async () => (await a.state()).interfaces[0].online && (await b.state()).interfaces[0].online);
});

after(async () => {
  try {
    // Neither page broke its security policy, threw or logged an error.
    for (const opened of [pageA, pageB]) if (opened) await opened.finish();
  } finally {
    await env?.browser.close().catch(() => {});
    await Promise.all([a?.stop(), b?.stop()]);
    await air?.close();
  }
});

const slotWith = (snapshot, call) => snapshot.sessions.findIndex((s) => s.call === call && s.state === 'Connected');

test('connect A to B and send a line: it is in B\'s history', async () => {
  const { page } = pageA;
  // The token came with the address and left it.
  assert.equal(await page.evaluate(() => location.hash), '');
  await page.waitForFunction(() => document.getElementById('brand-callsign').textContent === 'SP1AAA');
  await page.click('#open-connect');
  await page.waitForFunction(() => document.getElementById('connect-interface').value !== '');
  await page.fill('#connect-call', 'SP1BBB');
  await page.click('#connect-submit');
  await page.waitForFunction(() => !document.getElementById('message').disabled, null, { timeout: 30000 });
  assert.equal(await page.textContent('#peer-name'), 'SP1BBB');
  assert.match(await page.textContent('#peer-state'), /^Connected · Outgoing$/);

  await page.fill('#message', 'Hello B, typed into the page');
  await page.press('#message', 'Enter');
  await page.waitForFunction(() => document.getElementById('message').value === '');
  const line = await eventually('the line in B\'s history', async () => {
    const snapshot = await b.state();
    const slot = slotWith(snapshot, 'SP1AAA');
    return slot >= 0 && snapshot.sessions[slot].history.find((h) => h.kind === 'rx' && h.text.includes('Hello B, typed into the page'));
  });
  assert.equal(line.text.trim(), 'Hello B, typed into the page');
});

test('a UI frame broadcast from A\'s monitor view reaches B', async () => {
  const { page } = pageA;
  await page.click('#nav [data-view="monitor"]');
  await page.waitForFunction(() => !document.getElementById('broadcast-send').disabled);
  await page.fill('#broadcast-text', 'CQ from the monitor view');
  await page.click('#broadcast-send');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'UI frame queued for sending');
  await eventually('the frame in B\'s monitor', async () => (await b.state()).monitor.some((m) => m.text.includes('CQ from the monitor view')));
  await page.click('#nav [data-view="terminal"]');
});

test('a file sent with YAPP from A is accepted in B\'s page and listed there', async () => {
  const content = Buffer.from(Array.from({ length: 3000 }, (_, i) => `QSO ${i} 145.300 SP1BBB\n`).join('').slice(0, 3000));
  await pageA.page.setInputFiles('#yapp-file', { name: 'logbook.adi', mimeType: 'text/plain', buffer: content });
  await pageA.page.waitForFunction(() => document.getElementById('toast').textContent === 'YAPP transfer started');

  // B's operator sees the offer on the session's tab, before its header came.
  const { page } = pageB;
  const slot = slotWith(await b.state(), 'SP1AAA');
  await page.click(`#session-tabs [data-session="${slot}"]`);
  await page.waitForSelector('#transfer-bar:not([hidden]) #yapp-accept', { timeout: 30000 });
  assert.equal(await page.textContent('#transfer-bar'), 'Przychodzący plik — przyjąć go?PrzyjmijOdrzuć');
  await page.click('#yapp-accept');

  await eventually('"YAPP sent" in A\'s history', async () => (await a.state()).sessions.some((s) => s.history.some((h) => h.text === 'YAPP sent: logbook.adi')), 60000);
  await page.click('#nav [data-view="files"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#file-list .file-name')].some((n) => n.textContent === 'logbook.adi'), null, { timeout: 30000 });
  assert.match(await page.textContent('#file-summary'), /^Pliki 1 \/ 1000 · zajęte miejsce 3000 B$/);
  await page.click('#nav [data-view="terminal"]');
});

test('the stations\' refusals read in words in the page\'s language: a connect to oneself, a YAPP name with Polish letters', async () => {
  for (const [opened, station, text] of [[pageA, a, 'The station cannot connect to its own callsign'],
    [pageB, b, 'Stacja nie może połączyć się sama ze sobą (z własnym znakiem).']]) {
    const { page } = opened;
    await page.click('#open-connect');
    await page.waitForFunction(() => document.getElementById('connect-interface').value !== '');
    await page.fill('#connect-call', station.callsign);
    await page.click('#connect-submit');
    await page.waitForFunction((t) => document.getElementById('error-text').textContent === t && document.getElementById('error').closest('dialog'), text);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('connect-dialog').open);
  }
  // The session that the file went over is still up in B's page.
  const { page } = pageB;
  await page.waitForFunction(() => !document.getElementById('send-file').disabled, null, { timeout: 30000 });
  await page.setInputFiles('#yapp-file', { name: 'zażółć.txt', mimeType: 'text/plain', buffer: Buffer.from('73') });
  await page.waitForFunction(() => document.getElementById('error-text').textContent
    === 'Nieprawidłowa nazwa pliku: dozwolone są tylko litery i cyfry ASCII (bez polskich liter), spacje oraz ._-()[].');
});

test('a mail written in A\'s page is stored, listed and read', async () => {
  const { page } = pageA;
  await page.click('#nav [data-view="mail"]');
  await page.click('#open-new-mail');
  await page.fill('#mail-to', 'sp1aaa');
  await page.fill('#mail-subject', 'Sked on 145.300');
  await page.fill('#mail-body', 'QRV at 20:00 UTC?\n73 de SP1AAA');
  await page.click('#mail-send');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Message saved');
  const stored = await eventually('the mail in A\'s mailbox', async () => (await a.state()).mail.find((m) => m.subject === 'Sked on 145.300'));
  assert.equal(stored.to, 'SP1AAA');
  assert.equal(stored.read, false);

  await page.click(`#mail-rows [data-mail-open="${stored.id}"]`);
  await page.waitForFunction(() => document.getElementById('mail-read-dialog').open);
  assert.equal(await page.textContent('#mail-read-subject'), 'Sked on 145.300');
  assert.equal(await page.textContent('#mail-read-body'), 'QRV at 20:00 UTC?\n73 de SP1AAA');
  await eventually('the mail marked read', async () => (await a.state()).mail.find((m) => m.id === stored.id).read === true);
  await page.keyboard.press('Escape');
  await page.click('#nav [data-view="terminal"]');
});

test('a setting changed in B\'s page is saved into station.conf', async () => {
  const { page } = pageB;
  await page.click('#nav [data-view="settings"]');
  await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
  await page.fill('#settings-myname', 'Stacja testowa Bogdana');
  await page.click('#settings-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Ustawienia zapisane.', null, { timeout: 30000 });
  assert.match(b.config(), /^myname=Stacja testowa Bogdana$/m);
  // The running session was left alone: the name needs no rebuild.
  assert.ok(slotWith(await b.state(), 'SP1AAA') >= 0);
  await page.click('#nav [data-view="terminal"]');
});

test('the interface card in A\'s settings tests its TNC address', async () => {
  const { page } = pageA;
  await page.click('#nav [data-view="settings"]');
  await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
  await page.click('[data-settings-tab="interfaces"]');
  const card = '#if-cards .if-card:nth-of-type(1)';
  await page.click(card + ' .if-toggle');
  assert.equal(await page.inputValue(card + ' .if-endpoint'), `127.0.0.1:${air.port}`);
  await page.click(card + ' .if-action');
  await page.waitForFunction((c) => document.querySelector(c + ' .if-status').textContent === 'A TNC answers at this address.', card);
  // A probe changes nothing: the interface stays online and nothing was saved.
  assert.ok((await a.state()).interfaces[0].online);
  await page.click('#nav [data-view="terminal"]');
});

test('every view of both pages, with what the workflows left, lays out without sideways scrolling', async () => {
  mkdirSync(screenshotDir, { recursive: true });
  for (const [opened, language] of [[pageA, 'en'], [pageB, 'pl']]) {
    const { page } = opened;
    for (const [width, height] of [[1280, 850], [800, 600]]) {
      await page.setViewportSize({ width, height });
      for (const key of ['terminal', 'heard', 'monitor', 'mail', 'files', 'interfaces', 'settings', 'diagnostics']) {
        if (key === 'mail' && await page.isHidden('#nav-mail')) continue;
        await page.click(`#nav [data-view="${key}"]`);
        await page.waitForFunction((k) => !document.getElementById('view-' + k).hidden, key);
        if (key === 'settings') await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
        assert.deepEqual(await overflowingScrollers(page), [], `${language} ${key} at ${width}x${height}`);
        if (key === 'interfaces') {
          await page.waitForFunction(() => document.querySelectorAll('#interfaces-rows .iface-row').length === 2);
          assert.deepEqual(await brokenWords(page, '#interfaces-table th, #interfaces-table td:not(.iface-error)'), [], `${language} ${key} at ${width}x${height}`);
        }
        await page.screenshot({ path: join(screenshotDir, `station-${key}-${width}x${height}-${language}.png`) });
      }
    }
    await page.click('#nav [data-view="terminal"]');
  }
});
