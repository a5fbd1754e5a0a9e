// The Settings view against a fake station: the form loaded from the
// station's answers, the station.conf text it writes, the save with its
// disconnect question, the checks and the placing of errors at their fields,
// the unsaved-changes question, import and export, templates, notification
// tests and the start switch.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, FAILED_LOAD, FakeStation, fields, openPage, sent, setup } from './harness.mjs';
import { FERRITE_PROFILE, configDetails, viewsSnapshot } from './views-fixture.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const toastIs = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
const errorIs = (page, text) => page.waitForFunction((t) => document.getElementById('error-text').textContent === t, text);

// The text the form writes for the fixture's configuration with `callsign`.
function expectedText(callsign) {
  const notify = (kind, inApp, native, sound) => [`notification_${kind}_in_app=${inApp}`, `notification_${kind}_native=${native}`, `notification_${kind}_sound=${sound}`];
  return [
    ...['incoming_connection', 'outgoing_connection', 'terminal_message', 'disconnection'].flatMap((k) => notify(k, true, true, 1)),
    ...notify('mailbox', true, true, 2), ...notify('yapp', true, true, 1), ...notify('critical', true, true, 1),
    `callsign=${callsign}`, 'myname=Jan', 'locator=KO02MF', 'language=en', 'check_updates=true', 'welcome_enabled=true', 'goodbye_enabled=false',
    'remote_commands=true', 'beacon_enabled=true', 'beacon_seconds=1200', 'beacon_to=BEACON', 'digipeat_enabled=false', 't1_ms=5000',
    't3_ms=180000', 'retries=10', 'paclen=128', 'accept_incoming=true', 'ax25_autonegotiation=true', 'ax25_modulo_128=true',
    'mailbox_enabled=true', 'mailbox_callsign=SP5XRN-8', 'mail_beacon=true', 'mail_beacon_on_new=false', 'mail_beacon_header=Mail For',
    'yapp_enabled=true', 'yapp_auto_receive=false', 'yapp_ask_location=false', 'yapp_download_dir=', 'yapp_max_files=1000',
    'yapp_auto_cleanup=true',
    'interface_VHF=127.0.0.1:8001,0,0,true,Ferrite 1200 Bd', 'proxy_VHF=8100', 'beacon_interface_VHF=true,',
    'interface_HF=serial:/dev/ttyUSB0@9600,0,1,true,Serial TNC', 'beacon_interface_HF=true,',
    `interface_BLE=ble:${FERRITE_PROFILE},0,2,false,`, 'beacon_interface_BLE=true,',
    '',
    ...notify('tnc_connected', true, true, 1), ...notify('tnc_disconnected', true, true, 1), ...notify('mheard_new_station', false, false, 1),
  ].join('\n');
}

// A station whose configuration follows what the page saves.
function settingsStation(routes = {}, snapshot = viewsSnapshot()) {
  const details = configDetails();
  const station = new FakeStation({
    snapshot,
    webDetails: { ...new FakeStation().webDetails, statisticsEnabled: true, statisticsRetentionDays: '90' },
    routes: {
      'config/details': () => answer.json(details),
      templates: () => answer.json(['Hello {peercall}', 'Bye', 'Info <b>x</b>', 'Beacon']),
      'config/check': () => answer.json({ requiresDisconnect: false }),
      'config/save': (call) => {
        const callsign = /^callsign=(.*)$/m.exec(fields(call).text)[1];
        details.callsign = callsign;
        station.snapshot.callsign = callsign;
        return answer.json({ ok: true });
      },
      'preferences/save': () => answer.json({ ok: true }),
      ...routes,
    },
  });
  return station;
}

// The error note in a field's own box.
const noteAt = (page, field) => page.$eval(field, (f) => f.closest('.field').querySelector('.field-error')?.textContent ?? null);

async function enterSettings(page) {
  await page.click('#nav [data-view="settings"]');
  await page.waitForFunction(() => document.documentElement.lang === 'en' && !document.getElementById('settings-save').disabled);
}

test('the form is loaded from the station and saved as one station.conf text', async () => {
  const station = settingsStation({ 'preferences/save': () => answer.json({ ok: true, restartRequired: true }) });
  const { page, finish } = await openPage(env, station);
  await enterSettings(page);
  assert.equal(await page.inputValue('#settings-callsign'), 'SP5XRN');
  assert.equal(await page.inputValue('#settings-beacon-seconds'), '20');
  assert.ok(await page.isChecked('#settings-modulo-128'));
  assert.ok(!(await page.isChecked('#settings-goodbye')));
  assert.ok(await page.isChecked('#settings-statistics'));
  assert.equal(await page.inputValue('#settings-statistics-retention'), '90');
  assert.equal(await page.inputValue('#notification-mailbox-sound'), '2');
  assert.ok(!(await page.isChecked('#notification-mheard_new_station-in-app')));
  assert.equal(await page.textContent('#settings-status'), '');
  const autostart = sent(station, 'desktop/autostart')[0];
  assert.equal(autostart.body, '');
  assert.equal(await page.inputValue('#settings-preview'), expectedText('SP5XRN'));

  // While YAPP is off its notifications are written off, and its row is locked.
  await page.click('[data-settings-tab="yapp"]');
  await page.uncheck('#settings-yapp');
  assert.match(await page.inputValue('#settings-preview'), /notification_yapp_in_app=false\nnotification_yapp_native=false\nnotification_yapp_sound=0\n/);
  assert.ok(await page.isDisabled('#notification-yapp-in-app'));
  assert.equal(await page.textContent('#settings-status'), 'Unsaved changes');
  await page.check('#settings-yapp');
  assert.equal(await page.textContent('#settings-status'), '');

  await page.click('[data-settings-tab="station"]');
  await page.fill('#settings-callsign', ' SP5NEW ');
  await page.click('[data-settings-tab="application"]');
  await page.selectOption('#settings-statistics-retention', '30');
  await page.click('#settings-save');
  await toastIs(page, 'Settings saved. Restart the application to apply the web access changes.');
  assert.equal(fields(sent(station, 'config/check')[0]).text, expectedText('SP5NEW'));
  assert.equal(fields(sent(station, 'config/save')[0]).text, expectedText('SP5NEW'));
  assert.deepEqual(fields(sent(station, 'preferences/save')[0]), { statistics_enabled: 'true', statistics_retention_days: '30' });
  assert.equal(sent(station, 'disconnect-all').length, 0);
  // The form is loaded again and the page waits for the snapshot to show it.
  assert.equal(sent(station, 'config/details').length, 3);
  assert.equal(await page.textContent('#brand-callsign'), 'SP5NEW');
  assert.equal(await page.textContent('#settings-status'), '');
  const order = station.calls.map((c) => c.command).filter((c) => ['config/check', 'config/save', 'preferences/save'].includes(c));
  assert.deepEqual(order, ['config/check', 'config/save', 'preferences/save']);
  await finish();
});

test('a change that needs the sessions disconnected asks first', async () => {
  const snapshot = viewsSnapshot({ mailboxSessions: 1 });
  Object.assign(snapshot.sessions[2], { call: 'SP5ABC', state: 'Connected', interface: 0 });
  const station = settingsStation({
    'config/check': () => answer.json({ requiresDisconnect: true }),
    'disconnect-all': () => {
      // The sessions go away after a few polls.
      let polls = 0;
      station.routes.state = () => {
        polls += 1;
        if (polls === 3) {
          station.snapshot.sessions[2] = { ...station.snapshot.sessions[2], call: '', state: 'Idle' };
          station.snapshot.mailboxSessions = 0;
        }
        return answer.json(station.snapshot);
      };
      return answer.json({ ok: true });
    },
  }, snapshot);
  const { page, finish } = await openPage(env, station);
  await enterSettings(page);
  await page.waitForFunction(() => /Sessions are active/.test(document.getElementById('settings-save').title));
  await page.click('[data-settings-tab="ax25"]');
  await page.fill('#settings-paclen', '200');
  await page.click('#settings-save');
  await page.waitForSelector('#config-restart-dialog[open]');
  assert.equal(await page.textContent('#config-restart-dialog .dialog-lead'),
    'This change needs the terminal and MailBox sessions disconnected. Disconnect them and save the settings?');
  await page.click('#config-restart-cancel');
  await page.waitForFunction(() => !document.getElementById('settings-save').disabled);
  assert.equal(sent(station, 'disconnect-all').length + sent(station, 'config/save').length, 0);
  assert.equal(await page.inputValue('#settings-paclen'), '200');

  await page.click('#settings-save');
  await page.waitForSelector('#config-restart-dialog[open]');
  await page.click('#config-restart-confirm');
  await toastIs(page, 'Settings saved.');
  const commands = station.calls.map((c) => c.command);
  const disconnect = commands.indexOf('disconnect-all');
  const save = commands.indexOf('config/save');
  assert.ok(disconnect > 0 && save > disconnect);
  assert.ok(commands.slice(disconnect, save).filter((c) => c === 'state').length >= 3);
  assert.match(fields(sent(station, 'config/save')[0]).text, /^paclen=200$/m);
  await finish();
});

test('checks in the page and station errors are shown at their fields', async () => {
  let checkAnswer = answer.json({ error: 'Call must be 1-6 letters/digits with optional SSID 0-15' }, 400);
  const station = settingsStation({ 'config/check': () => checkAnswer });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await enterSettings(page);
  const cases = [
    ['beacon', '#settings-beacon-seconds', '9', 'The beacon interval must be 10 to 1440 minutes.'],
    ['beacon', '#settings-beacon-seconds', '10.5', 'The beacon interval must be 10 to 1440 minutes.'],
    ['station', '#settings-locator', 'JO9', 'The QTH locator must use the Maidenhead form, e.g. JO92AA.'],
    ['station', '#settings-myname', 'Jan # SP5', 'The character "#" starts a comment in station.conf and cannot be used in the settings.'],
  ];
  for (const [tab, field, value, message] of cases) {
    await page.click('[data-settings-tab="' + tab + '"]');
    const original = await page.inputValue(field);
    await page.fill(field, value);
    // Saving from another tab brings the field's tab back.
    await page.click('[data-settings-tab="mailbox"]');
    await page.click('#settings-save');
    await errorIs(page, message);
    assert.equal(await page.getAttribute('[data-settings-tab="' + tab + '"]', 'aria-selected'), 'true', value);
    assert.equal(await noteAt(page, field), message);
    assert.ok(await page.$eval(field, (f) => f.classList.contains('invalid')));
    await page.fill(field, original);
    assert.equal(await page.$$eval('.field-error', (n) => n.length), 0);
  }
  assert.equal(sent(station, 'config/check').length, 0);

  // A station message is matched to its field by its words, and shown as the catalog says it.
  await page.click('[data-settings-tab="yapp"]');
  await page.click('#settings-save');
  await errorIs(page, 'Use 1–6 letters or digits, with an optional SSID from 0 to 15.');
  assert.equal(await page.getAttribute('[data-settings-tab="station"]', 'aria-selected'), 'true');
  assert.equal(await noteAt(page, '#settings-callsign'), 'Use 1–6 letters or digits, with an optional SSID from 0 to 15.');
  assert.equal(sent(station, 'config/save').length, 0);
  checkAnswer = answer.json({ error: 'KISS port must be 0-15 <b>' }, 400);
  await page.click('#settings-save');
  await errorIs(page, 'KISS port must be 0-15 <b>');
  assert.equal(await page.getAttribute('[data-settings-tab="interfaces"]', 'aria-selected'), 'true');
  assert.ok(await page.$eval('#if-cards .if-card:nth-of-type(1) .if-port', (f) => f.classList.contains('invalid')));
  assert.ok(!(await page.$eval('#if-cards .if-card:nth-of-type(1)', (c) => c.classList.contains('collapsed'))));
  checkAnswer = answer.json({ error: 'Invalid notification setting: notification_foo_in_app' }, 400);
  await page.click('#settings-save');
  await errorIs(page, 'Invalid notification setting: notification_foo_in_app. Check the event and channel names.');
  assert.equal(await page.getAttribute('[data-settings-tab="application"]', 'aria-selected'), 'true');
  // Switching tabs clears the messages.
  await page.click('[data-settings-tab="beacon"]');
  assert.ok(await page.isHidden('#error'));
  await finish();
});

test('the AX.25 fields offer the limits the station enforces, and its timer messages land at their field', async () => {
  let checkAnswer = null;
  const station = settingsStation({ 'config/check': () => checkAnswer });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await enterSettings(page);
  const limits = await page.$$eval('#settings-t1, #settings-t3, #settings-retries, #settings-paclen', (n) => n.map((f) => [f.id, f.min, f.max]));
  assert.deepEqual(limits, [['settings-t1', '1000', '65535'], ['settings-t3', '1000', '3600000'], ['settings-retries', '1', '30'], ['settings-paclen', '1', '256']]);
  assert.match(await page.$eval('#settings-t1', (f) => f.closest('.field').querySelector('.help-mark').title), /1000 to 65,535 ms/);

  const timers = 'T1 must be 1000 to 65,535 ms, and T3 at least T1 and at most 3,600,000 ms.';
  const cases = [
    ['#settings-t1', '500', 'Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000', timers],
    ['#settings-t3', '500', 'Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000', timers],
    ['#settings-retries', '40', 'retries must be 1-30', 'Retries N2 must be 1 to 30.'],
    ['#settings-paclen', '300', 'paclen must be 1-256', 'The packet length PACLEN must be 1 to 256 bytes.'],
  ];
  for (const [field, value, stationText, shown] of cases) {
    await page.click('[data-settings-tab="ax25"]');
    const original = await page.inputValue(field);
    await page.fill(field, value);
    checkAnswer = answer.json({ error: stationText }, 400);
    // Saved from another tab: the AX.25 tab comes back with the message at the field.
    await page.click('[data-settings-tab="station"]');
    await page.click('#settings-save');
    await errorIs(page, shown);
    assert.equal(await page.getAttribute('[data-settings-tab="ax25"]', 'aria-selected'), 'true', field);
    assert.equal(await noteAt(page, field), shown, field);
    await page.fill(field, original);
  }
  assert.equal(sent(station, 'config/save').length, 0);
  await finish();
});

test('a station error note sits directly under its own field and the grid keeps its order, in both languages at both sizes', async () => {
  const cases = [
    ['ax25', '#settings-paclen', 'Invalid number for paclen'],
    ['ax25', '#settings-t3', 'Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000'],
    ['station', '#settings-locator', 'Locator must use Maidenhead form such as JO92aa'],
    ['station', '#settings-callsign', 'Call must be 1-6 letters/digits with optional SSID 0-15'],
  ];
  // Where every field of the grid holding `field` stands, and the note's box.
  const layout = (page, field) => page.$eval(field, (f) => {
    const grid = f.closest('.settings-grid');
    const cells = [...grid.children].map((c) => {
      const control = c.querySelector('input, select, textarea');
      const box = (control || c).getBoundingClientRect();
      return { id: control ? control.id : c.className, left: Math.round(box.left), top: Math.round(box.top) };
    });
    const note = f.closest('.field').querySelector('.field-error');
    const own = f.getBoundingClientRect();
    return {
      cells, strays: [...grid.children].filter((c) => c.classList.contains('field-error')).length,
      note: note && { left: Math.round(note.getBoundingClientRect().left), gap: Math.round(note.getBoundingClientRect().top - own.bottom), ownLeft: Math.round(own.left) },
    };
  });
  let checkAnswer = null;
  for (const language of ['en', 'pl']) {
    for (const viewport of [{ width: 1280, height: 850 }, { width: 800, height: 600 }]) {
      const station = settingsStation({ 'config/details': () => answer.json(configDetails({ language })), 'config/check': () => checkAnswer });
      const { page, finish } = await openPage(env, station, { viewport, allowedConsole: [FAILED_LOAD] });
      await page.click('#nav [data-view="settings"]');
      await page.waitForFunction((lang) => document.documentElement.lang === lang && !document.getElementById('settings-save').disabled, language);
      for (const [tab, field, stationText] of cases) {
        const what = `${language} ${viewport.width} ${field}`;
        await page.click('[data-settings-tab="' + tab + '"]');
        const before = await layout(page, field);
        checkAnswer = answer.json({ error: stationText }, 400);
        await page.click('#settings-save');
        await page.waitForSelector('.field-error');
        const after = await layout(page, field);
        assert.equal(after.strays, 0, what);
        assert.ok(after.note, what);
        // Under its own input, starting where the input starts.
        assert.equal(after.note.left, after.note.ownLeft, what);
        assert.ok(after.note.gap >= 0 && after.note.gap <= 12, `${what}: ${after.note.gap} px below the field`);
        // Every field stays in its column, in the same order.
        assert.deepEqual(after.cells.map((c) => [c.id, c.left]), before.cells.map((c) => [c.id, c.left]), what);
        // A field beside the one with the note keeps its input level with it.
        const own = after.cells.find((c) => c.id === field.slice(1));
        for (const other of after.cells.filter((c) => c.id !== own.id && before.cells.find((b) => b.id === c.id).top === before.cells.find((b) => b.id === own.id).top)) {
          assert.equal(other.top, own.top, `${what}: ${other.id}`);
        }
        // Another tab clears the note.
        await page.click('[data-settings-tab="mailbox"]');
        assert.equal(await page.$$eval('.field-error', (n) => n.length), 0);
      }
      assert.equal(sent(station, 'config/save').length, 0);
      await finish();
    }
  }
});

test('leaving with unsaved changes asks: stay, discard or save', async () => {
  const station = settingsStation();
  const { page, finish } = await openPage(env, station);
  await enterSettings(page);
  // Only opening the view asks nothing.
  await page.click('#nav [data-view="heard"]');
  await page.waitForFunction(() => !document.getElementById('view-heard').hidden);
  assert.ok(!(await page.$eval('#settings-leave-dialog', (d) => d.open)));

  await enterSettings(page);
  await page.fill('#settings-myname', 'Adam');
  await page.click('#nav [data-view="terminal"]');
  await page.waitForSelector('#settings-leave-dialog[open]');
  assert.ok(await page.evaluate(() => document.activeElement.id === 'settings-leave-stay'));
  await page.click('#settings-leave-stay');
  assert.ok(!(await page.isHidden('#view-settings')));
  assert.equal(await page.inputValue('#settings-myname'), 'Adam');
  await page.click('#nav [data-view="terminal"]');
  await page.click('#settings-leave-discard');
  await page.waitForFunction(() => !document.getElementById('view-terminal').hidden);
  assert.equal(sent(station, 'config/save').length, 0);

  await enterSettings(page);
  assert.equal(await page.inputValue('#settings-myname'), 'Jan');
  await page.fill('#settings-myname', 'Adam');
  await page.click('#nav [data-view="files"]');
  await page.click('#settings-leave-save');
  await page.waitForFunction(() => !document.getElementById('view-files').hidden);
  assert.match(fields(sent(station, 'config/save')[0]).text, /^myname=Adam$/m);
  await finish();
});

test('import fills the form only; export, templates, notification tests and the start switch', async () => {
  let autostart = () => answer.json({ enabled: true, available: true });
  const station = settingsStation({
    config: () => answer.text('callsign=SP5XRN\n'),
    'templates/save': () => answer.json({ ok: true }),
    'notifications/test': () => answer.json({ ok: true }),
    'desktop/autostart': (call) => autostart(call),
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await enterSettings(page);
  const imported = [
    '# exported by an older station',
    'callsign=SP9OLD-1',
    'beacon_seconds=3600',
    'check_updates=yes',
    'welcome_enabled=true',
    'ax25_modulo_128 = true',
    'notification_tnc_in_app=true',
    'notification_tnc_native=false',
    'notification_tnc_sound=2',
    'notification_mailbox_in-app=false',
    'interface_HOME=serial:COM3@115200,1,5,false,attic, mast',
    'interface_NET=10.0.0.2:8001,0',
    'proxy_net=8200,192.168.1.20',
    'beacon_interface_HOME=false,WIDE1-1',
    'mail_beacon_header=Post=Box',
  ].join('\r\n');
  await page.setInputFiles('#settings-import-file', { name: 'old.conf', mimeType: 'text/plain', buffer: Buffer.from(imported) });
  await toastIs(page, 'File loaded. Check the form and press "Save settings".');
  assert.equal(await page.inputValue('#settings-callsign'), 'SP9OLD-1');
  assert.equal(await page.inputValue('#settings-beacon-seconds'), '60');
  assert.ok(await page.isChecked('#settings-updates'));
  assert.ok(await page.isChecked('#settings-welcome'));
  assert.ok(!(await page.isChecked('#settings-goodbye')));
  assert.ok(!(await page.isChecked('#settings-modulo-128')));
  assert.equal(await page.inputValue('#settings-mail-beacon-header'), 'Post=Box');
  // The older TNC lines set both TNC kinds.
  for (const kind of ['tnc_connected', 'tnc_disconnected']) {
    assert.ok(await page.isChecked(`#notification-${kind}-in-app`), kind);
    assert.ok(!(await page.isChecked(`#notification-${kind}-native`)), kind);
    assert.equal(await page.inputValue(`#notification-${kind}-sound`), '2');
  }
  assert.ok(!(await page.isChecked('#notification-mailbox-in-app')));
  assert.ok(await page.isChecked('#notification-mailbox-native'));
  assert.ok(!(await page.isChecked('#notification-mheard_new_station-in-app')));
  const preview = await page.inputValue('#settings-preview');
  assert.match(preview, /^interface_HOME=serial:COM3@115200,1,5,false,attic, mast\nbeacon_interface_HOME=false,WIDE1-1$/m);
  assert.match(preview, /^interface_NET=10\.0\.0\.2:8001,0,100,true,\nproxy_NET=8200,192\.168\.1\.20\nbeacon_interface_NET=true,$/m);
  assert.equal(await page.textContent('#settings-status'), 'Unsaved changes');
  assert.equal(sent(station, 'config/save').length + sent(station, 'config/check').length, 0);

  // Without a save-file picker the configuration is downloaded.
  await page.evaluate(() => { delete window.showSaveFilePicker; });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#settings-export')]);
  assert.equal(download.suggestedFilename(), 'station.conf');
  await toastIs(page, 'Configuration exported.');

  await page.click('[data-settings-tab="messages"]');
  await page.click('#settings-templates-card > summary');
  assert.equal(await page.inputValue('#settings-template-text'), 'Hello {peercall}');
  await page.selectOption('#settings-template', '2');
  assert.equal(await page.inputValue('#settings-template-text'), 'Info <b>x</b>');
  await page.fill('#settings-template-text', 'QTH {myname}');
  await page.click('#settings-template-save');
  await toastIs(page, 'Template saved');
  assert.deepEqual(fields(sent(station, 'templates/save')[0]), { index: '2', text: 'QTH {myname}' });

  await page.click('[data-settings-tab="application"]');
  const states = station.count('state');
  await page.click('[data-test-channel="in-app"]');
  await toastIs(page, 'Notification channel test done.');
  assert.deepEqual(fields(sent(station, 'notifications/test')[0]), { channel: 'in-app' });
  assert.ok(station.count('state') > states);
  // In a browser the sound test plays in the page and asks the station nothing.
  await page.click('[data-test-channel="sound"]');
  await toastIs(page, 'Browser sound test played.');
  assert.equal(sent(station, 'notifications/test').length, 1);

  assert.ok(await page.isChecked('#settings-desktop-autostart'));
  assert.equal(await page.textContent('#settings-autostart-label'), 'Launch XRN Terminal after signing in');
  autostart = () => answer.json({ error: 'Desktop host did not respond' }, 400);
  // (A click, not uncheck: the failed answer may put the tick back before the driver looks.)
  await page.click('#settings-desktop-autostart');
  await errorIs(page, 'Desktop host did not respond');
  assert.deepEqual(fields(sent(station, 'desktop/autostart').at(-1)), { enabled: 'false' });
  assert.ok(await page.isChecked('#settings-desktop-autostart'));
  assert.ok(!(await page.isDisabled('#settings-desktop-autostart')));
  await finish();
});
