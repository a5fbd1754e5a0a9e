// Files and YAPP against a fake station: the received files with their
// preview, download and delete, and from the terminal the upload button, the
// transfer bar and its accept, reject and cancel.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, baseSnapshot, FAILED_LOAD, FakeStation, fields, openPage, sent, setup } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const markup = '<img src="/x" onerror="window.__injected=1">';

const listing = (files) => ({ files, count: files.length, usedBytes: files.reduce((s, f) => s + f.size, 0), maxFiles: 1000, autoCleanup: false });

test('the file list: summary, kinds, search and sort, layouts, preview, download and delete', async () => {
  let files = [
    { name: 'notes.TXT', size: 1200, modified: 1767225600 },
    { name: markup + '.png', size: 5000, modified: 1767229200 },
    { name: 'big.log', size: 600 * 1024, modified: 1767222000 },
    { name: 'firmware', size: 70000, modified: 1767220000 },
  ];
  const station = new FakeStation({
    routes: {
      files: () => answer.json(listing(files)),
      file: (call) => {
        const name = new URLSearchParams(call.query).get('name');
        if (name === 'notes.TXT') return answer.text('hello ' + markup + '\nsecond line');
        return answer.text('File not found', 404);
      },
      'files/delete': (call) => {
        files = files.filter((f) => f.name !== fields(call).name);
        return answer.json({ ok: true });
      },
    },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.click('#nav [data-view="files"]');
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-item:not(.file-head)').length === 4);
  assert.equal(await page.textContent('#file-summary'), 'Files 4 / 1,000 · space used 690,600 B');
  const names = () => page.$$eval('#file-list .file-item:not(.file-head) .file-name', (n) => n.map((x) => x.textContent));
  const kinds = await page.$$eval('#file-list .file-item:not(.file-head)', (n) => n.map((x) => x.querySelector('.file-kind').textContent + ' ' + x.querySelector('.file-size').textContent));
  assert.deepEqual(await names(), [markup + '.png', 'big.log', 'firmware', 'notes.TXT']);
  assert.deepEqual(kinds, ['IMG 5,000 B', 'TXT 614,400 B', 'FILE 70,000 B', 'TXT 1,200 B']);
  assert.equal(await page.$$eval('#file-list img', (n) => n.length), 0);
  assert.equal(await page.textContent('#file-list .file-head'), 'TypeNameSizeReceivedActions');
  // The header's columns are the rows' columns.
  const columns = await page.$$eval('#file-list .file-item', (rows) => rows.map((row) => [...row.children]
    .map((cell) => Math.round(cell.getBoundingClientRect().left)).concat(Math.round(row.lastElementChild.getBoundingClientRect().right))));
  for (const row of columns.slice(1)) assert.deepEqual(row, columns[0]);

  // Search and sort redraw at once and ask for the list again.
  const asked = station.count('files');
  await page.selectOption('#file-sort', 'largest');
  assert.deepEqual((await names())[0], 'big.log');
  await page.selectOption('#file-sort', 'newest');
  assert.deepEqual((await names())[0], markup + '.png');
  await page.fill('#file-search', 'NOT');
  assert.deepEqual(await names(), ['notes.TXT']);
  await station.waitFor('files', asked + 3);
  await page.fill('#file-search', 'nothing like it');
  assert.equal(await page.textContent('#file-list'), 'No files received yet.');
  await page.fill('#file-search', '');

  // The layout is remembered in the browser.
  await page.click('[data-file-layout="grid"]');
  assert.ok(await page.$eval('#file-list', (n) => n.classList.contains('layout-grid')));
  assert.equal(await page.evaluate(() => localStorage.getItem('yapp-view')), 'grid');
  assert.equal(await page.$$eval('#file-list .file-head', (n) => n.length), 0);
  await page.click('[data-file-layout="list"]');

  // A small text file is fetched with the page's headers and shown as text.
  await page.click('#file-list .file-item:has-text("notes.TXT") [data-file-action="preview"]');
  await page.waitForSelector('#yapp-preview-dialog .preview-text');
  const fetch = sent(station, 'file')[0];
  assert.equal(fetch.method, 'GET');
  assert.equal(new URLSearchParams(fetch.query).get('name'), 'notes.TXT');
  assert.equal(fetch.headers['x-station-request'], '1');
  assert.equal(await page.textContent('#yapp-preview-dialog h2'), 'Preview: notes.TXT');
  assert.equal(await page.textContent('#yapp-preview-dialog .preview-text'), 'hello ' + markup + '\nsecond line');
  assert.equal(await page.textContent('#yapp-preview-dialog .preview-note'), 'Text preview');
  await page.keyboard.press('Escape');
  // A text file above 512 KiB and an image show their size lines only, unfetched.
  await page.click('#file-list .file-item:has-text("big.log") [data-file-action="preview"]');
  await page.waitForSelector('#yapp-preview-dialog[open] .preview-lines');
  assert.deepEqual(await page.$$eval('#yapp-preview-dialog .preview-lines li', (n) => n.map((x) => x.textContent)), ['File: big.log', 'Size: 614,400 B']);
  assert.equal(await page.textContent('#yapp-preview-dialog .preview-note'), 'No preview for this file type or size.');
  await page.keyboard.press('Escape');
  await page.click('#file-list .file-item:nth-child(2) [data-file-action="preview"]');
  await page.waitForSelector('#yapp-preview-dialog[open] .preview-lines');
  assert.match(await page.textContent('#yapp-preview-dialog .preview-note'), /^Images are not previewed/);
  assert.equal(await page.$$eval('#yapp-preview-dialog img', (n) => n.length), 0);
  await page.keyboard.press('Escape');
  assert.equal(sent(station, 'file').length, 1);

  // Download saves the file under its own name; a failed fetch says so.
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.click('#file-list .file-item:has-text("notes.TXT") [data-file-action="download"]')]);
  assert.equal(download.suggestedFilename(), 'notes.TXT');
  await page.click('#file-list .file-item:has-text("firmware") [data-file-action="download"]');
  await page.waitForFunction(() => document.getElementById('error-text').textContent === 'Could not download the file.');

  // Delete is locked while any session transfers a file.
  station.snapshot.sessions[5].transfer = { name: 'x.bin', sending: false, done: 1, size: 9, confirm: false };
  await page.waitForFunction(() => [...document.querySelectorAll('#file-list .file-delete')].every((b) => b.disabled));
  station.snapshot.sessions[5].transfer = null;
  await page.waitForFunction(() => [...document.querySelectorAll('#file-list .file-delete')].every((b) => !b.disabled));
  const before = station.count('files');
  await page.click('#file-list .file-item:has-text("firmware") .file-delete');
  await station.waitFor('files/delete', 1);
  assert.deepEqual(fields(sent(station, 'files/delete')[0]), { name: 'firmware' });
  await station.waitFor('files', before + 1);
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-item:not(.file-head)').length === 3);
  await finish();
});

test('YAPP from the terminal: the upload button, the 16 MiB limit, the transfer bar', async () => {
  const snapshot = baseSnapshot({ yappEnabled: false });
  Object.assign(snapshot.sessions[0], { call: 'SP5ABC', state: 'Connected', interface: 0 });
  const station = new FakeStation({
    snapshot,
    routes: {
      'yapp/send': () => answer.json({ ok: true }),
      'yapp/accept': () => answer.json({ ok: true }),
      'yapp/cancel': () => answer.json({ error: 'No YAPP transfer on this session' }, 400),
    },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.waitForFunction(() => document.documentElement.lang === 'en' && !document.getElementById('message').disabled);
  // Connected alone is not enough: YAPP must be on and no transfer running.
  assert.ok(await page.isDisabled('#send-file'));
  station.snapshot.yappEnabled = true;
  await page.waitForFunction(() => !document.getElementById('send-file').disabled);
  assert.equal(await page.getAttribute('#send-file', 'title'), 'Send file');
  await page.click('#session-tabs [data-session="1"]');
  assert.ok(await page.isDisabled('#send-file'));
  await page.click('#session-tabs [data-session="0"]');

  await page.setInputFiles('#yapp-file', { name: 'log <1>.txt', mimeType: 'text/plain', buffer: Buffer.from('73 de SP5XRN') });
  await station.waitFor('yapp/send', 1);
  const upload = sent(station, 'yapp/send')[0];
  assert.equal(upload.method, 'POST');
  assert.deepEqual(Object.fromEntries(new URLSearchParams(upload.query)), { session: '0', name: 'log <1>.txt' });
  assert.equal(upload.body, '73 de SP5XRN');
  assert.notEqual(upload.headers['content-type'], 'application/x-www-form-urlencoded');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'YAPP transfer started');
  assert.equal(await page.inputValue('#yapp-file'), '');
  // Exactly 16 MiB goes out; one byte more is refused before any request.
  // (The files are made inside the page: 16 MiB through the driver is slow.)
  const pick = (size) => page.evaluate((bytes) => {
    const picker = document.getElementById('yapp-file');
    const files = new DataTransfer();
    files.items.add(new File([new Uint8Array(bytes)], 'limit.bin'));
    picker.files = files.files;
    picker.dispatchEvent(new Event('change'));
  }, size);
  await pick(16 * 1024 * 1024 + 1);
  await page.waitForFunction(() => document.getElementById('error-text').textContent === 'The file is larger than 16 MiB.');
  await pick(16 * 1024 * 1024);
  await station.waitFor('yapp/send', 2);
  assert.equal(sent(station, 'yapp/send').length, 2);

  // An offered file waits for the operator. The station asks before the
  // file's header came, so the name and size are not known yet.
  station.snapshot.sessions[0].transfer = { name: '', sending: false, done: 0, size: 0, confirm: true };
  await page.waitForSelector('#transfer-bar:not([hidden]) #yapp-accept');
  assert.ok(await page.isDisabled('#send-file'));
  assert.ok(await page.isDisabled('#message'));
  assert.equal(await page.textContent('#transfer-bar'), 'Incoming file — accept it?AcceptReject');
  station.snapshot.sessions[0].transfer = { name: markup, sending: false, done: 0, size: 1024, confirm: true };
  await page.waitForFunction(() => document.querySelector('#transfer-bar .transfer-name'));
  assert.equal(await page.textContent('#transfer-bar'), 'Incoming file — accept it?' + markup + ' · 1,024 BAcceptReject');
  await page.click('#yapp-reject');
  await page.click('#yapp-accept');
  await station.waitFor('yapp/accept', 2);
  assert.deepEqual(sent(station, 'yapp/accept').map(fields), [{ session: '0', accept: 'false' }, { session: '0', accept: 'true' }]);
  // A running transfer shows its progress; cancelling reports the station's refusal.
  station.snapshot.sessions[0].transfer = { name: '', sending: true, done: 512, size: 2048, confirm: false };
  await page.waitForSelector('#transfer-bar #yapp-cancel');
  assert.equal(await page.textContent('#transfer-bar'), '↑YAPP · 512 / 2048 BCancel transfer');
  assert.deepEqual(await page.$eval('#transfer-bar progress', (p) => [p.max, p.value]), [2048, 512]);
  await page.click('#yapp-cancel');
  await station.waitFor('yapp/cancel', 1);
  assert.deepEqual(fields(sent(station, 'yapp/cancel')[0]), { session: '0' });
  await page.waitForFunction(() => document.getElementById('error-text').textContent === 'No YAPP transfer on this session');
  station.snapshot.sessions[0].transfer = null;
  await page.waitForSelector('#transfer-bar[hidden]', { state: 'attached' });
  await finish();
});
