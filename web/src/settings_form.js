// Station settings: reading and filling the form, and placing its errors.

function fieldValue(id) {
  const node = $(id);
  if (!node) return '';
  return node.type === 'checkbox' ? (node.checked ? 'true' : 'false') : node.value.replace(/[\r\n]+/g, ' ').trim();
}

function minutesToSeconds(text) {
  return /^\d+(\.\d+)?$/.test(text) ? String(Math.round(Number(text) * 60)) : text;
}

function notificationLines(kind) {
  const off = kind === 'yapp' && !$('settings-yapp').checked;
  const inApp = !off && $('notification-' + kind + '-in-app').checked;
  const native = !off && $('notification-' + kind + '-native').checked;
  const sound = off ? '0' : $('notification-' + kind + '-sound').value;
  return ['notification_' + kind + '_in_app=' + inApp, 'notification_' + kind + '_native=' + native, 'notification_' + kind + '_sound=' + sound];
}

// The whole form as station.conf text.
function buildConfigText() {
  const lines = [];
  for (const kind of ['incoming_connection', 'outgoing_connection', 'terminal_message', 'disconnection', 'mailbox', 'yapp', 'critical']) {
    lines.push(...notificationLines(kind));
  }
  for (const [id, , key, kind] of CONFIG_FIELDS) {
    let value = fieldValue(id);
    if (kind === 'minutes') value = minutesToSeconds(value);
    else if (kind === 'header') value = value || 'Mail For';
    else if (kind === 'maxFiles') value = value || '1000';
    lines.push(key + '=' + value);
  }
  for (const card of ifCards) lines.push(...cardLines(card));
  lines.push('');
  for (const kind of ['tnc_connected', 'tnc_disconnected', 'mheard_new_station']) lines.push(...notificationLines(kind));
  return lines.join('\n').replace(/^(notification_[a-z_]+)-in-app=/gm, '$1_in_app=');
}

function fingerprintControls() {
  return [...$('settings-body').querySelectorAll('input, select, textarea')].filter((node) => !node.closest('[data-no-fingerprint]') && !node.hasAttribute('data-no-fingerprint'));
}

function settingsFingerprint() {
  return JSON.stringify([buildConfigText(), fingerprintControls().map((node) => (node.type === 'checkbox' ? node.checked : node.value))]);
}

function settingsDirty() {
  return settings.loaded && settingsFingerprint() !== settings.fingerprint;
}

function anySessionActive(snapshot = state.snapshot) {
  return sessionsOf(snapshot).some((s) => s.state !== 'Idle') || (Number(snapshot && snapshot.mailboxSessions) || 0) > 0;
}

function updateSaveState() {
  const save = $('settings-save');
  save.disabled = !settings.loaded || settings.inert || settings.saving;
  setText($('settings-status'), settingsDirty() ? t('settings.unsaved', 'Niezapisane zmiany') : '');
  const title = anySessionActive()
    ? tr('Są aktywne sesje: zmiany wymagające przebudowy stacji poproszą o ich rozłączenie.', 'Sessions are active: changes that need a rebuild will ask to disconnect them.')
    : '';
  if (save.title !== title) save.title = title;
}

function updateNotificationRows() {
  for (const [kind, service] of [['mailbox', 'settings-mailbox'], ['yapp', 'settings-yapp']]) {
    const off = !$(service).checked;
    $('notification-row-' + kind).classList.toggle('disabled', off);
    for (const suffix of ['-in-app', '-native', '-sound']) $('notification-' + kind + suffix).disabled = off;
  }
}

function settingsChanged() {
  if (!$('settings-preview')) return;
  $('settings-preview').value = buildConfigText();
  updateNotificationRows();
  updateSaveState();
}

function setSettingsInert(inert) {
  settings.inert = inert;
  $('settings-body').inert = inert;
  $('settings-panel').classList.toggle('loading', inert);
  updateSaveState();
}

// ---- filling the form ----

function fillSettings(details) {
  for (const [id, member, , kind] of CONFIG_FIELDS) {
    const node = $(id);
    const value = details[member];
    if (kind === 'bool') {
      node.checked = member === 'ax25Modulo128' && (value === undefined || value === null) ? true : isTrue(value);
    } else if (kind === 'minutes') {
      const seconds = value === undefined || value === null || value === '' ? 600 : Number(value);
      node.value = String(Number.isFinite(seconds) ? Math.max(10, Math.round(seconds / 60)) : 10);
    } else if (kind === 'header') {
      node.value = String(value ?? '') || 'Mail For';
    } else if (kind === 'maxFiles') {
      node.value = value === undefined || value === null || value === '' ? '1000' : String(value);
    } else if (kind === 'language') {
      const code = String(value ?? '') || 'en';
      if (![...node.options].some((o) => o.value === code)) node.append(el('option', { attrs: { value: code }, text: code }));
      node.value = code;
    } else {
      node.value = String(value ?? '');
    }
  }
  const rows = list(details.notifications).filter((r) => r && typeof r === 'object');
  for (const kind of NOTIFICATION_KINDS) {
    const row = rows.find((r) => r.kind === kind);
    const quiet = kind === 'mheard_new_station';
    $('notification-' + kind + '-in-app').checked = row ? isTrue(row.inApp) : !quiet;
    $('notification-' + kind + '-native').checked = row ? isTrue(row.native) : !quiet;
    const sound = row ? Number(row.sound) : NOTIFICATION_DEFAULT_SOUND[kind];
    $('notification-' + kind + '-sound').value = String(Number.isInteger(sound) && sound >= 0 && sound <= 3 ? sound : NOTIFICATION_DEFAULT_SOUND[kind]);
  }
  clearInterfaceCards();
  for (const row of list(details.interfaces).filter((r) => r && typeof r === 'object')) addInterfaceCard(row);
}

function fillPreferences(details) {
  const web = details && typeof details === 'object' ? details : {};
  $('settings-statistics').checked = web.statisticsEnabled === true;
  const retention = String(web.statisticsRetentionDays ?? 'continuous');
  $('settings-statistics-retention').value = RETENTION_CHOICES.some(([value]) => value === retention) ? retention : 'continuous';
  renderWebCard(web);
}

function renderWebCard(web) {
  settings.runtime = web && web.runtime !== undefined ? web.runtime : null;
  const presence = { auto: ['automatyczny', 'auto'], always: ['zawsze dostępny', 'always available'], dnd: ['nie przeszkadzać', 'do not disturb'] }[web && web.presenceMode];
  const lines = [
    [tr('Plik ustawień: ', 'Settings file: '), String((web && web.path) ?? '—')],
    [tr('Serwer: ', 'Server: '), location.host + tr(' (tylko ten komputer)', ' (this computer only)')],
    [tr('Tryb obecności: ', 'Presence mode: '), presence ? tr(...presence) : '—'],
    [tr('Pasek obecności: ', 'Presence bar: '), web && web.presenceBarEnabled === true ? tr('widoczny', 'shown') : tr('ukryty', 'hidden')],
    [tr('Limit czasu obecności: ', 'Presence timeout: '), web && Number.isFinite(Number(web.heartbeatTimeout)) ? Number(web.heartbeatTimeout) + ' s' : '—'],
  ];
  $('settings-web-lines').replaceChildren(...lines.map(([label, value]) => el('li', {}, [el('span', { className: 'web-label', text: label }), el('span', { text: value })])),
    el('li', { className: 'hint', text: tr('Dostęp WWW zmienia się w pliku web.conf.', 'Web access is changed in web.conf.') }));
}

function applyAutostartTexts() {
  setText($('settings-autostart-label'), tr('Uruchamiaj XRN Terminal po zalogowaniu', 'Launch XRN Terminal after signing in'));
  const hint = $('settings-autostart-hint');
  setText(hint, hint.dataset.error ? describeError(hint.dataset.error) : tr('Zapisywane automatycznie.', 'Saved automatically.'));
}

async function loadAutostart() {
  const box = $('settings-desktop-autostart');
  const hint = $('settings-autostart-hint');
  box.disabled = true;
  try {
    const answer = await request('desktop/autostart');
    box.checked = Boolean(answer && answer.enabled === true);
    box.disabled = false;
    delete hint.dataset.error;
  } catch (error) {
    // Without a desktop shell there is nothing to switch; the hint says why.
    hint.dataset.error = String(error && error.message);
  }
  applyAutostartTexts();
}

async function changeAutostart() {
  const box = $('settings-desktop-autostart');
  const wanted = box.checked;
  box.disabled = true;
  try {
    const answer = await request('desktop/autostart', { body: { enabled: wanted ? 'true' : 'false' } });
    box.checked = Boolean(answer && answer.enabled === true);
  } catch (error) {
    box.checked = !wanted;
    reportSettingsError(error.message);
  } finally {
    box.disabled = false;
  }
}

function showTemplate() {
  const index = Number($('settings-template').value) || 0;
  $('settings-template-text').value = String(state.templates[index] ?? '');
}

async function saveTemplate() {
  const index = Number($('settings-template').value) || 0;
  const text = $('settings-template-text').value;
  await settingsGuard(async () => {
    await request('templates/save', { body: { index, text } });
    state.templates[index] = text;
    toast(tr('Szablon zapisany', 'Template saved'));
  });
}

async function loadSettings() {
  const run = ++settings.loadRun;
  settings.loaded = false;
  setSettingsInert(true);
  clearFieldErrors();
  const [details, templates, web] = await Promise.allSettled([request('config/details'), request('templates'), request('web/details')]);
  if (run !== settings.loadRun) return false;
  let problem = null;
  try {
    if (details.status !== 'fulfilled' || !details.value || typeof details.value !== 'object') {
      throw details.reason || new Error(tr('Nie udało się wczytać ustawień.', 'Could not load the settings.'));
    }
    const answer = details.value;
    if (typeof answer.language === 'string' && normaliseLanguage(answer.language) !== state.language) await loadLanguage(answer.language);
    if (run !== settings.loadRun) return false;
    fillSettings(answer);
    if (templates.status === 'fulfilled') state.templates = Array.from({ length: 4 }, (_, i) => String(list(templates.value)[i] ?? ''));
    else problem = templates.reason;
    showTemplate();
    if (web.status === 'fulfilled') fillPreferences(web.value);
    else problem = problem || web.reason;
    settings.loaded = true;
  } catch (error) {
    problem = error;
  } finally {
    if (run === settings.loadRun) {
      setSettingsInert(false);
      settings.fingerprint = settingsFingerprint();
      settingsChanged();
    }
  }
  if (problem) reportSettingsError(problem && problem.message !== undefined ? problem.message : String(problem));
  loadAutostart();
  return settings.loaded;
}

// ---- checks and error placement ----

function checkSettingsForm() {
  const minutes = $('settings-beacon-seconds');
  if (!wholeIn(minutes.value.trim(), 10, 1440)) {
    return { field: minutes, message: tr('Interwał beaconu musi wynosić od 10 do 1440 minut.', 'The beacon interval must be 10 to 1440 minutes.') };
  }
  const locator = $('settings-locator');
  if (locator.value.trim() && !/^[A-Ra-r]{2}\d{2}([A-Xa-x]{2})?$/.test(locator.value.trim())) {
    return { field: locator, message: tr('Lokator QTH musi mieć format Maidenhead, np. JO92AA.', 'The QTH locator must use the Maidenhead form, e.g. JO92AA.') };
  }
  if (ifCards.length > 10) {
    return { field: ifCards[10].name, message: tr('Można skonfigurować maksymalnie 10 interfejsów TNC.', 'At most 10 TNC interfaces can be configured.') };
  }
  const cards = checkInterfaceCards();
  if (cards) return cards;
  // station.conf cuts a line at "#": such a value would be saved cut short.
  for (const node of $('settings-body').querySelectorAll('input[type="text"]')) {
    if (node.closest('[data-no-fingerprint]') || node.hasAttribute('data-no-fingerprint')) continue;
    if (node.value.includes('#')) {
      return { field: node, message: tr('Znak „#” rozpoczyna w station.conf komentarz i nie może wystąpić w ustawieniach.', 'The character "#" starts a comment in station.conf and cannot be used in the settings.') };
    }
  }
  return null;
}

let fieldErrors = [];
let fieldErrorCount = 0;

function clearFieldErrors() {
  for (const entry of [...fieldErrors]) {
    entry.clear();
    entry.field.classList.remove('invalid');
  }
}

function flash(node) {
  if (!node) return;
  node.classList.remove('flash');
  void node.offsetWidth;
  node.classList.add('flash');
  setTimeout(() => node.classList.remove('flash'), 5000);
}

function showSettingsTabOf(node) {
  const section = node.closest('.settings-section');
  if (!section) return;
  settings.suppressTabClear = true;
  try {
    selectSettingsTab(section.id.replace('settings-section-', ''));
  } finally {
    settings.suppressTabClear = false;
  }
}

function markField(field, message) {
  showSettingsTabOf(field);
  const card = ifCards.find((c) => c.root.contains(field));
  if (card && !card.expanded) setCardExpanded(card, true);
  const group = field.closest('.if-card, .settings-card');
  flash(group);
  field.classList.add('invalid');
  setTimeout(() => field.classList.remove('invalid'), 5000);
  // The note goes inside the field's own box: as a sibling it would take the
  // next cell of the settings grid and push the later fields along.
  const holder = field.closest('.field, .check');
  const note = el('span', { className: 'field-error', text: message, attrs: { role: 'alert', id: 'field-error-' + (++fieldErrorCount) } });
  if (holder) holder.append(note);
  else field.after(note);
  field.setAttribute('aria-describedby', note.id);
  const entry = { field, note };
  entry.clear = () => {
    note.remove();
    field.removeAttribute('aria-describedby');
    field.removeEventListener('input', entry.clear);
    field.removeEventListener('change', entry.clear);
    fieldErrors = fieldErrors.filter((e) => e !== entry);
  };
  field.addEventListener('input', entry.clear);
  field.addEventListener('change', entry.clear);
  fieldErrors.push(entry);
  (group || holder).scrollIntoView({ block: 'center' });
  if (field.focus) field.focus({ preventScroll: true });
}

function cardAddressField(card) {
  if (card.transport === 'tcp') return card.endpoint;
  if (card.transport === 'ble' && card.blePath.value.trim()) return card.blePath;
  return card.device;
}

// Where a station message belongs on the form, by the words it uses.
function stationErrorTarget(text) {
  const first = ifCards[0];
  if (text.startsWith('Timers:')) {
    const t1 = $('settings-t1');
    return { field: wholeIn(t1.value.trim(), 1000, 65535) ? $('settings-t3') : t1 };
  }
  const number = /^Invalid number for (t1_ms|t3_ms|retries|paclen|beacon_seconds)$/.exec(text) || /^(retries|paclen) must be/.exec(text);
  if (number) {
    const ids = { t1_ms: 'settings-t1', t3_ms: 'settings-t3', retries: 'settings-retries', paclen: 'settings-paclen', beacon_seconds: 'settings-beacon-seconds' };
    return { field: $(ids[number[1]]) };
  }
  if (text.startsWith('Beacon interval')) return { field: $('settings-beacon-seconds') };
  if (/callsign/i.test(text) || /znak/i.test(text) || text.startsWith('Call must')) return { field: $('settings-callsign') };
  if (text.includes('Mail Beacon header')) return { field: $('settings-mail-beacon-header') };
  if (/locator/i.test(text)) return { field: $('settings-locator') };
  if (first && text.includes('KISS port')) return { field: first.port };
  if (first && /priority/i.test(text)) return { field: first.priority };
  if (first && (/endpoint/i.test(text) || text.includes('host:port') || text.includes('Adres'))) return { field: cardAddressField(first) };
  if (first && (/baud/i.test(text) || text.includes('COM') || text.includes('Serial device'))) return { field: cardAddressField(first) };
  if (first && /interface/i.test(text)) return { field: first.name };
  if (/notification|telegram/i.test(text)) return { group: $('settings-notifications-card') };
  if (/autostart|desktop host|desktop preferences/i.test(text)) return { group: $('settings-application-card') };
  if (/web|bind|token|presence|heartbeat/i.test(text)) return { group: $('settings-web-card') };
  return null;
}

function reportSettingsError(message) {
  const text = String(message ?? '');
  if (state.view === 'settings') {
    const target = stationErrorTarget(text);
    if (target && target.field) {
      markField(target.field, describeError(text));
    } else if (target && target.group) {
      showSettingsTabOf(target.group);
      flash(target.group);
      target.group.scrollIntoView({ block: 'center' });
    }
  }
  showError(text);
}

async function settingsGuard(action) {
  clearError();
  try {
    return await action();
  } catch (error) {
    reportSettingsError(error && error.message !== undefined ? error.message : String(error));
    return undefined;
  }
}
