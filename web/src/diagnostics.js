// Diagnostics: version, paths and the recent AX.25 events.

let diagnosticsRun = 0;
let diagnosticsData = null;

function drawDiagnostics() {
  const body = $('diagnostics-body');
  if (!body || !diagnosticsData) return;
  const { snapshot, details, info, entries } = diagnosticsData;
  const sessions = sessionsOf(snapshot);
  const interfaces = list(snapshot && snapshot.interfaces).filter((i) => i && typeof i === 'object');
  const version = info && typeof info.version === 'string' ? info.version : '—';
  let call = '—';
  if (snapshot) call = snapshot.callsign ? String(snapshot.callsign) : t('diagnostics.unset', 'nie ustawiono');
  const lines = [
    t('diagnostics.version', 'Wersja: ') + version,
    t('diagnostics.call', 'Znak stacji: ') + call,
    t('diagnostics.uptime', 'Czas pracy: ') + Math.max(0, Math.floor(Number(snapshot && snapshot.uptime) || 0)) + 's',
    'RX / TX: ' + (Number(snapshot && snapshot.rx) || 0) + ' / ' + (Number(snapshot && snapshot.tx) || 0),
    t('diagnostics.sessions', 'Aktywne sesje: ') + sessions.filter((s) => s.state !== 'Idle').length + ' / ' + sessions.length,
    t('diagnostics.interfaces', 'Interfejsy TNC: ') + interfaces.filter((i) => i.online === true).length + ' online / ' + interfaces.length,
    t('diagnostics.webFile', 'Plik ustawień WWW: ') + String((details && details.path) ?? '—'),
    // web/details names neither the listen address nor a token file: the page
    // tells what it knows itself.
    t('diagnostics.bind', 'Serwer WWW: tylko 127.0.0.1') + ' · ' + location.host,
    window.__XRN_DESKTOP__ ? t('diagnostics.local', 'Token API: dodawany przez okno aplikacji') : t('diagnostics.token', 'Token API: zapamiętany na czas sesji przeglądarki'),
  ];
  const children = [el('ul', { className: 'diag-lines mono' }, lines.map((line) => el('li', { text: line })))];
  children.push(el('h3', { className: 'diag-heading', text: t('diag.ax25', 'Ostatnie zdarzenia AX.25') }));
  if (entries === null) {
    children.push(emptyState(t('diag.loading', 'Wczytywanie diagnostyki…')));
  } else if (entries === false) {
    children.push(emptyState('—'));
  } else if (!entries.length) {
    children.push(emptyState(t('diag.empty', 'Brak zarejestrowanych zdarzeń AX.25.')));
  } else {
    children.push(el('div', { className: 'diag-entries' }, entries.map((entry) => {
      const summary = String(entry.summary ?? '');
      const detail = String(entry.detail ?? '');
      if (!detail) return el('div', { className: 'diag-entry mono', text: summary });
      return el('details', { className: 'diag-entry' }, [
        el('summary', { className: 'mono', text: summary }),
        el('pre', { className: 'diag-detail' }, [el('code', { text: detail })]),
      ]);
    })));
  }
  body.replaceChildren(...children);
}

// The three status requests go out together; one that fails leaves its lines
// at "—" and its error in the banner, and the AX.25 lines are still asked.
async function loadDiagnostics() {
  const run = ++diagnosticsRun;
  const body = $('diagnostics-body');
  body.dataset.xrnDynamic = '';
  if (!diagnosticsData) body.replaceChildren(emptyState(t('diag.loading', 'Wczytywanie diagnostyki…')));
  clearError();
  const results = await Promise.allSettled([
    request('state', { method: 'GET' }),
    request('web/details'),
    request('build-info', { method: 'GET' }),
  ]);
  if (run !== diagnosticsRun) return;
  const [snapshot, details, info] = results.map((r) => (r.status === 'fulfilled' ? r.value : null));
  const failed = results.find((r) => r.status === 'rejected');
  const previous = diagnosticsData && diagnosticsData.entries;
  diagnosticsData = { snapshot, details, info, entries: previous || null };
  drawDiagnostics();
  let problem = failed ? failed.reason : null;
  try {
    const entries = await request('diagnostics/ax25');
    if (run !== diagnosticsRun) return;
    diagnosticsData.entries = list(entries).filter((e) => e && typeof e === 'object');
    drawDiagnostics();
  } catch (error) {
    if (run !== diagnosticsRun) return;
    if (diagnosticsData.entries === null) diagnosticsData.entries = false;
    drawDiagnostics();
    problem = problem || error;
  }
  if (problem) showError(problem && problem.message !== undefined ? problem.message : String(problem));
}

function setupDiagnosticsView() {
  viewHooks.diagnostics = { enter: loadDiagnostics };
  languageHooks.push(drawDiagnostics);
}

viewSetups.push(setupDiagnosticsView);
