// The mail view against a fake station: folders and filters over the
// snapshot's messages, reading, replying, deleting and writing messages, and
// the mail announcements heard from other mailboxes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answer, baseSnapshot, FAILED_LOAD, FakeStation, fields, openPage, sent, setup } from './harness.mjs';
import { ifaceStatus } from './views-fixture.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { await env?.close(); });

const markup = '<img src="/x" onerror="window.__injected=1"><b>bold</b>';
const longSubject = 'S'.repeat(78);

function message(id, from, to, extra = {}) {
  return { id, from, to, subject: 'Subject ' + id, body: 'Body ' + id, kind: 'P', read: true, time: 1767225600 + id, ...extra };
}

const rowIds = (page) => page.$$eval('#mail-rows tr.mail-row', (rows) => rows.map((r) => Number(r.dataset.mailId)));
const folderCounts = (page) => page.$$eval('#mail-folders .mail-folder', (buttons) => buttons.map((b) => b.textContent));

test('folders, filters and the table show the messages as text', async () => {
  const station = new FakeStation({
    snapshot: baseSnapshot({
      mailboxSessions: 1,
      mail: [
        message(5, 'SP5XRN', 'SP5XRN', { subject: 'note to self', read: false }),
        message(4, 'SP5ABC', 'SP5XRN', { subject: markup, body: 'QRV?', read: false }),
        message(3, 'SP5XRN', 'SP3XYZ', { subject: '' }),
        message(2, 'SP3XYZ', 'ALL', { kind: 'B', body: 'bulletin about pactor' }),
      ],
    }),
  });
  const { page, finish } = await openPage(env, station);
  await page.click('#nav-mail');
  await page.waitForFunction(() => document.querySelectorAll('#mail-rows tr.mail-row').length === 2);
  assert.equal(await page.textContent('#mail-radio-tag'), 'RADIO ON · 1/2');
  // A message from the station to itself is in both Inbox and Sent.
  assert.deepEqual(await folderCounts(page), ['All4', 'Inbox2', 'Sent2', 'Unread2']);
  assert.deepEqual(await rowIds(page), [5, 4]);
  const cells = await page.$$eval('#mail-rows tr[data-mail-id="4"] td', (tds) => tds.map((td) => td.textContent));
  assert.deepEqual(cells.slice(0, 5), ['•', 'SP5ABC', 'SP5XRN', markup, 'P']);
  assert.equal(cells[6], 'PreviewDelete');
  assert.equal(await page.$$eval('#mail-rows img, #mail-rows b', (n) => n.length), 0);
  assert.ok(await page.$eval('#mail-rows tr[data-mail-id="4"]', (tr) => tr.classList.contains('unread')));

  await page.click('[data-mail-folder="sent"]');
  await page.waitForFunction(() => document.querySelectorAll('#mail-rows tr.mail-row').length === 2);
  assert.deepEqual(await rowIds(page), [5, 3]);
  assert.equal(await page.textContent('#mail-rows tr[data-mail-id="3"] .mail-subject'), '(no subject)');
  await page.click('[data-mail-folder="all"]');
  // The search looks into the body too; the field filters combine with it.
  await page.fill('#mail-filter-search', 'PACTOR');
  assert.deepEqual(await rowIds(page), [2]);
  await page.fill('#mail-filter-search', '');
  await page.fill('#mail-filter-from', 'xrn');
  assert.deepEqual(await rowIds(page), [5, 3]);
  await page.selectOption('#mail-filter-status', 'read');
  assert.deepEqual(await rowIds(page), [3]);
  await page.fill('#mail-filter-to', 'nobody');
  assert.equal(await page.textContent('#mail-rows'), 'No messages match this view.');
  await page.click('#mail-filter-clear');
  assert.deepEqual(await rowIds(page), [5, 4, 3, 2]);
  assert.equal(await page.inputValue('#mail-filter-status'), 'any');
  await finish();
});

test('reading, replying, writing and deleting a message', async () => {
  let createAnswer = answer.json({ error: 'Configure your callsign first' }, 400);
  const station = new FakeStation({
    snapshot: baseSnapshot({ mail: [message(7, 'SP5ABC', 'SP5XRN', { subject: longSubject, read: false })] }),
    routes: {
      'mail/read': () => answer.json({ from: 'SP5ABC', subject: longSubject, body: 'Line 1\n' + markup }),
      'mail/create': () => createAnswer,
      'mail/delete': () => answer.json({ ok: true }),
    },
  });
  const { page, finish } = await openPage(env, station, { allowedConsole: [FAILED_LOAD] });
  await page.click('#nav-mail');
  await page.click('#mail-rows .mail-subject');
  await page.waitForSelector('#mail-read-dialog[open]');
  assert.deepEqual(fields(sent(station, 'mail/read')[0]), { id: '7' });
  assert.equal(await page.textContent('#mail-read-subject'), longSubject);
  assert.equal(await page.textContent('#mail-read-from'), 'From: SP5ABC');
  assert.equal(await page.textContent('#mail-read-body'), 'Line 1\n' + markup);
  assert.equal(await page.$$eval('#mail-read-dialog img, #mail-read-dialog b', (n) => n.length), 0);

  // A reply goes to the sender with "Re: " and the subject cut to 80 characters.
  await page.click('#mail-reply');
  await page.waitForSelector('#mail-new-dialog[open]');
  assert.ok(!(await page.$eval('#mail-read-dialog', (d) => d.open)));
  assert.equal(await page.inputValue('#mail-to'), 'SP5ABC');
  assert.equal(await page.inputValue('#mail-subject'), ('Re: ' + longSubject).slice(0, 80));
  assert.equal((await page.inputValue('#mail-subject')).length, 80);
  // Blank text is refused in the page.
  await page.fill('#mail-body', '   ');
  await page.click('#mail-send');
  await page.waitForSelector('#mail-new-dialog #error:not([hidden])');
  assert.equal(await page.textContent('#error-text'), 'Enter the message text.');
  assert.equal(sent(station, 'mail/create').length, 0);
  // The station's refusal is shown in the dialog as its catalog text.
  await page.fill('#mail-body', 'See you at 20:00');
  await page.selectOption('#mail-kind', 'T');
  await page.fill('#mail-to', ' sp5abc-1');
  await page.click('#mail-send');
  await station.waitFor('mail/create', 1);
  await page.waitForFunction(() => document.getElementById('error-text').textContent === 'Set your callsign in Settings first.');
  assert.ok(await page.$eval('#mail-new-dialog', (d) => d.open));
  createAnswer = answer.json({ ok: true });
  await page.click('#mail-send');
  await station.waitFor('mail/create', 2);
  await page.waitForFunction(() => !document.getElementById('mail-new-dialog').open);
  assert.deepEqual(fields(sent(station, 'mail/create')[1]), { to: 'sp5abc-1', kind: 'T', subject: ('Re: ' + longSubject).slice(0, 80), body: 'See you at 20:00' });
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Message saved');

  // New message starts empty and needs a recipient.
  await page.click('#open-new-mail');
  assert.equal(await page.inputValue('#mail-to'), '');
  await page.click('#mail-send');
  await page.waitForFunction(() => document.getElementById('error-text').textContent === 'Enter the recipient.');
  await page.keyboard.press('Escape');

  // Delete asks first; cancelling sends nothing.
  await page.click('[data-mail-delete="7"]');
  await page.waitForSelector('#confirm-dialog[open]');
  assert.equal(await page.textContent('#confirm-text'), 'Delete message #7?');
  await page.click('#confirm-cancel');
  await page.click('[data-mail-delete="7"]');
  await page.click('#confirm-ok');
  await station.waitFor('mail/delete', 1);
  assert.equal(sent(station, 'mail/delete').length, 1);
  assert.deepEqual(fields(sent(station, 'mail/delete')[0]), { id: '7' });
  await finish();
});

test('mail announcements open the connect dialog towards the BBS, in Polish', async () => {
  const station = new FakeStation({
    language: 'pl',
    snapshot: baseSnapshot({
      interfaces: [ifaceStatus(0, 'HF', { online: false }), ifaceStatus(1, 'VHF', { online: true }), ifaceStatus(2, 'UHF', { online: true })],
      mailAnnouncements: [{ call: 'SR5BBS', interface: 'UHF', via: 'SR5DIG SR5ABC' }, { call: '<b>X</b>', interface: 'HF', via: '' }],
    }),
  });
  const { page, finish } = await openPage(env, station);
  await page.waitForFunction(() => document.documentElement.lang === 'pl' && !document.getElementById('mail-announcements').hidden);
  assert.equal(await page.textContent('#mail-announcements .announce-head'), 'Poczta czeka w BBS');
  const items = await page.$$eval('#mail-announcements .announce-item', (n) => n.map((li) => li.textContent));
  assert.deepEqual(items, ['SR5BBSUHFvia SR5DIG SR5ABCPołącz z BBS', '<b>X</b>HFPołącz z BBS']);
  await page.click('#mail-announcements [data-announce="0"]');
  await page.waitForSelector('#connect-dialog[open]');
  assert.equal(await page.inputValue('#connect-call'), 'SR5BBS');
  assert.equal(await page.inputValue('#connect-interface'), '2');
  assert.equal(await page.inputValue('#connect-via'), 'SR5DIG SR5ABC');
  await page.keyboard.press('Escape');
  // An announcement heard on an offline interface keeps the first online one.
  await page.click('#mail-announcements [data-announce="1"]');
  assert.equal(await page.inputValue('#connect-interface'), '1');
  await page.keyboard.press('Escape');
  station.snapshot.mailAnnouncements = [];
  await page.waitForFunction(() => document.getElementById('mail-announcements').hidden);
  await finish();
});
