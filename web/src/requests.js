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
  // The station words its refusals in English; the Polish page shows them
  // in its own language.
  ['Wiadomość musi mieć od 1 do 4096 bajtów UTF-8.', 'Message must contain 1\u20134096 UTF-8 bytes'],
  ['Sesja nie jest połączona.', 'Session is not connected'],
  ['Trwa transfer YAPP.', 'A YAPP transfer is active'],
  ['Nieprawidłowa sesja.', 'Invalid session'],
  ['Brak sesji.', 'No session'],
  ['Brak wolnej sesji.', 'No free session'],
  ['Kolejka nadawania jest pełna.', 'TX queue full'],
  ['Nieprawidłowy SSID.', 'Invalid SSID'],
  ['Nieprawidłowy znak.', 'Invalid call'],
  ['Stacja nie może połączyć się sama ze sobą (z własnym znakiem).', 'The station cannot connect to its own callsign'],
  ['Najpierw ustaw znak stacji.', 'Set a callsign first'],
  ['Stacja kończy pracę.', 'Station is shutting down'],
  ['Interfejs został wyłączony albo zmieniony.', 'Interface disabled or changed'],
  ['Żaden interfejs z włączonym beaconem nie jest połączony.', 'No beacon-enabled interface is connected'],
  ['Stacja jest zajęta; spróbuj ponownie.', 'Station busy; retry'],
  ['Stacja nie odpowiedziała w czasie; sprawdź jej stan przed ponowieniem.', 'Station response timed out; inspect state before retrying'],
  ['Nieprawidłowy numer wiadomości.', 'Invalid message ID'],
  ['Nie znaleziono wiadomości.', 'Message not found'],
  ['Treść wiadomości przekracza 8192 bajty.', 'Message body exceeds 8192 bytes'],
  ['Temat może mieć najwyżej 80 znaków.', 'Subject must be at most 80 characters'],
  ['Tekst wiadomości musi być poprawnym UTF-8.', 'Message text must be valid UTF-8'],
  ['Nagłówek wiadomości zawiera znak sterujący.', 'control character in message metadata'],
  ['Osiągnięto limit wiadomości MailBox (1000).', 'MailBox message limit reached (1000)'],
  ['Wyczerpano numery wiadomości MailBox.', 'MailBox message ID space exhausted'],
  ['Najpierw włącz YAPP w konfiguracji.', 'Enable YAPP in configuration first'],
  ['Transfer już trwa.', 'A transfer is already active'],
  ['Najpierw połącz sesję.', 'Connect a session first'],
  ['Nie można usunąć pliku podczas transferu.', 'Cannot delete a file during an active transfer'],
  ['Nie znaleziono pliku.', 'File not found'],
  ['Nazwa pliku dla YAPP musi być niepusta i zapisana znakami ASCII (bez polskich liter i znaku NUL).', 'YAPP filename must be nonempty ASCII without NUL'],
  ['Nieprawidłowa nazwa pliku: dozwolone są tylko litery i cyfry ASCII (bez polskich liter), spacje oraz ._-()[].', 'Invalid filename (ASCII letters, digits, spaces and ._-()[] only)'],
  ['Nazwa pliku YAPP nie jest poprawnym UTF-8.', 'YAPP filename is not valid UTF-8'],
  ['Brak aktywnego transferu.', 'No active transfer'],
  ['Brak przychodzącego transferu.', 'No incoming transfer'],
  ['Transfer nie czeka na potwierdzenie.', 'Transfer is not waiting for confirmation'],
  ['Plik przekracza 1 GiB.', 'File exceeds 1 GiB'],
  ['Za dużo plików o tej nazwie.', 'Too many files with this name'],
  ['Limit wysyłania ze strony to 16 MiB.', 'Web upload limit is 16 MiB'],
  ['Nie można utworzyć pliku transferu.', 'Cannot reserve transfer file'],
  ['Osiągnięto limit plików YAPP; nie ma pliku do usunięcia.', 'YAPP file limit reached; no removable file'],
  ['Wynegocjowany rozmiar pola informacyjnego AX.25 jest za mały dla YAPP.', 'Negotiated AX.25 information size is too small for YAPP'],
  ['Nieoczekiwany koniec wysyłanego pliku.', 'Unexpected end of upload'],
  ['Szablon przekracza 4096 bajtów.', 'Template exceeds 4096 bytes'],
  ['Szablon zawiera nieobsługiwane znaki sterujące.', 'Template contains unsupported control characters'],
  ['Niezamknięta zmienna szablonu.', 'Unclosed template variable'],
  ['Nieprawidłowy szablon.', 'Invalid template'],
  ['Konfiguracja przekracza 64 KiB.', 'Configuration exceeds 64 KiB'],
  ['Tekst konfiguracji nie jest poprawnym UTF-8.', 'Config text is not valid UTF-8'],
  ['Nazwa stacji może mieć najwyżej 80 bajtów.', 'Operator name must be at most 80 bytes'],
  ['Lokator QTH musi mieć format Maidenhead, np. JO92AA.', 'Locator must use Maidenhead form such as JO92aa'],
  ['Interwał beaconu musi wynosić od 10 do 1440 minut.', 'Beacon interval must be 10-1440 minutes'],
  ['Nieprawidłowy kod języka.', 'Invalid language code'],
  ['Folder pobierania YAPP zawiera nieobsługiwane znaki albo przekracza 1024 bajty.', 'YAPP download directory contains unsupported characters or exceeds 1024 bytes'],
  ['Włączony MailBox wymaga znaku MailBox.', 'Enabled MailBox requires mailbox_callsign'],
  ['Znak MailBox musi być inny niż znak stacji.', 'MailBox callsign must differ from station callsign'],
  ['Nieprawidłowy profil BLE.', 'Invalid BLE profile'],
  ['Adres TCP/IP musi mieć format host:port.', 'Interface endpoint must be host:port'],
  ['Port KISS musi mieć wartość od 0 do 15.', 'KISS port must be 0-15'],
  ['Priorytet interfejsu musi mieć wartość od 0 do 255.', 'Interface priority must be 0-255'],
  ['Nazwy interfejsów TNC muszą być unikalne.', 'Interface names must be unique'],
  ['Nazwa interfejsu musi mieć 1-16 znaków ASCII: litery, cyfry lub _.', 'Interface name must be 1-16 ASCII letters, digits or _'],
  ['Opis interfejsu może mieć najwyżej 60 znaków.', 'Interface description must be at most 60 characters'],
  ['Można skonfigurować maksymalnie 10 interfejsów TNC.', 'At most 10 TNC interfaces are supported'],
  ['Podaj poprawne urządzenie szeregowe, np. COM3 lub /dev/ttyUSB0.', 'Serial device must be a COM port name such as COM3'],
  ['Wybierz obsługiwaną prędkość portu szeregowego.', 'Serial baud rate must be 1200-115200 from the supported list'],
  ['Wybierz obsługiwaną prędkość portu szeregowego.', 'Serial baud rate must be a supported number'],
  ['Port szeregowy może należeć tylko do jednego interfejsu TNC.', 'A serial COM device can only be assigned to one TNC interface'],
  ['Ścieżka beaconu może mieć najwyżej 8 digipeaterów.', 'Beacon path allows at most 8 digipeaters'],
  ['TNC Proxy: wymagany prywatny adres IPv4 sieci LAN.', 'TNC Proxy: private LAN IPv4 required'],
  ['TNC Proxy: port TCP musi mieć wartość od 1024 do 65535.', 'TNC Proxy: TCP port 1024-65535'],
  ['TNC Proxy: port TCP jest już używany przez inny interfejs.', 'TNC Proxy: duplicate TCP port'],
  ['Przed zapisaniem konfiguracji rozłącz sesje terminala i MailBox.', 'Disconnect terminal and MailBox sessions before saving configuration'],
  ['Nieprawidłowa nazwa użytkownika albo hasło (wymagane 12–1024 bajty).', 'Invalid username or password (12\u20131024 bytes required)'],
  ['Nieprawidłowa nazwa użytkownika albo hasło.', 'Invalid login'],
  ['Nieprawidłowe ustawienie statystyk.', 'Invalid statistics setting'],
  ['Nieprawidłowy okres przechowywania statystyk.', 'Invalid statistics retention'],
  ['Nieprawidłowy tryb obecności.', 'Invalid presence mode'],
  ['Nieprawidłowe ustawienie autostartu.', 'Invalid autostart setting'],
];

// Station texts with data in them, in Polish.
const STATION_PATTERNS_PL = [
  [/^Invalid number for (\S+)$/, (m) => 'Ustawienie ' + m[1] + ' wymaga liczby całkowitej.'],
  [/^Duplicate config key: (.*)$/, (m) => 'Klucz konfiguracji występuje dwa razy: ' + m[1] + '.'],
  [/^Config line (\d+): expected key=value$/, (m) => 'Wiersz konfiguracji ' + m[1] + ': oczekiwano klucz=wartość.'],
  [/^Unsupported template variable: (.*)$/, (m) => 'Nieobsługiwana zmienna szablonu: ' + m[1]],
  [/^YAPP file limit reached \((\d+)\)$/, (m) => 'Osiągnięto limit plików YAPP (' + m[1] + ').'],
];

function stationTextPl(text) {
  for (const [pattern, polish] of STATION_PATTERNS_PL) {
    const match = pattern.exec(text);
    if (match) return polish(match);
  }
  return null;
}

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

// The language that the station's refusal for want of a login names: until
// the operator signs in, the page (and its sign-in dialog) speaks it.
let refusalLanguage = '';

function takeRefusalLanguage(text) {
  let code = '';
  try {
    const body = JSON.parse(text);
    if (body && typeof body.language === 'string') code = body.language;
  } catch { /* a refusal without a body */ }
  if (!code || code === refusalLanguage) return;
  refusalLanguage = code;
  loadLanguage(code);
}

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
    takeRefusalLanguage(await response.text().catch(() => ''));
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
  const polish = isPolish() ? stationTextPl(text) : null;
  if (polish) return polish;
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
