// Polling, heartbeat and start-up.

let serverOnline = false;

function setServer(online) {
  serverOnline = online;
  $('server-light').classList.toggle('on', online);
  $('app').classList.toggle('online', online);
  setText($('server-state'), online ? t('panel.online', 'Panel połączony') : t('panel.connecting', 'Łączenie z panelem…'));
}

// One poll: the snapshot and the web details together; the next poll starts
// 1.5 s after this one finished, whatever happened.
async function poll() {
  try {
    const [snapshot, details] = await Promise.allSettled([
      request('state', { method: 'GET' }),
      request('web/details'),
    ]);
    renderAccessNote();
    if (snapshot.status !== 'fulfilled' || !snapshot.value || typeof snapshot.value !== 'object') {
      setServer(false);
      return;
    }
    takeSnapshot(snapshot.value);
    refreshUpdateNotice();
    setServer(true);
    if (details.status === 'fulfilled') renderPresence(details.value);
    processSounds(state.snapshot);
    if (!helpOpen() && state.view !== 'settings') render();
  } catch {
    setServer(false);
  } finally {
    setTimeout(poll, POLL_INTERVAL_MS);
  }
}

// Without the token the station answers nothing but its refusal: the page
// says where it has to be opened from, instead of only waiting.
function renderAccessNote() {
  const note = $('access-note');
  note.hidden = !tokenRefused;
  setText(note, tokenRefused ? describeError(TEXT_TOKEN_NEEDED) : '');
}

function heartbeat() {
  if (document.visibilityState !== 'visible') return;
  request('presence/heartbeat').catch(() => {});
}

// A browser outside the desktop window gets the API token once, in the
// address's fragment (never sent to the server); it is kept for the browser
// session and taken out of the address bar.
function readToken() {
  const match = /^#token=(.+)$/.exec(location.hash);
  if (match) {
    let token = '';
    try { token = decodeURIComponent(match[1]); } catch { /* not a token */ }
    if (/^[!-~]{32,}$/.test(token)) storage.set('sessionStorage', 'station-token', token);
    history.replaceState(null, '', location.pathname + location.search);
  }
  state.token = window.__XRN_DESKTOP__ ? '' : (storage.get('sessionStorage', 'station-token') || '');
}

function setupShell() {
  document.title = PRODUCT;
  setText($('brand-name'), 'XRN');
  setText($('brand-sub'), 'Terminal');
  setText($('build-product'), PRODUCT);
  setText($('footer-product'), ' ' + PRODUCT.toUpperCase());
  state.dismissedUpdate = storage.get('sessionStorage', 'xrn-dismissed-update') || '';

  for (const dialog of document.querySelectorAll('dialog')) wireDialog(dialog);
  $('error-close').addEventListener('click', clearError);
  $('nav').addEventListener('click', (event) => {
    const button = event.target.closest('.nav-item[data-view]');
    if (button) showView(button.dataset.view);
  });
  document.addEventListener('click', (event) => {
    const link = event.target.closest('[data-show-view]');
    if (link) showView(link.dataset.showView);
  });
  $('setup-note').addEventListener('click', async () => {
    await showView('settings');
    if (state.view !== 'settings') return;
    selectSettingsTab('station');
    // The form is inert while it loads, and an inert field takes no focus.
    if (viewHooks.settings && viewHooks.settings.ready) await viewHooks.settings.ready();
    const field = $('settings-callsign');
    if (field && state.view === 'settings') field.focus();
  });
  $('send-beacon').addEventListener('click', () => guard(async () => {
    await request('beacon');
    toast(tr('Beacon dodany do kolejki TNC', 'Beacon queued on the TNC'));
  }));
  $('open-connect').addEventListener('click', () => {
    if (viewHooks.terminal && viewHooks.terminal.openConnect) viewHooks.terminal.openConnect();
    else openDialog($('connect-dialog'));
  });
  $('open-ping').addEventListener('click', () => {
    if (viewHooks.terminal && viewHooks.terminal.openPing) viewHooks.terminal.openPing();
    else openDialog($('ping-dialog'));
  });
  $('open-new-mail').addEventListener('click', () => openDialog($('mail-new-dialog')));
  for (const id of ['connect-form', 'ping-form', 'mail-new-form']) {
    // Each view's module takes over its form; until then nothing is sent.
    $(id).addEventListener('submit', (event) => event.preventDefault());
  }

  new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) rewriteCloseIcons(node);
  }).observe(document.body, { childList: true, subtree: true });
  rewriteCloseIcons(document.body);

  setupAuthDialogs();
  setupNotificationCenter();
  setupPresence();
  setupUpdateNotice();
  setupHelp();
}

function start() {
  readToken();
  // The frames that index.html writes once are filled in before anything
  // looks into the page.
  frameViews();
  frameDialogs();
  setupShell();
  finishLayout();
  for (const setup of viewSetups) setup();
  addHelpButtons();
  applyHeadings();
  renderMonitorControls();
  showView('terminal');
  translateStatic();

  poll();
  request('build-info', { method: 'GET' }).then((info) => {
    const version = info && typeof info.version === 'string' ? info.version : '';
    if (version) for (const node of document.querySelectorAll('[data-build-version]')) setText(node, version);
  }).catch(() => {});
  heartbeat();
  setInterval(heartbeat, HEARTBEAT_INTERVAL_MS);
  document.addEventListener('visibilitychange', heartbeat);
  // Refused for want of a login, the page already took the language that
  // the refusal named.
  request('config/details').then((details) => loadLanguage(details && details.language))
    .catch(() => { if (!refusalLanguage) loadLanguage('en'); });
  loadStats();
  setInterval(loadStats, STATS_INTERVAL_MS);
  setInterval(() => { applyHeadings(); scheduleTranslation(); }, 1000);
  setInterval(() => {
    if (viewHooks.settings && viewHooks.settings.runtime) viewHooks.settings.runtime();
  }, 500);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
