// The notification center, the browser's alert tones, the presence bar and
// the update notice.

// Fixed texts of the station's notifications (titles, and bodies that carry
// no data) in both languages: the station words them in one language, the
// page shows them in its own. Bodies with callsigns or names stay as sent.
const NOTIFICATION_TEXTS = [
  ['Uruchomienie aplikacji', 'Application started'],
  ['XRN Terminal jest gotowy do pracy', 'XRN Terminal is ready'],
  ['Nowe połączenie AX.25', 'New AX.25 connection'],
  ['Połączono przez AX.25', 'Connected over AX.25'],
  ['Rozłączenie AX.25', 'AX.25 disconnection'],
  ['Nowa wiadomość w terminalu', 'New terminal message'],
  ['Połączono z TNC', 'Connected to the TNC'],
  ['Utrata połączenia z TNC', 'TNC connection lost'],
  ['Odebrano plik YAPP', 'YAPP file received'],
  ['Transfer pliku został zakończony.', 'The file transfer has finished.'],
  ['Nowa wiadomość MailBox', 'New MailBox message'],
  ['Poczta oczekuje w BBS', 'Mail waiting at BBS'],
  ['Test powiadomienia', 'Notification test'],
  ['To jest test Centrum powiadomień.', 'This is a test of the notification center.'],
];

// ---- notifications and alert tones -------------------------------------------------------------------

function notificationIsError(entry) {
  if (entry.kind === 'disconnection' || entry.kind === 'critical') return true;
  return String(entry.kind || '').startsWith('tnc') && /utrata|błąd|error/i.test(String(entry.title || ''));
}

// The station's Polish wording around the data of a notification body, in
// English; the callsigns, names and texts in it stay as they came.
const NOTIFICATION_BODIES_EN = [
  [/^(\S+) przez (\S+)(: [\s\S]*)?$/, (m) => m[1] + ' via ' + m[2] + (m[3] || '')],
  [/^Interfejs (\S+)( · [\s\S]*)?$/, (m) => 'Interface ' + m[1] + (m[2] || '')],
  [/^Od: ([\s\S]*)$/, (m) => 'From: ' + m[1]],
  [/^Odebrano nową stacje: (\S+)$/, (m) => 'New station heard: ' + m[1]],
];

function notificationTexts(entry) {
  let body = pairText(NOTIFICATION_TEXTS, String(entry.body ?? ''));
  // A disconnection's body is the session's own status line, worded in English.
  if (entry.kind === 'disconnection') body = sessionInfoText(body);
  if (!isPolish()) {
    for (const [pattern, english] of NOTIFICATION_BODIES_EN) {
      const match = pattern.exec(body);
      if (match) {
        body = english(match);
        break;
      }
    }
  }
  return { title: pairText(NOTIFICATION_TEXTS, String(entry.title ?? '')), body };
}

// A rebuilt or restarted station numbers its notifications from 1 again and
// starts its uptime over; the page notices the new run by either going down
// and shows the run's notifications, however it cleared the old run's.
let seenRun = null;

function noteStationRun(snapshot) {
  const highest = list(snapshot && snapshot.notifications)
    .reduce((max, n) => Math.max(max, Number.isFinite(Number(n && n.id)) ? Number(n.id) : 0), 0);
  const uptime = Number(snapshot && snapshot.uptime);
  const newRun = seenRun !== null && (highest < seenRun.highest || (Number.isFinite(uptime) && uptime < seenRun.uptime));
  if (newRun) state.notificationDismissed = 0;
  seenRun = { highest, uptime: Number.isFinite(uptime) ? uptime : -Infinity };
}

// Every snapshot the page takes goes through here.
function takeSnapshot(snapshot) {
  noteStationRun(snapshot);
  state.snapshot = snapshot;
}

function renderNotifications() {
  const all = list(state.snapshot && state.snapshot.notifications).filter((n) => n && Number.isFinite(Number(n.id)));
  const shown = all.filter((n) => Number(n.id) > state.notificationDismissed);
  shown.sort((a, b) => Number(b.id) - Number(a.id));
  const newest = shown.slice(0, 8).map((n) => ({ ...notificationTexts(n), id: Number(n.id), time: n.time, error: notificationIsError(n) }));
  drawRegion('notifications', [newest, state.notificationExpanded], ([entries, expanded]) => {
    const center = $('notification-center');
    const first = entries[0];
    const summary = first
      ? [first.title, first.body, localTime(first.time)].filter(Boolean).join(' · ')
      : tr('Brak nowych powiadomień', 'No new notifications');
    setText($('notif-text'), summary);
    $('notif-toggle').title = summary;
    center.classList.toggle('has-new', Boolean(first));
    center.classList.toggle('has-error', Boolean(first && first.error));
    $('notif-toggle').setAttribute('aria-expanded', expanded ? 'true' : 'false');
    $('notif-panel').hidden = !expanded;
    setText($('notif-heading'), tr('Powiadomienia', 'Notifications'));
    setText($('notif-clear'), t('panel.clear', 'Wyczyść'));
    $('notif-clear').disabled = !first;
    $('notif-list').replaceChildren(...(entries.length ? entries.map((entry) => el('li', { className: 'notif-entry' + (entry.error ? ' error' : '') }, [
      el('div', { className: 'notif-entry-title' }, [el('span', { text: entry.title }), el('span', { className: 'notif-entry-time', text: localTime(entry.time) })]),
      entry.body ? el('div', { className: 'notif-entry-body', text: entry.body }) : null,
    ])) : [el('li', { className: 'notif-empty', text: tr('Brak nowych powiadomień', 'No new notifications') })]));
  });
}

function setupNotificationCenter() {
  $('notif-toggle').addEventListener('click', () => {
    state.notificationExpanded = !state.notificationExpanded;
    renderNotifications();
  });
  $('notif-clear').addEventListener('click', () => {
    const ids = list(state.snapshot && state.snapshot.notifications).map((n) => Number(n && n.id)).filter(Number.isFinite);
    if (ids.length) state.notificationDismissed = Math.max(state.notificationDismissed, ...ids);
    state.notificationExpanded = false;
    renderNotifications();
  });
  document.addEventListener('pointerdown', (event) => {
    if (state.notificationExpanded && !$('notification-center').contains(event.target)) {
      state.notificationExpanded = false;
      renderNotifications();
    }
  });
}

// 0 to 100, 50 unless the operator chose another volume.
function notificationVolume() {
  const raw = storage.get('localStorage', 'xrn-notification-volume');
  const stored = Number(raw);
  if (raw === null || raw === '' || !Number.isFinite(stored)) return 50;
  return Math.min(100, Math.max(0, stored));
}

let audioContext = null;

// Plays `count` alert tones in the browser (the desktop window plays its own).
function playNotificationSound(count) {
  const tones = Math.min(3, Math.floor(Number(count) || 0));
  if (tones <= 0 || window.__XRN_DESKTOP__) return;
  const volume = notificationVolume();
  if (volume <= 0) return;
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return;
  try {
    if (!audioContext) audioContext = new Context();
    if (audioContext.state === 'suspended' && audioContext.resume) audioContext.resume().catch(() => {});
    const peak = 0.95 * (volume / 100) ** 2;
    const begin = audioContext.currentTime + 0.02;
    for (let i = 0; i < tones; i += 1) {
      const start = begin + i * 0.4;
      const oscillator = audioContext.createOscillator();
      const gain = audioContext.createGain();
      oscillator.type = 'sine';
      oscillator.frequency.setValueAtTime(640 + 90 * i, start);
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(peak, start + 0.015);
      gain.gain.setValueAtTime(peak, start + 0.22);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.3);
      oscillator.connect(gain);
      gain.connect(audioContext.destination);
      oscillator.start(start);
      oscillator.stop(start + 0.32);
    }
  } catch {
    // No audio output: tones are a courtesy, the notification center shows the event.
  }
}

let lastSoundId = null;

// Plays, once per poll, the largest tone count among the sound requests that
// are new since the last poll. The first poll, and a station restart (ids
// going down), only remember where the list stands.
function processSounds(snapshot) {
  const requests = Array.isArray(snapshot.notificationSounds)
    ? snapshot.notificationSounds.map((s) => ({ id: Number(s && s.id), count: Number(s && s.count) }))
    : list(snapshot.notifications).map((n) => ({ id: Number(n && n.id), count: Number(n && n.sound) }));
  const valid = requests.filter((r) => Number.isFinite(r.id));
  const highest = valid.reduce((max, r) => Math.max(max, r.id), 0);
  if (lastSoundId === null || highest < lastSoundId) {
    lastSoundId = highest;
    return;
  }
  const fresh = valid.filter((r) => r.id > lastSoundId);
  lastSoundId = highest;
  const largest = fresh.reduce((max, r) => Math.max(max, Number.isFinite(r.count) ? r.count : 0), 0);
  if (largest > 0) playNotificationSound(largest);
}

// ---- presence bar and update notice ----------------------------------------------------------------------

let presencePending = false;
let presenceMode = 'auto';

function renderPresence(details) {
  if (!details || typeof details !== 'object') return;
  $('presence').hidden = details.presenceBarEnabled !== true;
  if (presencePending) return;
  if (['auto', 'always', 'dnd'].includes(details.presenceMode)) presenceMode = details.presenceMode;
  $('presence-mode').value = presenceMode;
}

function setupPresence() {
  const select = $('presence-mode');
  select.addEventListener('change', async () => {
    const mode = select.value;
    presencePending = true;
    select.disabled = true;
    try {
      const answer = await request('presence/mode', { body: { mode } });
      presenceMode = answer && answer.presenceMode ? answer.presenceMode : mode;
    } catch (error) {
      showError(error.message);
    } finally {
      presencePending = false;
      select.disabled = false;
      select.value = presenceMode;
    }
  });
}

function currentUpdate() {
  const update = state.snapshot && state.snapshot.update;
  if (!update || typeof update !== 'object') return null;
  const latest = String(update.latest ?? '');
  if (!/^\d+\.\d+\.\d+$/.test(latest)) return null;
  const file = typeof update.file === 'string' && /^[A-Za-z0-9._-]+$/.test(update.file) ? update.file : '';
  return { id: String(update.id ?? ''), current: String(update.current ?? ''), latest, file };
}

function refreshUpdateNotice() {
  const update = currentUpdate();
  const dismissed = state.dismissedUpdate || storage.get('sessionStorage', 'xrn-dismissed-update') || '';
  const notice = $('update-notice');
  if (!update || update.id === dismissed) {
    notice.hidden = true;
    return;
  }
  setText($('update-versions'), [update.current, update.latest].filter(Boolean).join(' → '));
  $('update-download').hidden = !update.file;
  notice.hidden = false;
}

function setupUpdateNotice() {
  const open = (path) => window.open(RELEASE_SITE + path, '_blank', 'noopener');
  $('update-download').addEventListener('click', () => {
    const update = currentUpdate();
    if (update && update.file) open('download/v' + update.latest + '/' + encodeURIComponent(update.file));
  });
  $('update-notes').addEventListener('click', () => {
    const update = currentUpdate();
    if (update) open('tag/v' + update.latest);
  });
  $('update-close').addEventListener('click', () => {
    const update = currentUpdate();
    if (update) {
      state.dismissedUpdate = update.id;
      storage.set('sessionStorage', 'xrn-dismissed-update', update.id);
    }
    refreshUpdateNotice();
  });
}
