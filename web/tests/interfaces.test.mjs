// TNC interfaces against a fake station: the status table with reconnecting,
// and the interface cards in Settings with their hardware probes (TCP test,
// serial ports, BLE scan and inspect), the profile they build and the checks
// made before saving.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, baseSnapshot, brokenWords, FAILED_LOAD, FakeStation, fields, openPage, sent, setup, sleep } from './harness.mjs';
import { FERRITE_PROFILE, bleProfile, configDetails, ifaceRow, ifaceStatus } from './views-fixture.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });


const FFE0 = '0000ffe0-0000-1000-8000-00805f9b34fb';
const FFE1 = '0000ffe1-0000-1000-8000-00805f9b34fb';
const char = (service, characteristic, props) => ({ service, characteristic, notify: false, write: false, fast: false, properties: '', ...props });

test('the status table: addresses, states, counters, errors and reconnecting', async () => {
  const station = new FakeStation({
    snapshot: baseSnapshot({
      interfaces: [
        ifaceStatus(0, 'VHF', { description: '<b>desc</b>', online: true, queuedFrames: 2, writtenFrames: 40, invalidFrames: 1, proxyPort: 8100, proxyClients: 3 }),
        ifaceStatus(1, 'HF', { endpoint: '/dev/ttyUSB0', queuedFrames: 5, error: 'BLE startup: Error: "GATT connect: device not found"' }),
        ifaceStatus(2, 'BLE', { endpoint: FERRITE_PROFILE, enabled: false, error: 'BLE: helper stopped before GATT was ready' }),
      ],
    }),
    routes: { reconnect: () => answer.json({ ok: true }), retry: () => answer.json({ error: 'Station busy; retry' }, 503) },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.click('#nav [data-view="interfaces"]');
  await page.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelectorAll('#interfaces-rows tr.iface-row').length === 3);
  const rows = await page.$$eval('#interfaces-rows tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(rows, [
    ['VHF', '<b>desc</b>', '127.0.0.1:8000 · TNC Proxy :8100 · Clients: 3', '● ONLINE', '2', '40', '1', '—', 'Reconnect'],
    ['HF', '', '/dev/ttyUSB0', '○ OFFLINE', '—', '—', '—', 'BLE start: GATT connection: device not found', 'Reconnect'],
    ['BLE', '', 'C4:DE:E2:10:AA:01', 'DISABLED', '—', '—', '—', 'BLE: the BLE helper stopped before GATT was ready', 'Reconnect'],
  ]);
  assert.equal(await page.$$eval('#interfaces-rows b', (n) => n.length), 0);
  assert.deepEqual(await page.$$eval('#interfaces-rows [data-reconnect]', (b) => b.map((n) => n.disabled)), [false, false, true]);
  await page.click('#interfaces-rows [data-reconnect="1"]');
  await station.waitFor('reconnect', 1);
  assert.deepEqual(fields(sent(station, 'reconnect')[0]), { interface: '1', name: 'HF' });
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Reconnecting · HF');
  await page.click('#interfaces-retry');
  await station.waitFor('retry', 1);
  await page.waitForFunction(() => document.getElementById('error-text').textContent === 'Station busy; retry');
  station.snapshot.interfaces = [];
  await page.waitForFunction(() => document.getElementById('interfaces-rows').textContent === 'No interfaces configured.');
  await finish();
});

test('the status table fits its panel at every width from 800 px, in both languages, and breaks no word', async () => {
  const interfaces = [
    ifaceStatus(0, 'VHF_PACKET_1200', { description: 'Ferrite 1200 Bd, antena X-50 na maszcie', online: true, queuedFrames: 12, writtenFrames: 123456,
      invalidFrames: 7, proxyPort: 8100, proxyClients: 2 }),
    ifaceStatus(1, 'HF', { description: 'Serial TNC', endpoint: 'serial:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0@9600',
      error: '/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0: No such file or directory' }),
    ifaceStatus(2, 'BLE', { endpoint: FERRITE_PROFILE, error: 'BLE startup: Error: "GATT subscribe: disconnected during subscription"' }),
  ];
  for (const language of ['en', 'pl']) {
    const station = new FakeStation({ language, snapshot: baseSnapshot({ interfaces }) });
    const { page, finish } = await openPage(env, station);
    await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
    await page.click('#nav [data-view="interfaces"]');
    await page.waitForSelector('#interfaces-rows .iface-row');
    for (const width of [800, 900, 1000, 1150, 1151, 1200, 1280, 1350, 1351, 1440]) {
      await page.setViewportSize({ width, height: 850 });
      // Every cell and button lies inside the panel, none scrolled away.
      const problems = await page.evaluate(() => {
        const wrap = document.querySelector('#view-interfaces .table-wrap');
        const frame = wrap.getBoundingClientRect();
        const out = [];
        if (wrap.scrollWidth > wrap.clientWidth) out.push(`table ${wrap.scrollWidth} px in ${wrap.clientWidth} px`);
        for (const node of wrap.querySelectorAll('th, td, button')) {
          const box = node.getBoundingClientRect();
          if (box.width && (box.left < frame.left - 0.5 || box.right > frame.right + 0.5)) out.push(`${node.tagName} "${node.textContent}" at ${box.left}..${box.right}`);
          if (node.scrollWidth > node.clientWidth + 1) out.push(`${node.tagName} "${node.textContent}" cut`);
        }
        return out;
      });
      assert.deepEqual(problems, [], `${language} at ${width} px`);
      // Names, addresses, ports, states and counters wrap between words only.
      assert.deepEqual(await brokenWords(page, '#interfaces-table th, #interfaces-table td:not(.iface-error)'), [], `${language} at ${width} px`);
    }
    await finish();
  }
});

function cardStation(routes, interfaces) {
  return new FakeStation({
    snapshot: baseSnapshot(),
    routes: {
      'config/details': () => answer.json(configDetails({ interfaces })),
      ...routes,
    },
  });
}

const card = (n) => `#if-cards .if-card:nth-of-type(${n})`;
const status = (page, n) => page.textContent(card(n) + ' .if-status');
const preview = (page) => page.inputValue('#settings-preview');
async function openInterfaces(page) {
  await page.click('#nav [data-view="settings"]');
  await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
  await page.click('[data-settings-tab="interfaces"]');
}

test('probes on a card: TCP test and serial ports, each transport keeping its own address', async () => {
  let tcpOk = true;
  const station = cardStation({
    'tcp/test': () => (tcpOk ? answer.json({}) : answer.text('TNC probe unavailable', 503)),
    'serial/ports': () => answer.json(['/dev/ttyACM0', '/dev/ttyUSB1']),
  }, [ifaceRow('VHF', { endpoint: '127.0.0.1:8001' }), ifaceRow('HF', { transport: 'serial', endpoint: '/dev/ttyUSB0', baud: 19200, priority: 1 })]);
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await openInterfaces(page);
  // Cards start collapsed.
  assert.deepEqual(await page.$$eval('#if-cards .if-card', (c) => c.map((n) => n.classList.contains('collapsed'))), [true, true]);
  assert.deepEqual(await page.$$eval('#if-cards .if-card-title', (c) => c.map((n) => n.textContent)), ['Interface 1VHF', 'Interface 2HF']);
  await page.click(card(1) + ' .if-toggle');
  assert.equal(await page.textContent(card(1) + ' .if-action'), 'Test');
  await page.fill(card(1) + ' .if-endpoint', 'localhost');
  await page.click(card(1) + ' .if-action');
  assert.equal(await status(page, 1), 'No TNC answers at this address.');
  assert.equal(sent(station, 'tcp/test').length, 0);
  await page.fill(card(1) + ' .if-endpoint', ' 10.0.0.5:8001 ');
  await page.click(card(1) + ' .if-action');
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === 'A TNC answers at this address.', card(1) + ' .if-status');
  assert.deepEqual(fields(sent(station, 'tcp/test')[0]), { target: '10.0.0.5:8001' });
  tcpOk = false;
  await page.click(card(1) + ' .if-action');
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === 'No TNC answers at this address.', card(1) + ' .if-status');

  // Expanding a serial card lists the ports; its own device stays, marked unavailable.
  await page.click(card(2) + ' .if-toggle');
  await station.waitFor('serial/ports', 1);
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === 'Choose a port from the list.', card(2) + ' .if-status');
  const options = await page.$$eval(card(2) + ' .if-device-select option', (o) => o.map((n) => [n.value, n.textContent]));
  assert.deepEqual(options, [['', '— choose —'], ['/dev/ttyACM0', '/dev/ttyACM0'], ['/dev/ttyUSB1', '/dev/ttyUSB1'], ['/dev/ttyUSB0', '/dev/ttyUSB0 · unavailable']]);
  assert.equal(await page.inputValue(card(2) + ' .if-device-select'), '/dev/ttyUSB0');
  assert.ok(await page.isHidden(card(2) + ' .if-endpoint'));
  await page.selectOption(card(2) + ' .if-device-select', '/dev/ttyACM0');
  assert.match(await preview(page), /^interface_HF=serial:\/dev\/ttyACM0@19200,0,1,true,$/m);
  // Switching to TCP and back restores the chosen port.
  await page.selectOption(card(2) + ' .if-transport', 'tcp');
  assert.equal(await page.inputValue(card(2) + ' .if-endpoint'), '');
  await page.fill(card(2) + ' .if-endpoint', '127.0.0.1:9000');
  await page.selectOption(card(2) + ' .if-transport', 'serial');
  await station.waitFor('serial/ports', 2);
  assert.equal(await page.inputValue(card(2) + ' .if-device-select'), '/dev/ttyACM0');
  await page.selectOption(card(2) + ' .if-transport', 'tcp');
  assert.equal(await page.inputValue(card(2) + ' .if-endpoint'), '127.0.0.1:9000');
  await finish();
});

test('BLE: scanning, merging devices, inspecting and building the profile', async () => {
  let scanAnswers = [
    [{ device: 'AA:BB:CC:DD:EE:01', name: 'Ferrite TNC' }],
    [{ device: 'AA:BB:CC:DD:EE:01', name: null }, { device: 'AA:BB:CC:DD:EE:02', name: '<i>x</i>' }],
  ];
  const ferrite = [char(FFE0, FFE1, { notify: true, fast: true, write: true }), char(FFE0, '00002a00-0000-1000-8000-00805f9b34fb', {})];
  const twoRx = [
    char('0000aaaa-0000-1000-8000-00805f9b34fb', '0000aaa1-0000-1000-8000-00805f9b34fb', { notify: true }),
    char('0000aaaa-0000-1000-8000-00805f9b34fb', '0000aaa2-0000-1000-8000-00805f9b34fb', { notify: true }),
    char('0000aaaa-0000-1000-8000-00805f9b34fb', '0000aaa3-0000-1000-8000-00805f9b34fb', { write: true }),
    // Listed twice in its service: ambiguous, never used.
    char('0000aaaa-0000-1000-8000-00805f9b34fb', '0000aaa4-0000-1000-8000-00805f9b34fb', { notify: true }),
    char('0000aaaa-0000-1000-8000-00805f9b34fb', '0000aaa4-0000-1000-8000-00805f9b34fb', { notify: true, fast: true }),
  ];
  let inspect = () => answer.json(ferrite);
  const station = cardStation({
    'ble/scan': (call) => {
      const op = fields(call).operation;
      if (op === 'stop') return answer.json([]);
      return answer.json(scanAnswers.length > 1 ? scanAnswers.shift() : scanAnswers[0]);
    },
    'ble/inspect': () => inspect(),
  }, [ifaceRow('BLE', { transport: 'ble', endpoint: '' })]);
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await openInterfaces(page);
  await page.click(card(1) + ' .if-toggle');
  assert.equal(await page.textContent(card(1) + ' .if-action'), 'Scan');
  await page.click(card(1) + ' .if-action');
  await station.waitFor('ble/scan', 2);
  const [start, poll] = sent(station, 'ble/scan').map(fields);
  assert.equal(start.operation, 'start');
  assert.match(start.target, /^[0-9a-f]{32}$/);
  assert.deepEqual(poll, { operation: 'poll', target: start.target });
  assert.ok(sent(station, 'ble/scan')[1].time - sent(station, 'ble/scan')[0].time >= 900);
  // A known device keeps its name when a later answer has none.
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 3, card(1) + ' .if-device-select option');
  assert.deepEqual(await page.$$eval(card(1) + ' .if-device-select option', (o) => o.map((n) => n.textContent)),
    ['— choose —', 'Ferrite TNC · AA:BB:CC:DD:EE:01', '<i>x</i> · AA:BB:CC:DD:EE:02']);
  assert.equal(await page.textContent(card(1) + ' .if-count'), 'Scanning · devices found: 2');
  assert.equal(await page.textContent(card(1) + ' .if-action'), 'Stop scan');

  // Choosing a device stops the scan, then reads its GATT table.
  await page.selectOption(card(1) + ' .if-device-select', 'AA:BB:CC:DD:EE:01');
  await station.waitFor('ble/inspect', 1);
  const stop = sent(station, 'ble/scan').map(fields).find((f) => f.operation === 'stop');
  assert.deepEqual(stop, { operation: 'stop', target: start.target });
  assert.ok(station.calls.findIndex((c) => c.command === 'ble/inspect') > station.calls.findIndex((c) => c.command === 'ble/scan' && fields(c).operation === 'stop'));
  assert.deepEqual(fields(sent(station, 'ble/inspect')[0]), { target: 'AA:BB:CC:DD:EE:01' });
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === 'Ferrite TNC recognised. Profile ready.', card(1) + ' .if-status');
  const profile = bleProfile({ device: 'AA:BB:CC:DD:EE:01', service: FFE0, rx: FFE1, tx: FFE1, response: false, pair: false, chunk: 20, interval_ms: 25 });
  assert.ok((await preview(page)).includes('interface_BLE=ble:' + profile + ',0,0,true,'));
  assert.equal(await page.textContent(card(1) + ' .if-route option:checked'), 'Ferrite · FFE0 / FFE1 · RX ' + FFE1 + ' · TX ' + FFE1);
  // With response, chunk and interval go into the profile.
  assert.ok(!(await page.$eval(card(1) + ' .if-advanced', (d) => d.open)));
  await page.click(card(1) + ' .if-advanced > summary');
  await page.selectOption(card(1) + ' .if-write', 'ack');
  await page.fill(card(1) + ' .if-chunk', '100');
  assert.ok((await preview(page)).includes(bleProfile({ device: 'AA:BB:CC:DD:EE:01', service: FFE0, rx: FFE1, tx: FFE1, response: true, pair: false, chunk: 100, interval_ms: 25 })));
  await page.fill(card(1) + ' .if-chunk', '513');
  assert.equal(await status(page, 1), 'Choose the route and write mode to build the profile.');
  assert.match(await preview(page), /^interface_BLE=ble:,0,0,true,$/m);

  // Two receive characteristics and one transmit one give two routes and no preselection.
  inspect = () => answer.json(twoRx);
  let scans = sent(station, 'ble/scan').length;
  await page.click(card(1) + ' .if-action');
  await station.waitFor('ble/scan', scans + 1);
  await page.selectOption(card(1) + ' .if-device-select', 'AA:BB:CC:DD:EE:02');
  await station.waitFor('ble/inspect', 2);
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 3, card(1) + ' .if-route option');
  assert.ok(await page.$eval(card(1) + ' .if-advanced', (d) => d.open));
  assert.equal(await page.inputValue(card(1) + ' .if-route'), '');
  assert.equal(await status(page, 1), 'Choose the route and write mode to build the profile.');
  await page.selectOption(card(1) + ' .if-route', '1');
  assert.deepEqual(await page.$$eval(card(1) + ' .if-write option', (o) => o.map((n) => n.value)), ['ack']);
  await page.fill(card(1) + ' .if-chunk', '20');
  assert.equal(await status(page, 1), 'Profile ready. Save the settings to use it.');

  // A failed inspect drops the device; a failed scan stops with the translated error.
  inspect = () => answer.text('BLE startup: Error: "device not found"', 503);
  await page.click(card(1) + ' .if-action');
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 2, card(1) + ' .if-device-select option');
  await page.selectOption(card(1) + ' .if-device-select', 'AA:BB:CC:DD:EE:01');
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === 'Bluetooth LE error: BLE start: device not found', card(1) + ' .if-status');
  assert.equal(await page.inputValue(card(1) + ' .if-device-select'), '');
  scanAnswers = [];
  station.routes['ble/scan'] = (call) => (fields(call).operation === 'stop' ? answer.json([]) : answer.text('operation would block', 503));
  await page.click(card(1) + ' .if-action');
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === 'Bluetooth LE error: operation would block', card(1) + ' .if-status');
  assert.equal(await page.textContent(card(1) + ' .if-action'), 'Scan');

  // Leaving the tab stops a running scan.
  station.routes['ble/scan'] = () => answer.json([]);
  scans = sent(station, 'ble/scan').length;
  await page.click(card(1) + ' .if-action');
  await station.waitFor('ble/scan', scans + 1);
  const id = fields(sent(station, 'ble/scan').at(-1)).target;
  scans = sent(station, 'ble/scan').length;
  await page.click('[data-settings-tab="station"]');
  await page.waitForFunction(() => !document.querySelector('#if-cards .if-count').classList.contains('live'));
  await station.waitFor('ble/scan', scans + 1);
  assert.deepEqual(sent(station, 'ble/scan').map(fields).filter((f) => f.operation === 'stop').at(-1), { operation: 'stop', target: id });
  const count = sent(station, 'ble/scan').length;
  await sleep(1300);
  assert.equal(sent(station, 'ble/scan').length, count);
  await finish();
});

test('cards: adding, removing, and the checks made before saving', async () => {
  const station = cardStation({
    'config/check': () => answer.json({ requiresDisconnect: false }),
    'config/save': () => answer.json({ ok: true }),
    'preferences/save': () => answer.json({ ok: true }),
  }, [ifaceRow('VHF', { proxyPort: 8100 }), ifaceRow('HF', { endpoint: '127.0.0.1:8002', priority: 1 })]);
  const { page, finish } = await openPage(env, station);
  await openInterfaces(page);
  await page.click('#if-add');
  assert.equal(await page.inputValue(card(3) + ' .if-name'), 'TNC1');
  assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), card(3) + ' .if-name'));
  await page.fill(card(3) + ' .if-name', 'tnc2');
  await page.click('#if-add');
  // Names are compared in upper case.
  assert.equal(await page.inputValue(card(4) + ' .if-name'), 'TNC1');
  await page.click(card(3) + ' .if-remove');
  assert.deepEqual(await page.$$eval('#if-cards .if-title', (n) => n.map((x) => x.textContent)), ['Interface 1', 'Interface 2', 'Interface 3']);
  await page.click(card(3) + ' .if-remove');

  const cases = [
    [2, '.if-name', 'VHF', 'TNC interface names must be unique.'],
    [2, '.if-name', 'H F', 'The interface name must have 1-16 ASCII characters: letters, digits or _.'],
    [2, '.if-endpoint', '127.0.0.1', 'The TCP/IP address must have the form host:port.'],
    [2, '.if-port', '16', 'The KISS port must be between 0 and 15.'],
    [2, '.if-priority', '256', 'The interface priority must be between 0 and 255.'],
  ];
  for (const [n, field, value, message] of cases) {
    await page.click(card(n) + ' .if-toggle');
    if (await page.$eval(card(n), (c) => c.classList.contains('collapsed'))) await page.click(card(n) + ' .if-toggle');
    const original = await page.inputValue(card(n) + ' ' + field);
    await page.fill(card(n) + ' ' + field, value);
    await page.click('#settings-save');
    await page.waitForFunction((m) => document.getElementById('error-text').textContent === m, message);
    assert.equal(await page.textContent(card(n) + ' .field-error'), message, value);
    assert.ok(await page.$eval(card(n) + ' ' + field, (f) => f.classList.contains('invalid')));
    await page.fill(card(n) + ' ' + field, original);
    assert.equal(await page.$$eval('.field-error', (e) => e.length), 0);
  }
  // PROXY ports: the second card with the same port is refused; LAN addresses must be private.
  await page.check(card(2) + ' .proxy-proxy');
  await page.fill(card(2) + ' .proxy-listen', '8100');
  await page.click('#settings-save');
  await page.waitForFunction(() => /^The PROXY port must be/.test(document.getElementById('error-text').textContent));
  assert.ok(await page.$eval(card(2) + ' .proxy-listen', (f) => f.classList.contains('invalid')));
  await page.fill(card(2) + ' .proxy-listen', '8101');
  await page.check(card(2) + ' .proxy-lan');
  for (const address of ['172.32.0.1', '192.168.01.1', '10.0.0']) {
    await page.fill(card(2) + ' .proxy-address', address);
    await page.click('#settings-save');
    await page.waitForFunction(() => /^Give a private IPv4 address/.test(document.getElementById('error-text').textContent));
  }
  await page.fill(card(2) + ' .proxy-address', '172.31.255.255');
  assert.match(await preview(page), /^proxy_HF=8101,172\.31\.255\.255$/m);
  assert.equal(sent(station, 'config/check').length, 0);
  await page.click('#settings-save');
  await station.waitFor('config/check', 1);
  await finish();
});
