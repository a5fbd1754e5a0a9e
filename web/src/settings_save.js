// Station settings: saving, leaving with unsaved changes, importing and
// exporting the configuration, and the notification tests.

function askRestart() {
  const dialog = $('config-restart-dialog');
  return new Promise((resolve) => {
    let answered = false;
    const finish = (value) => {
      if (answered) return;
      answered = true;
      $('config-restart-confirm').onclick = null;
      dialog.onClosed = null;
      closeDialog(dialog);
      resolve(value);
    };
    $('config-restart-confirm').onclick = () => finish(true);
    dialog.onClosed = () => finish(false);
    openDialog(dialog);
    $('config-restart-cancel').focus();
  });
}

function sessionsClosed(snapshot) {
  return Boolean(snapshot && typeof snapshot === 'object') && !anySessionActive(snapshot);
}

function snapshotShowsForm(snapshot) {
  if (!snapshot || typeof snapshot !== 'object') return false;
  const names = list(snapshot.interfaces).map((i) => String((i && i.name) ?? ''));
  return String(snapshot.callsign ?? '') === $('settings-callsign').value.trim()
    && (snapshot.mailboxEnabled === true) === $('settings-mailbox').checked
    && (snapshot.yappEnabled === true) === $('settings-yapp').checked
    && JSON.stringify(names) === JSON.stringify(ifCards.map((c) => c.name.value.trim()));
}

async function saveAllConfiguration() {
  if (settings.saving || settings.inert || !settings.loaded) return false;
  clearError();
  clearFieldErrors();
  const problem = checkSettingsForm();
  if (problem) {
    markField(problem.field, problem.message);
    showError(problem.message);
    return false;
  }
  const text = buildConfigText();
  settings.saving = true;
  setSettingsInert(true);
  let saved = false;
  try {
    const check = await request('config/check', { body: { text } });
    if (check && check.requiresDisconnect === true) {
      if (!(await askRestart())) return false;
      await request('disconnect-all');
      let closed = false;
      for (let i = 0; i < 40 && !closed; i += 1) {
        if (i) await wait(250);
        const snapshot = await request('state', { method: 'GET' }).catch(() => null);
        closed = sessionsClosed(snapshot);
        if (closed) takeSnapshot(snapshot);
      }
      if (!closed) {
        throw new Error(tr('Sesje nie zostały rozłączone w wymaganym czasie. Konfiguracja nie została zapisana.',
          'The sessions did not disconnect in time. The configuration was not saved.'));
      }
    }
    await request('config/save', { body: { text } });
    state.configText = text;
    saved = true;
    await loadLanguage($('settings-language').value);
    const prefs = await request('preferences/save', {
      body: { statistics_enabled: $('settings-statistics').checked ? 'true' : 'false', statistics_retention_days: $('settings-statistics-retention').value },
    });
    await loadSettings();
    let snapshot = null;
    for (let i = 0; i < 10; i += 1) {
      if (i) await wait(150);
      const answer = await request('state', { method: 'GET' }).catch(() => null);
      if (answer && typeof answer === 'object') snapshot = answer;
      if (snapshotShowsForm(answer)) break;
    }
    if (snapshot) {
      takeSnapshot(snapshot);
      render();
    }
    loadStats();
    settings.fingerprint = settingsFingerprint();
    updateSaveState();
    toast(prefs && prefs.restartRequired === true
      ? tr('Ustawienia zapisane. Zrestartuj aplikację, aby zastosować zmiany dostępu WWW.', 'Settings saved. Restart the application to apply the web access changes.')
      : tr('Ustawienia zapisane.', 'Settings saved.'));
    return true;
  } catch (error) {
    reportSettingsError(error && error.message !== undefined ? error.message : String(error));
    // A saved configuration stays saved even when a later step failed.
    if (saved && !settings.loaded) await loadSettings();
    return false;
  } finally {
    settings.saving = false;
    setSettingsInert(false);
  }
}

function askLeave() {
  const dialog = $('settings-leave-dialog');
  return new Promise((resolve) => {
    let answered = false;
    const finish = (choice) => {
      if (answered) return;
      answered = true;
      for (const id of ['settings-leave-stay', 'settings-leave-discard', 'settings-leave-save']) $(id).onclick = null;
      dialog.onClosed = null;
      closeDialog(dialog);
      resolve(choice);
    };
    $('settings-leave-stay').onclick = () => finish('stay');
    $('settings-leave-discard').onclick = () => finish('discard');
    $('settings-leave-save').onclick = () => finish('save');
    dialog.onClosed = () => finish('stay');
    openDialog(dialog);
    $('settings-leave-stay').focus();
  });
}

// ---- import, export and notification tests ----

function parseConfigLines(text) {
  const entries = [];
  for (const raw of String(text).split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const eq = line.indexOf('=');
    if (eq < 0) continue;
    entries.push([line.slice(0, eq).trim(), line.slice(eq + 1).trim(), line]);
  }
  return entries;
}

function stripPrefix(key, prefix) {
  let rest = key;
  while (rest.startsWith(prefix)) rest = rest.slice(prefix.length);
  return rest;
}

function importedInterfaces(entries) {
  const rows = [];
  const byName = new Map();
  for (const [key, value] of entries) {
    if (!key.startsWith('interface_')) continue;
    const name = stripPrefix(key, 'interface_');
    const parts = value.split(',');
    const endpoint = parts[0] || '';
    const row = {
      ...emptyInterfaceRow(rows.length), name,
      port: (parts[1] ?? '0').trim(), priority: (parts[2] ?? '100').trim(),
      enabled: (parts[3] ?? '').trim() !== 'false', description: parts.slice(4).join(',').trim(),
    };
    if (endpoint.startsWith('serial:')) {
      const rest = endpoint.slice('serial:'.length);
      const at = rest.lastIndexOf('@');
      Object.assign(row, { transport: 'serial', endpoint: at >= 0 ? rest.slice(0, at) : rest, baud: at >= 0 ? rest.slice(at + 1) : '9600' });
    } else if (endpoint.startsWith('ble:')) {
      Object.assign(row, { transport: 'ble', endpoint: endpoint.slice('ble:'.length) });
    } else {
      Object.assign(row, { transport: 'tcp', endpoint });
    }
    rows.push(row);
    byName.set(name.toUpperCase(), row);
  }
  for (const [key, value] of entries) {
    const comma = value.indexOf(',');
    const head = comma >= 0 ? value.slice(0, comma) : value;
    const tail = comma >= 0 ? value.slice(comma + 1) : '';
    if (key.startsWith('proxy_')) {
      const row = byName.get(key.slice('proxy_'.length).toUpperCase());
      if (row) Object.assign(row, { proxyPort: Number(head.trim()) || 0, proxyLan: tail.trim() });
    } else if (key.startsWith('beacon_interface_')) {
      const row = byName.get(stripPrefix(key, 'beacon_interface_').toUpperCase());
      if (row) Object.assign(row, { beaconEnabled: head.trim() === 'true', beaconPath: tail.trim() });
    }
  }
  return rows;
}

function importConfiguration(text) {
  const entries = parseConfigLines(text);
  const values = new Map(entries.map(([key, value]) => [key, value]));
  const details = {};
  for (const [id, member, key, kind] of CONFIG_FIELDS) {
    const has = values.has(key);
    const value = values.get(key);
    if (kind === 'bool') {
      if (key === 'check_updates') details[member] = value !== 'false';
      else if (key === 'ax25_modulo_128') details[member] = entries.some(([, , line]) => line === 'ax25_modulo_128=true');
      else details[member] = value === 'true';
    } else if (kind === 'minutes') {
      details[member] = has && /^\+?\d+$/.test(value) ? Number(value) : 600;
    } else if (kind === 'number') {
      details[member] = has ? value : CONFIG_NUMBER_DEFAULTS[key];
    } else if (kind === 'language') {
      details[member] = has ? value : $(id).value;
    } else {
      details[member] = has ? value : (key === 'beacon_to' ? 'BEACON' : '');
    }
  }
  const channel = (kind, name) => {
    const bases = [kind];
    if (kind === 'tnc_connected' || kind === 'tnc_disconnected') bases.push('tnc');
    if (kind === 'incoming_connection' || kind === 'outgoing_connection') bases.push('connection');
    for (const base of bases) {
      for (const key of name === 'in_app' ? ['notification_' + base + '_in_app', 'notification_' + base + '_in-app'] : ['notification_' + base + '_' + name]) {
        if (values.has(key)) return values.get(key);
      }
    }
    return undefined;
  };
  details.notifications = NOTIFICATION_KINDS.map((kind) => {
    const inApp = channel(kind, 'in_app');
    const native = channel(kind, 'native');
    const sound = channel(kind, 'sound');
    if (kind === 'mheard_new_station' && inApp === undefined && native === undefined && sound === undefined) {
      return { kind, inApp: false, native: false, sound: 0 };
    }
    return { kind, inApp: inApp === 'true', native: native !== 'false', sound: sound === undefined ? NOTIFICATION_DEFAULT_SOUND[kind] : Number(sound) };
  });
  details.interfaces = importedInterfaces(entries);
  if (!details.interfaces.length && values.has('tnc')) {
    details.interfaces = importedInterfaces([['interface_TNC1', values.get('tnc') + ',' + (values.get('kiss_port') || '0')]]);
  }
  fillSettings(details);
  settingsChanged();
  toast(tr('Wczytano plik. Sprawdź formularz i naciśnij „Zapisz ustawienia”.', 'File loaded. Check the form and press "Save settings".'));
}

async function exportConfiguration() {
  await settingsGuard(async () => {
    const text = await request('config');
    const content = typeof text === 'string' ? text : JSON.stringify(text);
    if (await saveTextFile('station.conf', content, tr('Konfiguracja stacji', 'Station configuration'), '.conf')) {
      toast(tr('Konfiguracja wyeksportowana.', 'Configuration exported.'));
    }
  });
}

async function testNotificationChannel(channel, button) {
  button.disabled = true;
  try {
    await settingsGuard(async () => {
      if (channel === 'sound' && !window.__XRN_DESKTOP__) {
        playNotificationSound(1);
        toast(tr('Test dźwięku w przeglądarce wykonany.', 'Browser sound test played.'));
        return;
      }
      await request('notifications/test', { body: { channel } });
      if (channel !== 'sound') {
        const snapshot = await request('state', { method: 'GET' }).catch(() => null);
        if (snapshot && typeof snapshot === 'object') {
          takeSnapshot(snapshot);
          renderNotifications();
        }
      }
      toast(tr('Test kanału powiadomień wykonany.', 'Notification channel test done.'));
    });
  } finally {
    button.disabled = false;
  }
}
