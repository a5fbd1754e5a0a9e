// The terminal: session tabs, the conversation and its history, sending,
// and the connect dialog (also reached from MHeard).

// Server status texts of a session shown in Polish, whole texts first.
const SESSION_TEXTS_PL = new Map([
  ['Connecting', 'Łączenie'],
  ['Connecting (modulo 8; XID follows UA)', 'Łączenie (modulo 8; po UA nastąpi XID)'],
  ['Connection cancelled', 'Połączenie anulowane'],
  ['XID selected modulo 128; sending SABME', 'Wybrano modulo 128 przez XID; wysyłanie SABME'],
  ['XID selected modulo 8; connected', 'Wybrano modulo 8 przez XID; połączono'],
  ['Invalid XID response; connected in modulo 8', 'Nieprawidłowa odpowiedź XID; połączono w modulo 8'],
  ['Connected (SABME; modulo 128; sequence state reset)', 'Połączono (SABME; modulo 128; zresetowano stan sekwencji)'],
  ['Connected (SABM; sequence state reset)', 'Połączono (SABM; zresetowano stan sekwencji)'],
  ['XID rejected; connected in modulo 8', 'XID odrzucony; połączono w modulo 8'],
  ['SABME rejected; retrying with SABM in modulo 8', 'SABME odrzucony; ponawianie z SABM w modulo 8'],
  ['Disconnected by peer', 'Rozłączono przez stację zdalną'],
  ['Disconnected/refused (DM)', 'Połączenie odrzucone (DM)'],
  ['Connected in modulo 8; negotiating AX.25 parameters (XID)', 'Połączono w modulo 8; negocjowanie parametrów AX.25 (XID)'],
  ['Connected (modulo 128)', 'Połączono (modulo 128)'],
  ['Connected', 'Połączono'],
  ['Disconnected', 'Rozłączono'],
  ['Invalid N(R); resetting link, queued data discarded', 'Nieprawidłowe N(R); resetowanie połączenia, usunięto dane z kolejki'],
  ['Non-text PID received; payload not displayed', 'Odebrano nietekstowy PID; treść nie została wyświetlona'],
  ['FRMR received; resetting link, queued data discarded', 'Odebrano FRMR; resetowanie połączenia, usunięto dane z kolejki'],
  ['Retry limit reached; session closed, unsent data discarded', 'Osiągnięto limit prób; sesja zamknięta, usunięto niewysłane dane'],
  ['XID timeout; connected in modulo 8', 'Przekroczono czas XID; połączono w modulo 8'],
  ['TCP lost; session and queued data cleared', 'Utracono TCP; sesja zamknięta i usunięto dane z kolejki'],
  ['Incoming YAPP: operator approval required', 'Przychodzący YAPP: wymagana zgoda operatora'],
  ['YAPP timeout', 'Przekroczono czas YAPP'],
]);
const SESSION_PREFIXES_PL = [
  ['YAPP stopped: ', 'YAPP zatrzymany: '],
  ['YAPP received: ', 'YAPP odebrany: '],
  ['YAPP sent: ', 'YAPP wysłany: '],
];
// Prefixes that the catalog words in both languages; the rest follows as sent.
const SESSION_PREFIX_KEYS = [
  ['Link restored after reset: ', 'session.restored'],
  ['Connecting to ', 'session.connecting'],
  ['Connected to ', 'session.connected'],
  ['Disconnected from ', 'session.disconnected'],
];

const SESSION_STATES = ['Idle', 'Connecting', 'Negotiating', 'Connected', 'Disconnecting'];

// An info line of a session in the page's language.
function sessionInfoText(text) {
  const exists = /^Session with (.+) already exists$/.exec(text);
  if (exists) return t('session.exists', 'Sesja z {call} już istnieje').split('{call}').join(exists[1]);
  for (const [prefix, key] of SESSION_PREFIX_KEYS) {
    if (text.startsWith(prefix)) return t(key, prefix) + text.slice(prefix.length);
  }
  if (!isPolish()) return text;
  if (SESSION_TEXTS_PL.has(text)) return SESSION_TEXTS_PL.get(text);
  for (const [prefix, polish] of SESSION_PREFIXES_PL) {
    if (text.startsWith(prefix)) return polish + text.slice(prefix.length);
  }
  return text;
}

function interfaceList() {
  return list(state.snapshot && state.snapshot.interfaces).filter((i) => i && typeof i === 'object');
}

function interfaceById(id) {
  if (id === null || id === undefined || id === '') return null;
  return interfaceList().find((i) => String(i.id) === String(id)) || null;
}

function firstOnlineInterface() {
  return interfaceList().find((i) => i.online === true) || null;
}

// Fills an interface list. Offline interfaces are left out (onlineOnly) or
// disabled and marked; the wanted choice is kept when it can be chosen, else
// the first online interface is. Gives the number of choosable entries.
function fillInterfaceSelect(select, { onlineOnly = false, want = '' } = {}) {
  const options = [];
  for (const iface of interfaceList()) {
    const online = iface.online === true;
    if (onlineOnly && !online) continue;
    const option = el('option', { text: String(iface.name ?? '') + (online ? '' : ' (offline)'), attrs: { value: String(iface.id) } });
    option.disabled = !online;
    options.push(option);
  }
  select.replaceChildren(...options);
  const choosable = options.filter((o) => !o.disabled);
  const kept = choosable.find((o) => o.value === String(want));
  select.value = kept ? kept.value : (choosable[0] ? choosable[0].value : '');
  if (!choosable.length) select.selectedIndex = -1;
  return choosable.length;
}

function sessionsOf(snapshot) {
  const sessions = list(snapshot && snapshot.sessions);
  return Array.from({ length: SESSION_COUNT }, (_, i) => {
    const s = sessions[i] && typeof sessions[i] === 'object' ? sessions[i] : {};
    return {
      call: String(s.call ?? ''),
      state: SESSION_STATES.includes(s.state) ? s.state : 'Idle',
      incoming: s.incoming === true,
      queued: Number(s.queued) || 0,
      txAcked: Number(s.txAcked) || 0,
      history: list(s.history).filter((h) => h && typeof h === 'object'),
      transfer: s.transfer || null,
    };
  });
}

function newestHistoryId(session) {
  return session.history.reduce((max, h) => Math.max(max, Number(h.id) || 0), 0);
}

function sessionStateText(name) {
  return t('session.' + name, name);
}

// The tab that a connect returned; its message field gets the focus once the
// session is up (forgotten on another tab or another view).
let focusTab = null;

// The station takes a line of at most this many UTF-8 bytes. The field has
// no maxlength: that counts characters and would cut a paste without a word.
const SEND_MAX_BYTES = 4096;
const utf8Length = (text) => new TextEncoder().encode(text).length;

// Shows, under the composer, why the line in the field cannot be sent; true
// while it is too long.
function checkMessageLength() {
  const field = $('message');
  const bytes = utf8Length(field.value);
  const over = bytes > SEND_MAX_BYTES;
  const note = $('message-limit');
  setText(note, over ? tr('Wiersz ma ' + bytes + ' B w UTF-8, a stacja przyjmuje najwyżej ' + SEND_MAX_BYTES + ' B. Skróć go, aby go wysłać.',
    'The line is ' + bytes + ' bytes in UTF-8; the station takes at most ' + SEND_MAX_BYTES + ' bytes. Shorten it to send it.') : '');
  note.hidden = !over;
  field.classList.toggle('invalid', over);
  if (over) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
  return over;
}

function selectTab(index, { focus = true } = {}) {
  const field = $('message');
  if (index !== state.selected) {
    state.drafts[state.selected] = field.value;
    state.selected = index;
    field.value = state.drafts[index] || '';
    checkMessageLength();
  }
  if (focusTab !== null && focusTab !== index) focusTab = null;
  if (state.snapshot) render();
  if (focus) field.focus();
}

function renderTerminal(snapshot) {
  const sessions = sessionsOf(snapshot);
  if (!(state.selected >= 0 && state.selected < SESSION_COUNT)) state.selected = 0;
  const newest = sessions.map(newestHistoryId);
  // A history that started again (cleared, or the station restarted) reads from its start.
  for (let i = 0; i < SESSION_COUNT; i += 1) if (newest[i] < state.seen[i]) state.seen[i] = newest[i];
  if (state.view === 'terminal') state.seen[state.selected] = newest[state.selected];
  const selected = sessions[state.selected];

  drawRegion('sessionTabs', [state.selected, sessions.map((s, i) => [s.call, s.state, newest[i] > state.seen[i]])], ([chosen, tabs]) => {
    $('session-tabs').replaceChildren(...tabs.map(([call, name, unread], i) => {
      const title = call ? call + ' · ' + sessionStateText(name) : t('session.freeTitle', 'Wolna sesja');
      const classes = ['session-tab'];
      if (i === chosen) classes.push('selected');
      else if (unread) classes.push('unread');
      if (name !== 'Idle') classes.push('state-' + name.toLowerCase());
      return el('button', {
        className: classes.join(' '),
        attrs: { type: 'button', role: 'tab', title, 'aria-selected': i === chosen ? 'true' : 'false' },
        dataset: { session: String(i) },
      }, [
        el('span', { className: 'session-tab-label', text: t('session.label', 'Sesja') + ' ' + (i + 1) }),
        el('span', { className: 'session-tab-peer mono', text: call || t('session.free', 'wolna') }),
      ]);
    }));
  });

  drawRegion('conversation', [selected.call, selected.state, selected.incoming], ([call, name, incoming]) => {
    setText($('peer-name'), call || t('session.noPeer', 'Brak połączenia'));
    let stateLine = sessionStateText(name);
    if (name !== 'Idle') stateLine += ' · ' + (incoming ? tr('Przychodząca', 'Incoming') : tr('Wychodząca', 'Outgoing'));
    setText($('peer-state'), stateLine);
    $('peer-dot').classList.toggle('on', name === 'Connected');
    $('session-disconnect').hidden = name === 'Idle';
  });

  const box = $('history');
  const nearBottom = box.scrollHeight - box.scrollTop - box.clientHeight <= 60;
  const redrawn = drawRegion('history', [state.selected, selected.history], ([, entries]) => {
    if (!entries.length) {
      box.replaceChildren(emptyState(t('session.ready', 'Gotowa do połączenia'), t('session.hint', 'Wybierz kartę sesji i połącz się ze stacją.')));
      return;
    }
    box.replaceChildren(...entries.map((entry) => {
      const kind = ['info', 'error', 'rx', 'tx'].includes(entry.kind) ? entry.kind : 'info';
      const text = String(entry.text ?? '');
      return el('div', { className: 'history-line kind-' + kind, text: kind === 'info' ? sessionInfoText(text) : text });
    }));
  });
  if (redrawn && (nearBottom || historyTab !== state.selected)) box.scrollTop = box.scrollHeight;
  historyTab = state.selected;

  const canSend = selected.state === 'Connected' && !selected.transfer;
  const field = $('message');
  field.disabled = !canSend;
  $('send-message').disabled = !canSend;
  drawRegion('txLine', [selected.state, selected.queued, selected.txAcked], ([name, queued, acked]) => {
    const line = $('tx-line');
    line.hidden = name === 'Idle';
    setText(line, t('tx.pending', 'Czeka na wysłanie:') + ' ' + queued + ' B · ' + t('tx.ack', 'Potwierdzone:') + ' ' + acked);
  });

  if (focusTab !== null && focusTab === state.selected && canSend && !selected.incoming
      && state.view === 'terminal' && !topDialog()) {
    focusTab = null;
    field.focus();
  }
}
let historyTab = -1;

async function sendMessage() {
  const field = $('message');
  const session = state.selected;
  const text = field.value;
  if (!text.trim()) return;
  // Never sent cut short: the whole line stays in the field until it fits.
  if (checkMessageLength()) {
    field.focus();
    return;
  }
  await guard(async () => {
    await request('send', { body: { session, text } });
    state.drafts[session] = '';
    if (session === state.selected && field.value === text) field.value = '';
  });
}

// Connects `call` on a session slot; the slot the station used becomes the
// selected tab.
async function startConnect(session, call, iface, via) {
  const answer = await request('connect', { body: { session, call, interface: iface, via } });
  const slot = Number(answer && answer.session);
  const tab = Number.isInteger(slot) && slot >= 0 && slot < SESSION_COUNT ? slot : session;
  selectTab(tab, { focus: false });
  focusTab = tab;
  return tab;
}

// The digipeaters that repeated a heard frame, in the order they appear.
function usedHops(via) {
  return String(via ?? '').split(/\s+/).filter((hop) => hop.endsWith('*')).map((hop) => hop.slice(0, -1)).filter(Boolean);
}

// The route back to a heard station: its used digipeaters reversed.
function routeTo(entry) {
  return usedHops(entry && entry.via).reverse();
}

function openConnectDialog(options = {}) {
  const dialog = $('connect-dialog');
  $('connect-call').value = options.call || '';
  $('connect-via').value = options.via || '';
  setText($('connect-status'), '');
  const online = firstOnlineInterface();
  refreshConnectChoice(options.interface ?? (online ? online.id : ''));
  openDialog(dialog);
  $('connect-call').focus();
}

// Connect waits while no interface is online, and the status line says why.
function refreshConnectChoice(want) {
  const count = fillInterfaceSelect($('connect-interface'), { want });
  const offline = t('monitor.offline', 'Interfejs TNC jest niedostępny.');
  $('connect-submit').disabled = count === 0;
  const status = $('connect-status');
  if (count === 0) setText(status, offline);
  else if (status.textContent === offline) setText(status, '');
}

function findRoute() {
  const status = $('connect-status');
  const call = $('connect-call').value.trim().toUpperCase();
  if (!call) {
    setText(status, tr('Wpisz znak stacji.', 'Enter a callsign.'));
    return;
  }
  const entry = list(state.snapshot && state.snapshot.heard).find((h) => h && String(h.call ?? '').toUpperCase() === call);
  const iface = entry ? interfaceById(entry.interface) : null;
  if (!iface || iface.online !== true) {
    setText(status, tr('Trasa do stacji jest nieznana. Wprowadź ręcznie parametry.', 'The route to the station is unknown. Enter the details by hand.'));
    return;
  }
  fillInterfaceSelect($('connect-interface'), { want: iface.id });
  const path = routeTo(entry).join(' ');
  $('connect-via').value = path;
  const name = String(iface.name ?? '');
  setText(status, path
    ? tr('Znaleziono trasę: ', 'Route found: ') + name + ' · ' + path
    : tr('Znaleziono interfejs: ', 'Interface found: ') + name);
}

// Connects to a heard station at once along its recorded route.
async function connectFromHeard(entry, wanted) {
  await guard(async () => {
    const call = String(entry.call ?? '');
    let iface = interfaceById(wanted);
    if (!iface || iface.online !== true) iface = interfaceById(entry.interface);
    if (!iface || iface.online !== true) iface = firstOnlineInterface();
    if (!iface) throw new Error(tr('Brak dostępnego interfejsu TNC.', 'No TNC interface available.'));
    // The route belongs to the interface it was heard on.
    const heard = list(state.snapshot && state.snapshot.heard);
    const source = String(entry.interface) === String(iface.id) ? entry
      : heard.find((h) => h && h.call === entry.call && String(h.interface) === String(iface.id));
    const via = source ? routeTo(source).join(' ') : '';
    // The selected tab when it is free, else the first free one.
    const sessions = sessionsOf(state.snapshot);
    let session = state.selected;
    if (sessions[session].state !== 'Idle') {
      const free = sessions.findIndex((s) => s.state === 'Idle');
      if (free >= 0) session = free;
    }
    await startConnect(session, call, iface.id, via);
    await showView('terminal');
    toast(tr('Rozpoczęto łączenie z ', 'Connecting to ') + call);
  });
}

function setupTerminalView() {
  // The conversation head: a state dot before the peer, its actions after it.
  const head = $('peer-name').parentElement;
  delete $('peer-name').dataset.xrnText;
  $('peer-name').before(el('span', { className: 'peer-dot', attrs: { id: 'peer-dot', 'aria-hidden': 'true' } }));
  const clear = el('button', { className: 'button ghost small', attrs: { type: 'button', id: 'session-clear' } }, [
    el('span', { text: t('session.clear', 'Wyczyść historię'), dataset: { xrnText: 'session.clear' } }),
  ]);
  const disconnect = el('button', { className: 'button small', attrs: { type: 'button', id: 'session-disconnect' }, hidden: true }, [
    icon('lan-disconnect'), el('span', { text: 'Rozłącz' }),
  ]);
  head.append(el('div', { className: 'conversation-tools' }, [clear, disconnect]));
  $('composer').after(el('p', { className: 'tx-line mono', attrs: { id: 'tx-line' }, dataset: { xrnDynamic: '' }, hidden: true }));
  $('composer').after(el('p', { className: 'composer-limit', attrs: { id: 'message-limit', role: 'alert' }, dataset: { xrnDynamic: '' }, hidden: true }));
  $('message').setAttribute('aria-describedby', 'message-limit');
  languageHooks.push(checkMessageLength);

  clear.addEventListener('click', () => guard(() => request('clear', { body: { session: state.selected } })));
  disconnect.addEventListener('click', () => guard(() => request('disconnect', { body: { session: state.selected } })));
  $('session-tabs').addEventListener('click', (event) => {
    const tab = event.target.closest('[data-session]');
    if (tab) selectTab(Number(tab.dataset.session));
  });
  $('message').addEventListener('input', () => {
    state.drafts[state.selected] = $('message').value;
    checkMessageLength();
  });
  $('composer').addEventListener('submit', (event) => {
    event.preventDefault();
    sendMessage();
  });

  $('connect-route').addEventListener('click', findRoute);
  $('connect-form').addEventListener('submit', (event) => {
    event.preventDefault();
    guard(async () => {
      const button = $('connect-submit');
      button.disabled = true;
      try {
        await startConnect(state.selected, $('connect-call').value.trim(), $('connect-interface').value, $('connect-via').value.trim());
        closeDialog($('connect-dialog'));
        toast(tr('Rozpoczęto łączenie', 'Connecting started'));
      } finally {
        button.disabled = !$('connect-interface').value;
      }
    });
  });

  viewHooks.terminal = {
    openConnect: openConnectDialog,
    openPing: openPingDialog,
    leave() {
      focusTab = null;
      state.drafts[state.selected] = $('message').value;
    },
  };

  renderers.push(renderTerminal);
  // The interface lists of the connect and ping dialogs and of the broadcast form.
  renderers.push(() => {
    drawRegion('interfaceChoices', interfaceList().map((i) => [i.id, i.name, i.online === true]), () => {
      refreshBroadcastChoice();
      if ($('connect-dialog').open) refreshConnectChoice($('connect-interface').value);
      if ($('ping-dialog').open && !pingRunning) refreshPingInterfaces();
    });
  });
}

viewSetups.push(setupTerminalView);
