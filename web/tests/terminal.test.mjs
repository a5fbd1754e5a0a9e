// The terminal view in a real browser against a fake station: session tabs,
// the conversation and its composer, the connect and ping dialogs, the frame
// monitor with its export and the broadcast composer.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, baseSnapshot, FAILED_LOAD, FakeStation, fields, openPage, sent, setup, sleep } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });


async function until(condition, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await sleep(25);
  }
}

function iface(id, name, online) {
  return { id, name, description: '', endpoint: '127.0.0.1:800' + id, enabled: true, online,
    queuedFrames: 0, writtenFrames: 0, invalidFrames: 0, proxyPort: 0, proxyClients: 0, error: '' };
}

function withSessions(changes, overrides = {}) {
  const snapshot = baseSnapshot(overrides);
  for (const [slot, session] of Object.entries(changes)) Object.assign(snapshot.sessions[slot], session);
  return snapshot;
}

const connected = (call, history = [], extra = {}) => ({ call, state: 'Connected', interface: 0, incoming: false, history, ...extra });

test('session tabs, history as text, drafts per tab, send, clear and disconnect', async () => {
  const station = new FakeStation({
    language: 'pl',
    snapshot: withSessions({
      0: connected('SP5ABC', [
        { id: 1, kind: 'info', text: 'Connected to SP5ABC via SR5DIG' },
        { id: 2, kind: 'info', text: 'XID selected modulo 8; connected' },
        { id: 3, kind: 'rx', text: '<b>bold</b><img src=/x onerror="window.__injected=1">' },
        { id: 4, kind: 'tx', text: 'hello' },
        { id: 5, kind: 'info', text: 'Session with SP5ABC-1 already exists' },
      ], { queued: 12, txAcked: 3 }),
      2: { call: 'SP5QQQ', state: 'Connecting', interface: 0, history: [] },
      4: { history: [{ id: 9, kind: 'info', text: 'Disconnected' }] },
    }, { interfaces: [iface(0, 'VHF', true)] }),
    routes: {
      send: (call) => (fields(call).session === '2' ? answer.json({ error: 'Session is not connected' }, 400) : answer.json({ ok: true })),
      clear: () => answer.json({ ok: true }),
      disconnect: () => answer.json({ ok: true }),
    },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.documentElement.lang === 'pl' && document.querySelectorAll('#history .history-line').length === 5);

  const tabs = await page.$$eval('#session-tabs .session-tab', (nodes) => nodes.map((n) => [n.textContent, n.className, n.title]));
  assert.equal(tabs.length, 8);
  assert.deepEqual(tabs[0], ['Sesja 1SP5ABC', 'session-tab selected state-connected', 'SP5ABC · Połączona']);
  assert.equal(tabs[1][0], 'Sesja 2wolna');
  assert.equal(tabs[1][2], 'Wolna sesja');
  assert.match(tabs[2][1], /state-connecting/);
  // A tab with lines the operator has not seen is marked.
  assert.match(tabs[4][1], /unread/);
  assert.doesNotMatch(tabs[1][1], /unread/);

  const lines = await page.$$eval('#history .history-line', (nodes) => nodes.map((n) => [n.className, n.textContent, n.children.length]));
  assert.deepEqual(lines, [
    ['history-line kind-info', 'Połączono z SP5ABC via SR5DIG', 0],
    ['history-line kind-info', 'Wybrano modulo 8 przez XID; połączono', 0],
    ['history-line kind-rx', '<b>bold</b><img src=/x onerror="window.__injected=1">', 0],
    ['history-line kind-tx', 'hello', 0],
    ['history-line kind-info', 'Sesja z SP5ABC-1 już istnieje', 0],
  ]);
  assert.equal(await page.textContent('#peer-name'), 'SP5ABC');
  assert.equal(await page.textContent('#peer-state'), 'Połączona · Wychodząca');
  assert.ok(await page.$eval('#peer-dot', (n) => n.classList.contains('on')));
  assert.equal(await page.textContent('#tx-line'), 'Czeka na wysłanie: 12 B · Potwierdzone: 3');

  // A blank message is not sent; text with spaces goes out unchanged.
  await page.fill('#message', '   ');
  await page.press('#message', 'Enter');
  await page.fill('#message', '  hi <there>  ');
  await page.press('#message', 'Enter');
  await station.waitFor('send', 1);
  assert.equal(sent(station, 'send').length, 1);
  assert.deepEqual(fields(sent(station, 'send')[0]), { session: '0', text: '  hi <there>  ' });
  await page.waitForFunction(() => document.getElementById('message').value === '');

  // Each tab keeps its own unsent text; an idle tab has no composer.
  await page.fill('#message', 'draft for one');
  await page.click('#session-tabs [data-session="1"]');
  assert.equal(await page.inputValue('#message'), '');
  assert.ok(await page.isDisabled('#message'));
  assert.ok(await page.isDisabled('#send-message'));
  assert.ok(await page.isHidden('#session-disconnect'));
  assert.equal(await page.textContent('#peer-name'), 'Brak połączenia');
  assert.equal(await page.textContent('#history .empty-state strong'), 'Gotowa do połączenia');
  // Showing the unread tab clears its mark.
  await page.click('#session-tabs [data-session="4"]');
  await page.waitForFunction(() => !document.querySelector('#session-tabs [data-session="4"]').classList.contains('unread'));
  assert.equal(await page.textContent('#history .history-line'), 'Rozłączono');
  await page.click('#session-tabs [data-session="0"]');
  assert.equal(await page.inputValue('#message'), 'draft for one');
  assert.ok(await page.evaluate(() => document.activeElement.id === 'message'));

  await page.click('#session-clear');
  await page.click('#session-disconnect');
  await station.waitFor('clear', 1);
  await station.waitFor('disconnect', 1);
  assert.deepEqual(fields(sent(station, 'clear')[0]), { session: '0' });
  assert.deepEqual(fields(sent(station, 'disconnect')[0]), { session: '0' });
  for (const call of [...sent(station, 'send'), ...sent(station, 'disconnect')]) {
    assert.equal(call.method, 'POST');
    assert.equal(call.headers['content-type'], 'application/x-www-form-urlencoded');
  }

  // A refused send shows the server's text, in the page's Polish.
  station.snapshot.sessions[2].state = 'Connected';
  await page.click('#session-tabs [data-session="2"]');
  await page.waitForFunction(() => !document.getElementById('message').disabled);
  await page.fill('#message', 'x');
  await page.press('#message', 'Enter');
  await page.waitForSelector('#error:not([hidden])');
  assert.equal(await page.textContent('#error-text'), 'Sesja nie jest połączona.');
  assert.equal(await page.inputValue('#message'), 'x');
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await finish();
});

test('the line limit counts UTF-8 bytes as the station does; a line over it is refused whole, never sent cut', async () => {
  for (const language of ['en', 'pl']) {
    const station = new FakeStation({ language, snapshot: withSessions({ 0: connected('SP5ABC') }), routes: { send: () => answer.json({ ok: true }) } });
    const { page, finish } = await openPage(env, station);
    await page.waitForFunction((lang) => document.documentElement.lang === lang && !document.getElementById('message').disabled, language);
    const note = () => page.$eval('#message-limit', (n) => (n.hidden ? null : n.textContent));
    const sentTexts = () => sent(station, 'send').map((c) => fields(c).text);
    await page.focus('#message');

    // 2048 × "ż" is 4096 bytes: the most the station takes, sent whole.
    await page.keyboard.insertText('ż'.repeat(2048));
    assert.equal(await note(), null);
    await page.press('#message', 'Enter');
    await page.waitForFunction(() => document.getElementById('message').value === '');
    assert.deepEqual(sentTexts(), ['ż'.repeat(2048)]);

    // 3000 × "ż" (6000 bytes) and a paste of 10,000 characters: a note with
    // the limit, the whole text stays in the field, nothing goes out.
    for (const [text, bytes] of [['ż'.repeat(3000), 6000], ['x'.repeat(10000), 10000]]) {
      await page.fill('#message', '');
      await page.keyboard.insertText(text);
      assert.equal(await page.inputValue('#message'), text);
      const shown = await note();
      assert.ok(shown && shown.includes(String(bytes)) && shown.includes('4096'), `${language}: ${shown}`);
      assert.ok(await page.$eval('#message', (f) => f.classList.contains('invalid')));
      await page.press('#message', 'Enter');
      await page.click('#send-message');
      await sleep(300);
      assert.equal(await page.inputValue('#message'), text);
      assert.equal(sentTexts().length, 1, language);
    }
    assert.match(await note(), language === 'pl' ? /^Wiersz ma 10000 B w UTF-8/ : /^The line is 10000 bytes in UTF-8/);
    // Shortened to fit, the note goes and the line is sent.
    await page.fill('#message', 'x'.repeat(4096));
    assert.equal(await note(), null);
    await page.press('#message', 'Enter');
    await page.waitForFunction(() => document.getElementById('message').value === '');
    assert.equal(sentTexts().at(-1), 'x'.repeat(4096));
    await finish();
  }
});

test('connect dialog: interfaces, find route, the form sent, the tab focused once connected', async () => {
  const station = new FakeStation({
    snapshot: baseSnapshot({
      interfaces: [iface(0, 'HF', false), iface(1, 'VHF', true), iface(2, 'UHF', true)],
      heard: [
        { call: 'SP5ABC', interface: 1, frames: 3, age: 5, destination: 'CQ', via: 'SR5DIG* SR5XYZ* WIDE2-1', port: 0, utc: '12:00:00', last_frame: 'x' },
        { call: 'SP5HF', interface: 0, frames: 1, age: 5, destination: 'CQ', via: '', port: 0, utc: '12:00:00', last_frame: 'x' },
        { call: 'SP5DIR', interface: 2, frames: 1, age: 5, destination: 'CQ', via: 'WIDE1-1', port: 0, utc: '12:00:00', last_frame: 'x' },
      ],
    }),
    routes: { connect: () => answer.json({ session: 3 }) },
  });
  const { page, finish } = await openPage(env, station);
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#session-tabs [data-session="5"]');
  await page.click('#open-connect');
  await page.waitForFunction(() => document.getElementById('connect-dialog').open);
  const options = await page.$$eval('#connect-interface option', (nodes) => nodes.map((o) => [o.value, o.textContent, o.disabled]));
  assert.deepEqual(options, [['0', 'HF (offline)', true], ['1', 'VHF', false], ['2', 'UHF', false]]);
  assert.equal(await page.inputValue('#connect-interface'), '1');

  const route = async (call) => {
    await page.fill('#connect-call', call);
    await page.click('#connect-route');
    return page.textContent('#connect-status');
  };
  assert.equal(await route(''), 'Enter a callsign.');
  assert.match(await route('sp5hf'), /unknown/);
  assert.match(await route('SP5NOBODY'), /unknown/);
  assert.equal(await route(' sp5dir '), 'Interface found: UHF');
  assert.equal(await page.inputValue('#connect-interface'), '2');
  assert.equal(await page.inputValue('#connect-via'), '');
  assert.equal(await route('sp5abc'), 'Route found: VHF · SR5XYZ SR5DIG');
  assert.equal(await page.inputValue('#connect-interface'), '1');
  assert.equal(await page.inputValue('#connect-via'), 'SR5XYZ SR5DIG');

  await page.fill('#connect-call', ' sp5abc ');
  await page.click('#connect-submit');
  await page.waitForFunction(() => !document.getElementById('connect-dialog').open);
  assert.deepEqual(fields(sent(station, 'connect')[0]), { session: '5', call: 'sp5abc', interface: '1', via: 'SR5XYZ SR5DIG' });
  assert.equal(await page.textContent('#toast'), 'Connecting started');
  // The station used slot 3: that tab is selected, and its field gets the
  // focus once the session is up.
  await page.waitForFunction(() => document.querySelector('#session-tabs [data-session="3"]').classList.contains('selected'));
  await page.evaluate(() => document.activeElement.blur());
  station.snapshot.sessions[3] = { ...station.snapshot.sessions[3], ...connected('SP5ABC') };
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'message');
  await page.evaluate(() => document.activeElement.blur());
  station.snapshot.sessions[3].history = [{ id: 1, kind: 'rx', text: 'hello' }];
  await page.waitForSelector('#history .history-line');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'message');

  // With every interface offline, all are listed disabled and no route is known.
  station.snapshot.interfaces = [iface(0, 'HF', false), iface(1, 'VHF', false)];
  await page.waitForFunction(() => [...document.querySelectorAll('#broadcast-interface option')].every((o) => o.disabled));
  await page.click('#open-connect');
  const offline = await page.$$eval('#connect-interface option', (nodes) => nodes.map((o) => [o.textContent, o.disabled]));
  assert.deepEqual(offline, [['HF (offline)', true], ['VHF (offline)', true]]);
  assert.equal(await page.textContent('#connect-status'), 'The TNC interface is offline.');
  assert.ok(await page.isDisabled('#connect-submit'));
  assert.match(await route('SP5ABC'), /unknown/);
  await finish();
});

// A fake link test: `script` lists the status answers per try, in order.
function pingStation(script) {
  let tries = 0;
  let polls = 0;
  const station = new FakeStation({
    snapshot: baseSnapshot({ interfaces: [iface(0, 'VHF', true), iface(1, 'HF', false)] }),
    routes: {
      ping: () => { tries += 1; polls = 0; return answer.json({ repeat: false, key: 'k' + tries, timeout: 15000 }); },
      'ping/status': () => {
        const steps = script[tries - 1] || ['timeout'];
        const step = steps[Math.min(polls, steps.length - 1)];
        polls += 1;
        return answer.json(typeof step === 'object' ? step : { status: step, ms: null });
      },
    },
  });
  return station;
}

test('ping: tries, replies and the end of a run when a test is lost', async () => {
  const station = pingStation([['waiting', { status: 'reply', ms: 120 }], ['lost'], ['timeout']]);
  const { page, finish } = await openPage(env, station);
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#open-ping');
  await page.waitForFunction(() => document.getElementById('ping-dialog').open);
  assert.deepEqual(await page.$$eval('#ping-interface option', (n) => n.map((o) => o.textContent)), ['VHF']);
  assert.equal(await page.textContent('#ping-output'), 'Ready. Enter a callsign and press Start.');
  await page.fill('#ping-call', ' sp5abc ');
  await page.fill('#ping-via', 'sr5dig');
  await page.selectOption('#ping-count', '4');
  await page.click('#ping-start');
  assert.ok(await page.isDisabled('#ping-call'));
  await page.waitForFunction(() => !document.getElementById('ping-start').disabled);
  assert.equal(await page.textContent('#ping-output'), [
    'PING SP5ABC VIA SR5DIG · VHF',
    '#1 TEST frame queued · 15 s',
    'Reply from SP5ABC · RTT 120 ms',
    '#2 TEST frame queued · 15 s',
    'Test lost — the interface was restarted or another test replaced it',
  ].join('\n'));
  const pings = sent(station, 'ping');
  assert.equal(pings.length, 2);
  assert.deepEqual(fields(pings[0]), { call: 'SP5ABC', via: 'SR5DIG', interface: '0' });
  assert.ok(pings[1].time - pings[0].time >= 1900, 'tries are 2 s apart');
  assert.deepEqual(fields(sent(station, 'ping/status')[0]), { interface: '0', key: 'k1' });
  assert.ok(!(await page.isDisabled('#ping-call')));
  await finish();
});

test('ping: summary of a full run, server errors as catalog lines, closing drops late answers', async () => {
  let release;
  const held = new Promise((done) => { release = done; });
  const station = pingStation([[{ status: 'reply', ms: 100 }]]);
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#open-ping');
  await page.fill('#ping-call', 'SP5ABC');
  await page.click('#ping-start');
  await page.waitForFunction(() => document.getElementById('ping-output').textContent.includes('Replies'));
  assert.equal(await page.textContent('#ping-output'), [
    'PING SP5ABC · VHF', '#1 TEST frame queued · 15 s', 'Reply from SP5ABC · RTT 100 ms', 'Replies: 1/1', 'RTT min / avg / max: 100 / 100 / 100 ms',
  ].join('\n'));

  station.routes.ping = () => answer.json({ error: 'Ping busy' }, 400);
  await page.click('#ping-start');
  await page.waitForFunction(() => document.getElementById('ping-output').textContent.endsWith('Wait 15 s.'));

  // A run closed during a status wait writes nothing more.
  station.routes.ping = () => answer.json({ repeat: true, key: 'r1', timeout: 15000 });
  station.routes['ping/status'] = async () => { await held; return answer.json({ status: 'reply', ms: 5 }); };
  await page.click('#ping-start');
  await until(() => station.count('ping/status') === 2);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('ping-dialog').open);
  const before = await page.textContent('#ping-output');
  assert.match(before, /Return test queued/);
  release();
  await page.waitForTimeout(600);
  assert.equal(await page.textContent('#ping-output'), before);
  assert.equal(sent(station, 'ping/status').length, 2);
  // Opening again starts from the ready line.
  await page.click('#open-ping');
  assert.equal(await page.textContent('#ping-output'), 'Ready. Enter a callsign and press Start.');
  await finish();
});

test('monitor: newest first, paused and resumed, exported, and a UI frame broadcast', async () => {
  const station = new FakeStation({
    snapshot: baseSnapshot({
      interfaces: [iface(0, 'HF', false), iface(1, 'VHF', true)],
      monitor: [{ id: 1, kind: 'rx', text: '12:00:01 SP5ABC>CQ: first' }, { id: 2, kind: 'tx', text: '12:00:02 SP5XRN>CQ: <i>second</i>' }],
    }),
    routes: {
      'monitor/export': () => answer.text('12:00:01 SP5ABC>CQ: first\n12:00:02 SP5XRN>CQ: second'),
      broadcast: (call) => (fields(call).text === 'too long' ? answer.json({ error: 'Broadcast message must contain 1-256 UTF-8 bytes' }, 400) : answer.json({ ok: true })),
    },
  });
  const { page, finish } = await openPage(env, station, {
    allowedConsole: [FAILED_LOAD],
    initScripts: [() => {
      window.__saved = [];
      window.showSaveFilePicker = async (options) => ({
        async createWritable() {
          const parts = [];
          return { async write(data) { parts.push(data); }, async close() { window.__saved.push({ name: options.suggestedName, types: options.types, text: parts.join('') }); } };
        },
      });
    }],
  });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.click('#nav [data-view="monitor"]');
  await page.waitForSelector('#monitor-view-lines .monitor-line');
  const rows = () => page.$$eval('#monitor-view-lines .monitor-line', (n) => n.map((r) => [r.className, r.textContent]));
  assert.deepEqual(await rows(), [
    ['monitor-line kind-tx', '12:00:02 SP5XRN>CQ: <i>second</i>'],
    ['monitor-line kind-rx', '12:00:01 SP5ABC>CQ: first'],
  ]);

  await page.click('#monitor-pause');
  assert.equal(await page.textContent('#monitor-badge'), 'PAUSED');
  assert.equal(await page.textContent('#monitor-pause'), 'Resume view');
  station.snapshot.monitor = [...station.snapshot.monitor, { id: 3, kind: 'rx', text: '12:00:03 third' }];
  await station.waitFor('state', station.count('state') + 2);
  assert.equal((await rows()).length, 2);
  await page.click('#monitor-pause');
  assert.equal((await rows())[0][1], '12:00:03 third');
  assert.equal(await page.textContent('#monitor-badge'), 'LIVE');

  await page.click('#monitor-export');
  await page.waitForFunction(() => window.__saved.length === 1);
  const saved = await page.evaluate(() => window.__saved[0]);
  assert.equal(saved.name, 'station-monitor.txt');
  assert.equal(saved.text, '12:00:01 SP5ABC>CQ: first\n12:00:02 SP5XRN>CQ: second');
  assert.equal(saved.types[0].description, 'Monitor log');
  assert.equal(await page.textContent('#toast'), 'Monitor log saved');
  // Without the save picker the text is downloaded; a cancelled picker does nothing.
  await page.evaluate(() => { delete window.showSaveFilePicker; });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#monitor-export')]);
  assert.equal(download.suggestedFilename(), 'station-monitor.txt');
  await page.evaluate(() => {
    window.showSaveFilePicker = async () => { throw new DOMException('cancelled', 'AbortError'); };
    document.getElementById('toast').hidden = true;
  });
  await page.click('#monitor-export');
  await station.waitFor('monitor/export', 3);
  await page.waitForTimeout(200);
  assert.ok(await page.isHidden('#toast'));
  assert.ok(await page.isHidden('#error'));

  // Broadcast: offline interfaces are disabled, the online one chosen.
  assert.deepEqual(await page.$$eval('#broadcast-interface option', (n) => n.map((o) => [o.value, o.disabled])), [['0', true], ['1', false]]);
  assert.equal(await page.inputValue('#broadcast-interface'), '1');
  assert.equal(await page.inputValue('#broadcast-destination'), 'CQ');
  await page.fill('#broadcast-destination', ' apz01 ');
  await page.fill('#broadcast-via', ' WIDE1-1 WIDE2-1 ');
  await page.fill('#broadcast-text', ' hello all ');
  await page.click('#broadcast-send');
  await station.waitFor('broadcast', 1);
  assert.deepEqual(fields(sent(station, 'broadcast')[0]), { interface: '1', destination: 'apz01', via: 'WIDE1-1 WIDE2-1', text: ' hello all ' });
  await page.waitForFunction(() => document.getElementById('broadcast-text').value === '');
  assert.equal(await page.textContent('#toast'), 'UI frame queued for sending');
  await page.fill('#broadcast-text', 'too long');
  await page.click('#broadcast-send');
  await page.waitForSelector('#error:not([hidden])');
  assert.equal(await page.textContent('#error-text'), 'The message must have 1–256 bytes (UTF-8).');
  assert.equal(await page.inputValue('#broadcast-text'), 'too long');
  // With every interface offline there is nothing to send on, and the form says so.
  assert.ok(await page.isHidden('#broadcast-status'));
  station.snapshot.interfaces = [iface(0, 'HF', false), iface(1, 'VHF', false)];
  await page.waitForFunction(() => document.getElementById('broadcast-send').disabled);
  assert.equal(await page.textContent('#broadcast-status'), 'The TNC interface is offline.');
  assert.ok(await page.isVisible('#broadcast-status'));
  await page.press('#broadcast-text', 'Enter');
  await page.waitForTimeout(200);
  assert.equal(sent(station, 'broadcast').length, 2);
  station.snapshot.interfaces = [iface(0, 'HF', false), iface(1, 'VHF', true)];
  await page.waitForFunction(() => !document.getElementById('broadcast-send').disabled);
  assert.ok(await page.isHidden('#broadcast-status'));
  await finish();
});
