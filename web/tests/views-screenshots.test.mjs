// Screenshots of the mail, files, interfaces and settings views at the
// desktop window's size and at its minimum, in both languages, written to
// build/web-screenshots/ for a person to look at. None of them may make the
// page wider than the window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { FakeStation, answer, brokenWords, openPage, overflowingScrollers, screenshotDir, setup } from './harness.mjs';
import { configDetails, filesAnswer, viewsSnapshot } from './views-fixture.mjs';

let env;
before(async () => { env = await setup(); mkdirSync(screenshotDir, { recursive: true }); });
after(async () => { await env?.close(); });

const now = Math.floor(Date.now() / 1000);
// Long texts of the kinds the station really sends: interface names,
// addresses with ports and counters, device paths, BLE errors, file names
// and mail subjects at their limits.
const LONG_DEVICE = '/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0';

function station(language) {
  const snapshot = viewsSnapshot({
    mailAnnouncements: [{ call: 'SR5BBS-10', interface: 'VHF', via: 'SR5DIG SR5WAW-2' }],
  });
  Object.assign(snapshot.interfaces[0], { name: 'radio', description: 'Ferrite 1200 Bd, antena X-50 na maszcie', endpoint: '127.0.0.1:27411',
    queuedFrames: 123456, writtenFrames: 9876543, invalidFrames: 12345 });
  Object.assign(snapshot.interfaces[1], { name: 'HF_PACKET_300BD', endpoint: 'serial:' + LONG_DEVICE + '@9600', error: LONG_DEVICE + ': No such file or directory' });
  snapshot.interfaces[2].error = 'BLE startup: Error: "GATT subscribe: disconnected during subscription"';
  snapshot.mail.unshift({ id: 4, from: 'SR5BBS-10', to: 'SP5XRN', kind: 'B', read: false, time: now - 60,
    subject: 'Zawody UKF SP Contest 2026: regulamin, godziny, pasma 144/432 MHz i tryby pracy',
    body: 'Regulamin w załączniku.' });
  Object.assign(snapshot.sessions[0], {
    call: 'SP5ABC', state: 'Connected', interface: 0, history: [{ id: 1, kind: 'info', text: 'Connected to SP5ABC' }],
    transfer: { name: 'SP5XRN_logbook_2026-12-31_contest_export_final.adi', sending: true, done: 4096, size: 16384, confirm: false },
  });
  const files = filesAnswer();
  files.files.push({ name: 'SP5XRN_logbook_2026-12-31_contest_export_final_version_2.adi', size: 1048576, modified: now - 60 });
  files.count += 1;
  files.usedBytes += 1048576;
  return new FakeStation({
    language,
    snapshot,
    routes: {
      'config/details': () => answer.json(configDetails({ language })),
      templates: () => answer.json(['Welcome {peercall} at {mycall}', 'Bye', 'Info', 'Beacon {mycall}']),
      files: () => answer.json(files),
      'ble/scan': () => answer.json([{ device: 'C4:DE:E2:10:AA:01', name: 'Ferrite TNC' }, { device: 'D0:11:22:33:44:55', name: null }]),
      'ble/inspect': () => answer.json(['0003', '0002'].map((id, i) => ({
        service: '6e400001-b5a3-f393-e0a9-e50e24dcca9e', characteristic: `6e40${id}-b5a3-f393-e0a9-e50e24dcca9e`,
        notify: i === 0, write: i === 1, fast: i === 1, properties: '',
      }))),
    },
  });
}


for (const language of ['en', 'pl']) {
  for (const [width, height] of [[1280, 850], [800, 600]]) {
    test(`mail, files, interfaces and settings at ${width}x${height} in ${language}`, async () => {
      const { page, finish } = await openPage(env, station(language), { viewport: { width, height } });
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      const shot = async (name) => {
        assert.deepEqual(await overflowingScrollers(page), [], name);
        await page.screenshot({ path: join(screenshotDir, `${name}-${width}x${height}-${language}.png`) });
      };
      await page.waitForSelector('#mail-announcements:not([hidden])');
      await shot('terminal-mail-yapp');
      for (const key of ['mail', 'files', 'interfaces']) {
        await page.click(`#nav [data-view="${key}"]`);
        await page.waitForFunction((k) => !document.getElementById('view-' + k).hidden, key);
        if (key === 'files') await page.waitForSelector('#file-list .file-item:not(.file-head)');
        if (key === 'interfaces') {
          await page.waitForSelector('#interfaces-rows .iface-row');
          // Names, addresses, ports, states and counters never break inside a word.
          assert.deepEqual(await brokenWords(page, '#interfaces-table th, #interfaces-table td:not(.iface-error)'), [], key);
        }
        await shot(key);
      }
      await page.click('#nav [data-view="files"]');
      await page.click('[data-file-layout="grid"]');
      await shot('files-grid');
      await page.click('[data-file-layout="list"]');
      await page.click('#nav [data-view="settings"]');
      await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
      for (const tab of ['station', 'interfaces', 'beacon', 'mailbox', 'messages', 'yapp', 'ax25', 'application']) {
        await page.click(`[data-settings-tab="${tab}"]`);
        if (tab === 'interfaces') {
          await page.click('.if-card:nth-of-type(3) .if-toggle');
          await page.click('.if-card:nth-of-type(3) .if-action');
          await page.waitForFunction(() => document.querySelectorAll('.if-card:nth-of-type(3) .if-device-select option').length === 3);
          await page.selectOption('.if-card:nth-of-type(3) .if-device-select', 'D0:11:22:33:44:55');
          await page.waitForSelector('.if-card:nth-of-type(3) .if-advanced:not([hidden])');
          await page.$eval('.if-card:nth-of-type(3)', (card) => card.scrollIntoView());
          await shot('settings-ble');
          await page.click('.if-card:nth-of-type(3) .if-toggle');
          await page.click('.if-card:nth-of-type(1) .if-toggle');
        }
        if (tab === 'messages') await page.click('#settings-templates-card > summary');
        await page.evaluate(() => window.scrollTo(0, 0));
        await shot('settings-' + tab);
      }
      await finish();
    });
  }
}
