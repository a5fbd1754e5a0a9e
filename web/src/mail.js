// MailBox: folders, filters, reading, writing and the mail announcements.

const MAIL_FOLDERS = [
  ['all', 'Wszystkie', 'All'],
  ['inbox', 'Odebrane', 'Inbox'],
  ['sent', 'Wysłane', 'Sent'],
  ['unread', 'Nieprzeczytane', 'Unread'],
];
let mailFolder = 'inbox';
const mailFilter = { search: '', from: '', to: '', subject: '', status: 'any' };
let mailReading = null;

function mailMessages(snapshot) {
  return list(snapshot && snapshot.mail).filter((m) => m && typeof m === 'object').map((m) => ({
    id: Number(m.id),
    from: String(m.from ?? ''),
    to: String(m.to ?? ''),
    subject: String(m.subject ?? ''),
    body: String(m.body ?? ''),
    kind: String(m.kind ?? ''),
    read: m.read === true,
    time: Number(m.time) || 0,
  })).filter((m) => Number.isFinite(m.id));
}

// Inbox and Sent are measured against the station's callsign; without one
// both show everything.
function inMailFolder(message, folder, call) {
  if (folder === 'unread') return !message.read;
  if (folder === 'all' || !call) return true;
  if (folder === 'inbox') return message.to.toUpperCase() === call;
  return message.from.toUpperCase() === call;
}

function matchesMailFilter(message, filter) {
  const has = (value, part) => !part || value.toLowerCase().includes(part.toLowerCase());
  const search = filter.search.trim().toLowerCase();
  if (search && ![message.from, message.to, message.subject, message.body].some((v) => v.toLowerCase().includes(search))) return false;
  if (!has(message.from, filter.from.trim()) || !has(message.to, filter.to.trim()) || !has(message.subject, filter.subject.trim())) return false;
  if (filter.status === 'unread') return !message.read;
  if (filter.status === 'read') return message.read;
  return true;
}

function renderMail(snapshot) {
  const messages = mailMessages(snapshot);
  const call = String((snapshot && snapshot.callsign) ?? '').toUpperCase();
  const enabled = mailboxEnabled();
  drawRegion('mailTag', [enabled, Number(snapshot && snapshot.mailboxSessions) || 0], ([on, open]) => {
    setText($('mail-radio-tag'), on ? 'RADIO ON · ' + open + '/2' : 'RADIO OFF');
    $('mail-radio-tag').classList.toggle('live', on);
  });
  const counts = MAIL_FOLDERS.map(([key]) => messages.filter((m) => inMailFolder(m, key, call)).length);
  drawRegion('mailFolders', [mailFolder, counts], ([chosen, numbers]) => {
    $('mail-folders').replaceChildren(...MAIL_FOLDERS.map(([key, pl, en], i) => el('button', {
      className: 'mail-folder' + (key === chosen ? ' active' : ''),
      attrs: { type: 'button', 'aria-pressed': key === chosen ? 'true' : 'false' },
      dataset: { mailFolder: key },
    }, [el('span', { text: tr(pl, en) }), el('span', { className: 'mail-folder-count mono', text: String(numbers[i]) })])));
  });
  const shown = messages.filter((m) => inMailFolder(m, mailFolder, call) && matchesMailFilter(m, mailFilter));
  drawRegion('mailTable', [shown], ([rows]) => {
    const body = $('mail-rows');
    if (!rows.length) {
      body.replaceChildren(tableMessage(7, t('mail.filteredEmpty', 'Brak wiadomości pasujących do widoku.')));
      return;
    }
    body.replaceChildren(...rows.map((m) => el('tr', { className: 'mail-row' + (m.read ? '' : ' unread'), dataset: { mailId: String(m.id) } }, [
      el('td', { className: 'mail-mark', text: m.read ? '' : '•', attrs: { 'aria-label': m.read ? '' : tr('Nieprzeczytana', 'Unread') } }),
      el('td', { className: 'mono', text: m.from }),
      el('td', { className: 'mono', text: m.to }),
      el('td', { className: 'mail-subject-cell' }, [el('button', {
        className: 'link-button mail-subject' + (m.subject ? '' : ' empty'),
        attrs: { type: 'button' },
        dataset: { mailOpen: String(m.id) },
        text: m.subject || tr('(bez tematu)', '(no subject)'),
      })]),
      el('td', { className: 'mono', text: m.kind }),
      el('td', { className: 'mono nowrap', text: localDateTime(m.time) }),
      el('td', { className: 'action' }, [
        el('button', { className: 'button small', attrs: { type: 'button' }, dataset: { mailOpen: String(m.id) }, text: t('files.preview', 'Podgląd') }),
        el('button', { className: 'button small ghost danger', attrs: { type: 'button' }, dataset: { mailDelete: String(m.id) }, text: t('files.delete', 'Usuń') }),
      ]),
    ])));
  });
}

function renderMailAnnouncements(snapshot) {
  const items = list(snapshot && snapshot.mailAnnouncements).filter((a) => a && typeof a === 'object')
    .map((a) => ({ call: String(a.call ?? ''), iface: String(a.interface ?? ''), via: String(a.via ?? '') }));
  drawRegion('mailAnnouncements', items, (entries) => {
    const box = $('mail-announcements');
    box.hidden = !entries.length;
    if (!entries.length) {
      box.replaceChildren();
      return;
    }
    box.replaceChildren(
      el('div', { className: 'announce-head' }, [icon('email-outline'), el('strong', { text: t('mailBeacon.waiting', 'Poczta czeka w BBS') })]),
      el('ul', { className: 'announce-list' }, entries.map((entry, i) => el('li', { className: 'announce-item' }, [
        el('span', { className: 'announce-call mono', text: entry.call }),
        el('span', { className: 'announce-iface', text: entry.iface }),
        entry.via ? el('span', { className: 'announce-via mono', text: 'via ' + entry.via }) : null,
        el('button', { className: 'button small primary', attrs: { type: 'button' }, dataset: { announce: String(i) }, text: t('mailBeacon.connect', 'Połącz z BBS') }),
      ]))),
    );
  });
}

function openMailAnnouncement(index) {
  const entry = list(state.snapshot && state.snapshot.mailAnnouncements)[index];
  if (!entry) return;
  const iface = interfaceList().find((i) => String(i.name ?? '') === String(entry.interface ?? '') && i.online === true);
  const options = { call: String(entry.call ?? ''), via: String(entry.via ?? '') };
  if (iface) options.interface = iface.id;
  if (viewHooks.terminal && viewHooks.terminal.openConnect) viewHooks.terminal.openConnect(options);
}

async function openMail(id) {
  await guard(async () => {
    const answer = await request('mail/read', { body: { id } });
    const message = {
      from: String((answer && answer.from) ?? ''),
      subject: String((answer && answer.subject) ?? ''),
      body: String((answer && answer.body) ?? ''),
    };
    mailReading = message;
    setText($('mail-read-subject'), message.subject || tr('(bez tematu)', '(no subject)'));
    setText($('mail-read-from'), tr('Od: ', 'From: ') + message.from);
    setText($('mail-read-body'), message.body);
    openDialog($('mail-read-dialog'));
  });
}

async function deleteMail(id) {
  const yes = await askConfirm(tr('Usunąć wiadomość', 'Delete message') + ' #' + id + '?', 'Usuń', 'Delete');
  if (!yes) return;
  await guard(() => request('mail/delete', { body: { id } }));
}

// Cuts a text to `limit` characters (not UTF-16 halves).
function cutText(text, limit) {
  const chars = Array.from(text);
  return chars.length > limit ? chars.slice(0, limit).join('') : text;
}

function openNewMail({ to = '', subject = '' } = {}) {
  $('mail-to').value = to;
  $('mail-kind').value = 'P';
  $('mail-subject').value = subject;
  $('mail-body').value = '';
  openDialog($('mail-new-dialog'));
  (to ? $('mail-body') : $('mail-to')).focus();
}

async function sendNewMail() {
  const to = $('mail-to').value.trim();
  const subject = $('mail-subject').value;
  const body = $('mail-body').value;
  const problem = !to ? [$('mail-to'), tr('Podaj adresata wiadomości.', 'Enter the recipient.')]
    : !subject.trim() ? [$('mail-subject'), tr('Podaj temat wiadomości.', 'Enter a subject.')]
      : !body.trim() ? [$('mail-body'), tr('Wpisz treść wiadomości.', 'Enter the message text.')] : null;
  if (problem) {
    showError(problem[1]);
    problem[0].focus();
    return;
  }
  await guard(async () => {
    const button = $('mail-send');
    button.disabled = true;
    try {
      await request('mail/create', { body: { to, kind: $('mail-kind').value, subject, body } });
      closeDialog($('mail-new-dialog'));
      toast(tr('Wiadomość zapisana', 'Message saved'));
    } finally {
      button.disabled = false;
    }
  });
}

function setupMailView() {
  const filterField = (key, pl, en, control) => el('label', { className: 'field' }, [biSpan(pl, en), control]);
  const input = (key, cls) => {
    const node = el('input', { className: cls || '', attrs: { type: 'text', autocomplete: 'off', id: 'mail-filter-' + key } });
    node.addEventListener('input', () => { mailFilter[key] = node.value; renderMail(state.snapshot); });
    return node;
  };
  const status = el('select', { attrs: { id: 'mail-filter-status' } }, [
    bi(el('option', { attrs: { value: 'any' } }), 'Dowolny', 'Any'),
    bi(el('option', { attrs: { value: 'unread' } }), 'Nieprzeczytane', 'Unread'),
    bi(el('option', { attrs: { value: 'read' } }), 'Przeczytane', 'Read'),
  ]);
  status.addEventListener('change', () => { mailFilter.status = status.value; renderMail(state.snapshot); });
  const search = input('search');
  biAttr(search, 'placeholder', 'Szukaj w całej wiadomości', 'Search whole messages');
  const clear = el('button', { className: 'button small ghost', attrs: { type: 'button', id: 'mail-filter-clear' } }, [biSpan('Wyczyść filtry', 'Clear filters')]);
  clear.addEventListener('click', () => {
    for (const key of ['search', 'from', 'to', 'subject']) {
      mailFilter[key] = '';
      $('mail-filter-' + key).value = '';
    }
    mailFilter.status = 'any';
    status.value = 'any';
    renderMail(state.snapshot);
  });
  $('mail-folders').after(el('div', { className: 'mail-filters', attrs: { id: 'mail-filters' } }, [
    el('label', { className: 'field mail-search' }, [biSpan('Szukaj', 'Search'), search]),
    filterField('from', 'Od', 'From', input('from', 'mono')),
    filterField('to', 'Do', 'To', input('to', 'mono')),
    filterField('subject', 'Temat', 'Subject', input('subject')),
    filterField('status', 'Stan', 'Status', status),
    clear,
  ]));

  $('mail-folders').addEventListener('click', (event) => {
    const button = event.target.closest('[data-mail-folder]');
    if (!button) return;
    mailFolder = button.dataset.mailFolder;
    renderMail(state.snapshot);
  });
  $('mail-rows').addEventListener('click', (event) => {
    const open = event.target.closest('[data-mail-open]');
    if (open) { openMail(open.dataset.mailOpen); return; }
    const remove = event.target.closest('[data-mail-delete]');
    if (remove) deleteMail(remove.dataset.mailDelete);
  });
  $('open-new-mail').addEventListener('click', () => openNewMail());
  $('mail-new-form').noValidate = true;
  $('mail-new-form').addEventListener('submit', (event) => {
    event.preventDefault();
    sendNewMail();
  });
  $('mail-reply').addEventListener('click', () => {
    const message = mailReading;
    closeDialog($('mail-read-dialog'));
    if (message) openNewMail({ to: message.from, subject: cutText('Re: ' + message.subject, 80) });
  });
  $('mail-announcements').addEventListener('click', (event) => {
    const button = event.target.closest('[data-announce]');
    if (button) openMailAnnouncement(Number(button.dataset.announce));
  });

  renderers.push(renderMail, renderMailAnnouncements);
}

viewSetups.push(setupMailView);
