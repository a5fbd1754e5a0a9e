// The request layer: every /api/ call, the login routes, and how a failure
// is shown (the error banner, catalog texts for known server texts, toasts).

// Server texts that the banner shows as catalog texts.
const SERVER_TEXT_KEYS = new Map([
  ['Invalid Mail Beacon header', 'mailBeacon.headerError'],
  ['TNC interface is offline', 'monitor.offline'],
  ['Invalid interface', 'monitor.invalid'],
  ['Call must be 1-6 letters/digits with optional SSID 0-15', 'error.callsign'],
  ['Configure your callsign first', 'monitor.callsign'],
  ['Broadcast path allows at most 8 digipeaters', 'monitor.pathLimit'],
  ['Broadcast message must contain 1-256 UTF-8 bytes', 'monitor.length'],
]);

// The page's own fixed texts (Polish) with their English form.
const TEXT_LOGIN_REQUIRED = 'Zaloguj się, aby otworzyć stację.';
const TEXT_LOGIN_FAILED = 'Nie udało się zalogować.';
const TEXT_TOKEN_NEEDED = 'Ta strona potrzebuje klucza dostępu stacji. Otwórz ją z okna aplikacji desktopowej albo z jej odnośnika z kluczem (#token=…).';
const PAGE_TEXTS_EN = new Map([
  [TEXT_LOGIN_REQUIRED, 'Sign in to open the station.'],
  [TEXT_LOGIN_FAILED, 'Could not sign in.'],
  [TEXT_TOKEN_NEEDED, 'This page needs the station\'s access key. Open it from the desktop window or from its link with the key (#token=…).'],
]);
// The server's answer to a request without the right bearer token.
const TEXT_TOKEN_REFUSED = 'Private Terminal host required';

// Fixed texts of station answers that the catalogs do not carry, in both
// languages: some the station words in English, some in Polish.
const STATION_TEXTS = [
  ['Aplikacja desktopowa jest niedostępna.', 'Desktop host unavailable'],
  ['Kolejka ustawień aplikacji desktopowej jest zajęta.', 'Desktop preferences queue is busy'],
  ['Aplikacja desktopowa nie odpowiedziała.', 'Desktop host did not respond'],
  ['Kolejka powiadomień desktopowych jest zajęta', 'The desktop notification queue is busy.'],
  ['Powiadomienia systemowe są dostępne tylko w aplikacji desktopowej', 'System notifications are available only in the desktop application.'],
  ['Dźwięk systemowy jest dostępny tylko w aplikacji desktopowej', 'The system sound is available only in the desktop application.'],
  ['Nieznany kanał testowy powiadomień', 'Unknown notification test channel.'],
];

// ---- requests ------------------------------------------------------------------------------

function formBody(fields) {
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(fields || {})) {
    if (v !== undefined && v !== null) params.append(k, String(v));
  }
  return params.toString();
}

function isJson(response) {
  return (response.headers.get('content-type') || '').includes('application/json');
}

function failure(message, status) {
  const error = new Error(message);
  error.status = status;
  return error;
}

async function readFailureText(response) {
  const text = await response.text().catch(() => '');
  if (isJson(response)) {
    try {
      const body = JSON.parse(text);
      if (body && typeof body.error === 'string') return body.error;
    } catch { /* not JSON after all: show the text */ }
  }
  return text || (response.status + ' ' + response.statusText);
}

// Set when the station last refused the page for want of the bearer token.
let tokenRefused = false;

// Sends one API command: POST with form fields by default, GET when asked.
// Gives parsed JSON for JSON answers, else the text. Fails with the server's
// message; 401 opens the login dialog, 403 with "changeRequired" the account
// dialog in its required mode.
async function request(path, options = {}) {
  const method = path === 'web/details' ? 'POST' : (options.method || 'POST');
  let url = '/api/' + path;
  if (options.query) url += '?' + formBody(options.query);
  const headers = { 'X-Station-Request': '1' };
  if (state.token) headers.Authorization = 'Bearer ' + state.token;
  let body;
  if (method === 'POST') {
    if (options.raw !== undefined) {
      body = options.raw;
    } else {
      headers['Content-Type'] = 'application/x-www-form-urlencoded';
      body = formBody(options.body);
    }
  }
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
  let response;
  try {
    response = await fetch(url, { method, headers, body, credentials: 'same-origin', signal: controller.signal });
  } catch (error) {
    if (controller.signal.aborted) throw failure(tr('Stacja nie odpowiedziała w ciągu 35 s.', 'The station did not answer within 35 s.'), 0);
    throw failure(tr('Brak połączenia ze stacją.', 'Cannot reach the station.'), 0);
  } finally {
    clearTimeout(timer);
  }
  if (response.status === 401) {
    openLoginDialog();
    throw failure(TEXT_LOGIN_REQUIRED, 401);
  }
  if (response.status === 403 && isJson(response)) {
    let answer = null;
    try { answer = await response.json(); } catch { /* an empty or broken body */ }
    if (answer && answer.changeRequired) {
      openAccountDialog(true);
      throw failure(typeof answer.error === 'string' ? answer.error : t('account.description'), 403);
    }
    throw failure(answer && typeof answer.error === 'string' ? answer.error : '403 Forbidden', 403);
  }
  if (!response.ok) {
    const text = await readFailureText(response);
    tokenRefused = response.status === 403 && text === TEXT_TOKEN_REFUSED;
    throw failure(text, response.status);
  }
  tokenRefused = false;
  const result = isJson(response) ? await response.json() : await response.text();
  if (path === 'web/details') state.webDetails = result;
  return result;
}

// The operator login routes: a POST with the request marker and form fields.
// The session cookie is what they are about; the bearer token only goes along
// when the page holds one (the desktop window adds its own).
async function authResponse(path, fields) {
  const headers = { 'X-Station-Request': '1', 'Content-Type': 'application/x-www-form-urlencoded' };
  if (state.token) headers.Authorization = 'Bearer ' + state.token;
  let response;
  try {
    response = await fetch('/api/' + path, { method: 'POST', headers, body: formBody(fields), credentials: 'same-origin' });
  } catch {
    throw failure(TEXT_LOGIN_FAILED, 0);
  }
  let answer = null;
  try { answer = await response.json(); } catch { /* no JSON body */ }
  if (!response.ok) {
    throw failure(answer && typeof answer.error === 'string' ? answer.error : TEXT_LOGIN_FAILED, response.status);
  }
  return answer || {};
}

// Runs an action and shows its failure in the error banner.
async function guard(action) {
  clearError();
  try {
    return await action();
  } catch (error) {
    showError(error && error.message !== undefined ? error.message : String(error));
    return undefined;
  }
}

// ---- error banner and toasts -------------------------------------------------------------------

// The text the banner shows for a failure: catalog texts for known server
// texts, explanations for configuration errors, else the text unchanged.
function describeError(message) {
  const text = String(message ?? '').trim();
  const key = SERVER_TEXT_KEYS.get(text);
  if (key) return t(key, text);
  if (text === TEXT_TOKEN_REFUSED) return describeError(TEXT_TOKEN_NEEDED);
  if (STATION_TEXTS.some((pair) => pair.includes(text))) return pairText(STATION_TEXTS, text);
  if (!isPolish() && PAGE_TEXTS_EN.has(text)) return PAGE_TEXTS_EN.get(text);
  let match = /^Invalid notification setting: (.*)$/.exec(text);
  if (match) {
    return tr('Nieprawidłowe ustawienie powiadomień: ' + match[1] + '. Sprawdź nazwę zdarzenia i kanału.',
      'Invalid notification setting: ' + match[1] + '. Check the event and channel names.');
  }
  match = /^Unknown config key: (.*)$/.exec(text);
  if (match) {
    return tr('Nieznany klucz konfiguracji: ' + match[1] + '. Usuń tę linię albo popraw jej nazwę.',
      'Unknown configuration key: ' + match[1] + '. Remove the line or correct its name.');
  }
  match = /^(.*) must be true\/false$/.exec(text);
  if (match) {
    return tr('Ustawienie ' + match[1] + ' przyjmuje tylko wartość true albo false.',
      'The setting ' + match[1] + ' takes only true or false.');
  }
  if (text.startsWith('Timers: t1_ms')) {
    return tr('T1 musi wynosić od 1000 do 65 535 ms, a T3 co najmniej tyle co T1 i najwyżej 3 600 000 ms.',
      'T1 must be 1000 to 65,535 ms, and T3 at least T1 and at most 3,600,000 ms.');
  }
  if (text === 'retries must be 1-30') return tr('Liczba powtórzeń N2 musi wynosić od 1 do 30.', 'Retries N2 must be 1 to 30.');
  if (text === 'paclen must be 1-256') return tr('Długość pakietu PACLEN musi wynosić od 1 do 256 bajtów.', 'The packet length PACLEN must be 1 to 256 bytes.');
  match = /^(.*) must be 0-3$/.exec(text);
  if (match) {
    return tr('Liczba sygnałów dla ' + match[1] + ' musi wynosić od 0 do 3.',
      'The number of rings for ' + match[1] + ' must be 0 to 3.');
  }
  if (state.view === 'settings' && isPolish()) {
    if (/interface/i.test(text)) return 'Błąd w ustawieniach interfejsu TNC: ' + text;
    if (/required/i.test(text)) return 'Brak wymaganej wartości: ' + text;
  }
  return text;
}

let errorTimer = 0;

function topDialog() {
  return openDialogs.length ? openDialogs[openDialogs.length - 1] : null;
}

// Keeps the banner where the operator looks: in the top-most open dialog,
// else in its place on the page.
function placeErrorBanner() {
  const banner = $('error');
  const dialog = topDialog();
  const host = dialog ? (dialog.querySelector('.dialog-body') || dialog) : $('error-home');
  if (banner.parentElement !== host) host.prepend(banner);
}

function showError(message) {
  const text = describeError(message);
  if (!text) return;
  setText($('error-text'), text);
  placeErrorBanner();
  $('error').hidden = false;
  clearTimeout(errorTimer);
  errorTimer = setTimeout(clearError, ERROR_SHOW_MS);
}

function clearError() {
  clearTimeout(errorTimer);
  $('error').hidden = true;
  setText($('error-text'), '');
}

let toastTimer = 0;
function toast(message) {
  const node = $('toast');
  setText(node, String(message));
  node.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { node.hidden = true; }, TOAST_SHOW_MS);
}
