/* XRN Terminal — the page's script.
 *
 * The page talks to the station only through HTTP requests to "/api/"
 * (`request`): it polls the state snapshot every 1.5 s (`poll`) and redraws
 * from it, one region at a time, only where the data a region drew has
 * changed. Everything that comes from the air or from devices (callsigns,
 * monitor lines, mail, error texts) is put on the page as text nodes, never
 * as markup. The page's built-in texts are Polish; `loadLanguage` loads a UI
 * catalog (/lang/<code>.json) and a static table of Polish-English pairs
 * turns the remaining built-in texts into English, or back.
 *
 * The script is plain JavaScript and runs under a content security policy
 * that allows only its own script and style files: no inline styles, no
 * eval, no markup strings.
 *
 * The page loads one /app.js: the build joins the files of web/src in the
 * order web/CMakeLists.txt lists them, inside one strict-mode function, so
 * they share one scope. This file comes first: constants, page state, DOM
 * helpers, switching views and redrawing regions. Each view's file ends by
 * registering its set-up with `viewSetups`; its set-up fills `viewHooks`,
 * `renderers` and `languageHooks`. start.js comes last and starts the page.
 */

// ---- constants ---------------------------------------------------------------

const PRODUCT = 'XRN Terminal';
const POLL_INTERVAL_MS = 1500;
const REQUEST_TIMEOUT_MS = 35000;
const HEARTBEAT_INTERVAL_MS = 30000;
const STATS_INTERVAL_MS = 5000;
const ERROR_SHOW_MS = 10000;
const TOAST_SHOW_MS = 3500;
const SESSION_COUNT = 8;
// The release site that the update notice links to ("download/v…", "tag/v…").
const RELEASE_SITE = 'https://github.com/corvanth/corvanth-station/releases/';

// View names in English; the catalog keys "view.<key>.title|heading|subtitle"
// override them.
const VIEW_DEFAULTS = {
  terminal: ['Terminal', 'Communications center', 'Radio sessions and network activity in one place.'],
  stats: ['Statistics', 'Station statistics', 'Current station, interface and traffic status.'],
  monitor: ['Monitor', 'Frame monitor', 'Live AX.25 and KISS traffic from all interfaces.'],
  heard: ['MHeard', 'Radio activity', 'Stations heard by your KISS interfaces.'],
  mail: ['MailBox', 'Station messages', 'Local packet radio mailbox.'],
  files: ['YAPP files', 'YAPP files', 'Files received by your station.'],
  interfaces: ['TNC interfaces', 'TNC interfaces', 'Status and connection details for all TNC interfaces.'],
  settings: ['Settings', 'Your station, your rules', 'Connections, services and message settings.'],
  diagnostics: ['Diagnostics', 'Station diagnostics', 'Runtime status, paths and service checks.'],
};

// Settings tabs in their order: key, sprite icon, catalog key of the name.
const SETTINGS_TABS = [
  ['station', 'home', 'settings.station'],
  ['interfaces', 'lan-connect', 'settings.interfaces'],
  ['beacon', 'antenna', 'settings.beacon'],
  ['mailbox', 'email-outline', 'settings.mailbox'],
  ['messages', 'console', 'settings.messages'],
  ['yapp', 'file-swap-outline', 'settings.yapp'],
  ['ax25', 'access-point', 'settings.ax25'],
  ['application', 'cog-outline', 'settings.application'],
];

// ---- page state ------------------------------------------------------------------

const storage = {
  get(area, key) {
    try { return window[area].getItem(key); } catch { return null; }
  },
  set(area, key, value) {
    try { window[area].setItem(key, value); } catch { /* storage switched off */ }
  },
  remove(area, key) {
    try { window[area].removeItem(key); } catch { /* storage switched off */ }
  },
};

const state = {
  snapshot: null,
  webDetails: null,
  selected: 0,
  view: 'terminal',
  drafts: Array(SESSION_COUNT).fill(''),
  seen: Array(SESSION_COUNT).fill(0),
  frozen: false,
  templates: [],
  token: '',
  language: 'pl',
  catalog: {},
  statsEnabled: false,
  configText: '',
  configSaveInProgress: false,
  notificationDismissed: 0,
  notificationExpanded: false,
  dismissedUpdate: '',
};

// Hooks that the views fill: entering and leaving a view, redrawing from a
// snapshot, re-applying texts after a language change.
const viewHooks = {};
const renderers = [];
const languageHooks = [];
// The views' set-up functions, run by `start` in the order they registered.
const viewSetups = [];

// ---- DOM helpers -------------------------------------------------------------------

const $ = (id) => document.getElementById(id);
const SVG_NS = 'http://www.w3.org/2000/svg';

// Builds an element. `props` may hold className, text (a text node, never
// markup), attrs, dataset, on (event handlers) and hidden.
function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  if (props.className) node.className = props.className;
  if (props.text !== undefined && props.text !== null) node.textContent = String(props.text);
  if (props.attrs) for (const [k, v] of Object.entries(props.attrs)) node.setAttribute(k, v);
  if (props.dataset) for (const [k, v] of Object.entries(props.dataset)) node.dataset[k] = v;
  if (props.on) for (const [k, v] of Object.entries(props.on)) node.addEventListener(k, v);
  if (props.hidden) node.hidden = true;
  for (const child of children) if (child !== null && child !== undefined) node.append(child);
  return node;
}

function icon(name) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', '/icons.svg#' + (name === 'close-circle-outline' ? 'close' : name));
  svg.append(use);
  return svg;
}

function setText(node, text) {
  if (node && node.textContent !== text) node.textContent = text;
}

// Close buttons are drawn with the plain cross, also in elements added later.
function rewriteCloseIcons(root) {
  if (!root || !root.querySelectorAll) return;
  const uses = root.matches && root.matches('use') ? [root] : root.querySelectorAll('use');
  for (const use of uses) {
    const href = use.getAttribute('href') || '';
    if (href.endsWith('#close-circle-outline')) use.setAttribute('href', '/icons.svg#close');
  }
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

function localTime(seconds) {
  const d = new Date(Number(seconds) * 1000);
  if (Number.isNaN(d.getTime())) return '';
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

// ---- dates, numbers and saved files ----

function localDateTime(seconds) {
  const d = new Date(Number(seconds) * 1000);
  if (!Number(seconds) || Number.isNaN(d.getTime())) return '—';
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

function formatNumber(value) {
  const n = Number(value) || 0;
  try { return n.toLocaleString(isPolish() ? 'pl-PL' : 'en-GB'); } catch { return String(n); }
}

function randomHex(bytes) {
  const data = new Uint8Array(bytes);
  crypto.getRandomValues(data);
  return Array.from(data, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Saves a text as a file: the browser's save-file picker when it has one
// (cancelling it saves nothing and gives false), else a download.
async function saveTextFile(name, content, description, extension) {
  if (typeof window.showSaveFilePicker === 'function') {
    let handle;
    try {
      handle = await window.showSaveFilePicker({ suggestedName: name, types: [{ description, accept: { 'text/plain': [extension] } }] });
    } catch (error) {
      if (error && error.name === 'AbortError') return false;
      throw error;
    }
    const writable = await handle.createWritable();
    await writable.write(content);
    await writable.close();
    return true;
  }
  downloadBlob(name, new Blob([content], { type: 'text/plain;charset=utf-8' }));
  return true;
}

function downloadBlob(name, blob) {
  const url = URL.createObjectURL(blob);
  const link = el('a', { attrs: { href: url, download: name }, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// ---- views --------------------------------------------------------------------------------------

function mailboxEnabled() {
  return !state.snapshot || state.snapshot.mailboxEnabled !== false;
}

function applyHeadings() {
  for (const button of document.querySelectorAll('#nav .nav-item[data-view]')) {
    const name = viewText(button.dataset.view, 'title');
    setText(button.querySelector('.nav-label'), name);
    // The folded sidebar shows icons only: the name stays reachable.
    if (button.title !== name) button.title = name;
  }
  const key = state.view;
  const title = viewText(key, 'title');
  setText($('page-name'), title);
  setText($('page-eyebrow'), title);
  setText($('page-heading'), viewText(key, 'heading'));
  setText($('page-subtitle'), viewText(key, 'subtitle'));
}

let viewChange = Promise.resolve();

// Shows one view. Mail falls back to the terminal while the mailbox is off;
// leaving Settings may first ask about unsaved changes.
function showView(key) {
  viewChange = viewChange.then(() => switchView(key)).catch(() => {});
  return viewChange;
}

async function switchView(requested) {
  let key = requested;
  if (key === 'mail' && !mailboxEnabled()) key = 'terminal';
  if (!$('view-' + key)) key = 'terminal';
  const leaving = state.view;
  if (leaving !== key) {
    const leaveHook = viewHooks[leaving] && viewHooks[leaving].beforeLeave;
    if (leaveHook && !(await leaveHook())) return;
    const left = viewHooks[leaving] && viewHooks[leaving].leave;
    if (left) left();
  }
  state.view = key;
  for (const view of document.querySelectorAll('.view')) view.hidden = view.id !== 'view-' + key;
  for (const button of document.querySelectorAll('#nav .nav-item[data-view]')) {
    const active = button.dataset.view === key;
    button.classList.toggle('active', active);
    if (active) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  applyHeadings();
  closeHelp();
  window.scrollTo(0, 0);
  const content = $('content');
  if (content) content.scrollTop = 0;
  if (leaving !== key) {
    const enter = viewHooks[key] && viewHooks[key].enter;
    if (enter) enter();
  }
  if (state.snapshot) render();
  scheduleTranslation();
}

// ---- regions and redraws ----------------------------------------------------------------------------

const drawn = new Map();

// Redraws a region only when the data it shows (with the language) changed.
function drawRegion(name, data, draw) {
  const key = JSON.stringify([state.language, data]);
  if (drawn.get(name) === key) return false;
  drawn.set(name, key);
  draw(data);
  scheduleTranslation();
  return true;
}

function render() {
  const snapshot = state.snapshot;
  if (!snapshot || typeof snapshot !== 'object') return;
  const heard = list(snapshot.heard);
  const mail = list(snapshot.mail);
  const interfaces = list(snapshot.interfaces);
  const sessions = list(snapshot.sessions);

  drawRegion('identity', snapshot.callsign || '', (call) => {
    setText($('brand-callsign'), call || '—');
    $('setup-note').hidden = Boolean(call);
  });
  drawRegion('heardCount', heard.length, (count) => {
    setText($('heard-count'), String(count));
  });
  const unread = mail.filter((m) => m && !m.read).length;
  drawRegion('mailNav', [mailboxEnabled(), unread], ([enabled, count]) => {
    $('nav-mail').hidden = !enabled;
    const badge = $('mail-count');
    setText(badge, String(count));
    badge.classList.toggle('hot', count > 0);
  });
  if (!mailboxEnabled() && state.view === 'mail') showView('terminal');

  renderNotifications();
  renderMetrics(snapshot, interfaces, sessions);
  renderMonitor(list(snapshot.monitor));
  for (const draw of renderers) draw(snapshot);
}

// Until a snapshot comes, the regions that only a snapshot draws still show
// their empty texts in the page's language.
function renderUnreachable() {
  renderNotifications();
  setText($('peer-name'), t('session.noPeer', 'Brak połączenia'));
}

function tableMessage(columns, text) {
  return el('tr', {}, [el('td', { className: 'empty-cell', attrs: { colspan: String(columns) } }, [emptyState(text)])]);
}

function renderMetrics(snapshot, interfaces, sessions) {
  const online = interfaces.filter((i) => i && i.online).length;
  const active = sessions.filter((s) => s && s.state && s.state !== 'Idle').length;
  const uptime = Math.max(0, Math.floor(Number(snapshot.uptime) || 0));
  drawRegion('metrics', [snapshot.callsign || '', online, interfaces.length, active, snapshot.rx || 0, snapshot.tx || 0, Math.floor(uptime / 60)],
    ([call, on, total, act, rx, tx, minutes]) => {
      setText($('metric-call'), call || tr('NIE USTAWIONO', 'NOT SET'));
      setText($('metric-interfaces'), on + ' / ' + total);
      setText($('metric-interfaces-caption'), on ? tr('Połączone z TNC', 'Connected to TNC') : tr('Brak połączenia z TNC', 'No TNC connection'));
      setText($('metric-sessions'), act + ' / ' + SESSION_COUNT);
      setText($('metric-frames'), rx + ' / ' + tx);
      setText($('metric-uptime'), Math.floor(minutes / 60) + 'h ' + (minutes % 60) + 'm');
    });
}
