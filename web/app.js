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
 * The script is plain JavaScript without a build step and runs under a
 * content security policy that allows only its own script and style files:
 * no inline styles, no eval, no markup strings.
 *
 * Layout of this file: constants and texts; page state; DOM helpers;
 * translations; requests; messages (error banner, toasts); dialogs and the
 * login flow; views; regions and redraws; notifications and alert tones;
 * presence and update notice; help popovers; the terminal with its sessions,
 * dialogs and monitor; MHeard, statistics and diagnostics; mail; files
 * and YAPP; TNC interfaces with their settings cards and hardware discovery;
 * station settings; polling, heartbeat, start-up.
 */
'use strict';

(() => {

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

// `text` in the page's language when a pair of `pairs` holds it, else unchanged.
function pairText(pairs, text) {
  const pair = pairs.find(([pl, en]) => pl === text || en === text);
  return pair ? (isPolish() ? pair[0] : pair[1]) : text;
}


// Help popovers, one per main panel (the panel's data-help names it).
const HELP = {
  terminal: {
    pl: ['Sesje terminala', 'Osiem niezależnych sesji AX.25. Każda karta trzyma własną historię i niewysłany tekst.',
      ['Połącz otwiera sesję na wybranej karcie.', 'Ping sprawdza, czy stacja odpowiada na ramkę TEST.', 'Wyślij beacon dodaje beacon do kolejki TNC.', 'Enter wysyła wiadomość w połączonej sesji.']],
    en: ['Terminal sessions', 'Eight independent AX.25 sessions. Each tab keeps its own history and unsent text.',
      ['Connect opens a session on the selected tab.', 'Ping checks whether a station answers a TEST frame.', 'Send beacon queues a beacon on the TNC.', 'Enter sends the message on a connected session.']],
  },
  recent: {
    pl: ['Ostatnio słyszane', 'Cztery stacje usłyszane ostatnio przez Twoje interfejsy.',
      ['Dwuklik na znaku łączy przez zapamiętaną trasę.', 'Pełna lista jest w widoku MHeard.']],
    en: ['Recently heard', 'The four stations your interfaces heard last.',
      ['Double-click a callsign to connect along the recorded route.', 'The full list is in the MHeard view.']],
  },
  monitor: {
    pl: ['Monitor ramek', 'Ramki AX.25 odebrane i wysłane na wszystkich interfejsach, najnowsze na górze.',
      ['Wstrzymaj widok zatrzymuje odświeżanie; odbiór trwa dalej.', 'Eksport zapisuje monitor do pliku tekstowego.', 'Czasy są podane w UTC.']],
    en: ['Frame monitor', 'AX.25 frames received and sent on every interface, newest first.',
      ['Pause view freezes the list; reception goes on.', 'Export saves the monitor as a text file.', 'Times are in UTC.']],
  },
  heard: {
    pl: ['MHeard', 'Stacje słyszane przez interfejsy KISS, z liczbą ramek i trasą.',
      ['Kliknij wiersz, aby zobaczyć ostatnią ramkę.', 'Połącz używa odwróconej trasy digipeaterów.', 'Lista mieści 256 stacji.']],
    en: ['MHeard', 'Stations heard by your KISS interfaces, with frame counts and routes.',
      ['Click a row to see its last frame.', 'Connect uses the reversed digipeater route.', 'The list keeps 256 stations.']],
  },
  mail: {
    pl: ['MailBox', 'Lokalna skrzynka BBS Twojej stacji.',
      ['Foldery dzielą pocztę na odebraną, wysłaną i nieprzeczytaną.', 'Nowa wiadomość zapisuje ją w skrzynce dla adresata.', 'Rodzaje: P prywatna, B biuletyn, T ruch.']],
    en: ['MailBox', 'Your station\'s local BBS mailbox.',
      ['Folders split mail into inbox, sent and unread.', 'New message stores it in the mailbox for its recipient.', 'Kinds: P personal, B bulletin, T traffic.']],
  },
  files: {
    pl: ['Pliki YAPP', 'Pliki odebrane protokołem YAPP.',
      ['Podgląd pokazuje pliki tekstowe do 512 KiB.', 'Pobierz zapisuje plik na tym komputerze.', 'Usuwanie jest zablokowane podczas transferu.']],
    en: ['YAPP files', 'Files received over YAPP.',
      ['Preview shows text files of up to 512 KiB.', 'Download saves the file on this computer.', 'Deleting is locked while a transfer runs.']],
  },
  interfaces: {
    pl: ['Interfejsy TNC', 'Stan każdego interfejsu KISS: połączenie, kolejka i błędy.',
      ['Połącz ponownie restartuje jeden interfejs.', 'Odśwież ponawia łączenie wszystkich.', 'Interfejsy definiujesz w ustawieniach.']],
    en: ['TNC interfaces', 'The state of every KISS interface: connection, queue and errors.',
      ['Reconnect restarts one interface.', 'Refresh retries all of them.', 'Interfaces are defined in Settings.']],
  },
  settings: {
    pl: ['Ustawienia', 'Cała konfiguracja stacji zapisywana jako station.conf.',
      ['Zapisz ustawienia sprawdza formularz i zapisuje wszystko naraz.', 'Niektóre zmiany wymagają rozłączenia sesji.', 'Import wypełnia formularz, ale niczego nie zapisuje.']],
    en: ['Settings', 'The whole station configuration, saved as station.conf.',
      ['Save settings checks the form and saves everything at once.', 'Some changes need the sessions disconnected.', 'Import fills the form but saves nothing.']],
  },
  stats: {
    pl: ['Statystyki', 'Ruch stacji z ostatnich 30 dni.',
      ['Dni są liczone w UTC.', 'Zbieranie statystyk włączysz w ustawieniach aplikacji.']],
    en: ['Statistics', 'Your station\'s traffic over the last 30 days.',
      ['Days are counted in UTC.', 'Statistics are switched on in the application settings.']],
  },
  diagnostics: {
    pl: ['Diagnostyka', 'Wersja, ścieżki i ostatnie zdarzenia AX.25.',
      ['Odśwież wczytuje dane na nowo.', 'Przydatne przy zgłaszaniu problemów.']],
    en: ['Diagnostics', 'Version, paths and recent AX.25 events.',
      ['Refresh loads the data again.', 'Useful when reporting a problem.']],
  },
};

// The static Polish-English table: whole labels, headings, hints and button
// texts of the page. Text nodes and the title, placeholder and aria-label
// attributes that equal one side are turned into the other.
const TEXT_PAIRS =
/* text-pairs:begin */
[
  ["Panel boczny","Sidebar"],
  ["Nawigacja","Navigation"],
  ["Pliki YAPP","YAPP files"],
  ["Interfejsy TNC","TNC interfaces"],
  ["Ustawienia","Settings"],
  ["Statystyki","Statistics"],
  ["Diagnostyka","Diagnostics"],
  ["Konto operatora","Operator account"],
  ["Powiadomienia","Notifications"],
  ["Wyczyść","Clear"],
  ["Obecność","Presence"],
  ["Tryb obecności","Presence mode"],
  ["Automatycznie","Auto"],
  ["Zawsze dostępny","Always available"],
  ["Nie przeszkadzać","Do not disturb"],
  ["Zamknij","Close"],
  ["Pomoc","Help"],
  ["Połącz","Connect"],
  ["Wyślij beacon","Send beacon"],
  ["Skonfiguruj znak stacji","Set up your callsign"],
  ["Bez znaku stacja nie nawiąże połączenia ani nie wyśle beaconu. Otwórz ustawienia.","Without a callsign the station cannot connect or send beacons. Open Settings."],
  ["Znak stacji","Callsign"],
  ["Aktywne sesje","Active sessions"],
  ["Ramki RX / TX","RX / TX frames"],
  ["Czas pracy","Uptime"],
  ["Sesje terminala","Terminal sessions"],
  ["Wpisz wiadomość…","Type a message…"],
  ["Wiadomość","Message"],
  ["Wyślij","Send"],
  ["Wyślij plik","Send file"],
  ["Rozłącz","Disconnect"],
  ["Ostatnio słyszane","Recently heard"],
  ["Pokaż MHeard","Open MHeard"],
  ["Monitor ramek","Frame monitor"],
  ["Powiększ","Enlarge"],
  ["UTC · ostatnie 500 wierszy","UTC · last 500 lines"],
  ["Odbiór trwa także po zamknięciu przeglądarki.","Reception goes on with the browser closed."],
  ["Eksportuj","Export"],
  ["Nadaj ramkę UI","Send a UI frame"],
  ["Nadaj","Transmit"],
  ["Stacje słyszane","Stations heard"],
  ["Stacja","Station"],
  ["Interfejs","Interface"],
  ["Ramki","Frames"],
  ["Ostatnio słyszana","Last heard"],
  ["Cel","Destination"],
  ["Trasa do stacji","Route to station"],
  ["Nadawca ramki może być za digipeaterami — proponowana trasa nie gwarantuje połączenia.","The frame's sender may be behind digipeaters — the suggested route does not guarantee a connection."],
  ["Połącz ↗","Connect ↗"],
  ["Bezpośrednio","Direct"],
  ["TNC niedostępny","TNC unavailable"],
  ["Ostatnia odebrana ramka","Last received frame"],
  ["Oczekiwanie na pierwsze ramki","Waiting for the first frames"],
  ["Podgląd niedostępny po restarcie — oczekiwanie na kolejną ramkę.","Preview unavailable after restart — waiting for the next frame."],
  ["Skrzynka pocztowa","Mailbox"],
  ["Nowa wiadomość","New message"],
  ["Od","From"],
  ["Do","To"],
  ["Temat","Subject"],
  ["Typ","Type"],
  ["Data","Date"],
  ["(bez tematu)","(no subject)"],
  ["Wszystkie","All"],
  ["Odebrane","Inbox"],
  ["Wysłane","Sent"],
  ["Nieprzeczytane","Unread"],
  ["Przeczytane","Read"],
  ["Dowolny","Any"],
  ["Szukaj","Search"],
  ["Filtry","Filters"],
  ["Wyczyść filtry","Clear filters"],
  ["Odebrane pliki","Received files"],
  ["Odśwież","Refresh"],
  ["YAPP 1.1 · wysyłanie z sesji: do 16 MiB · odbiór: do 1 GiB. Pliki są przechowywane na serwerze.","YAPP 1.1 · sending from a session: up to 16 MiB · receiving: up to 1 GiB. Files are kept on the server."],
  ["Szukaj pliku","Search files"],
  ["Nazwa","Name"],
  ["Najnowsze","Newest"],
  ["Największe","Largest"],
  ["Lista","List"],
  ["Kafelki","Tiles"],
  ["Rozmiar","Size"],
  ["Odebrano","Received"],
  ["Akcje","Actions"],
  ["Podgląd pliku","File preview"],
  ["Stan interfejsów","Interface status"],
  ["Opis","Description"],
  ["Adres / urządzenie","Address / device"],
  ["Stan","Status"],
  ["Błąd","Error"],
  ["Stacja packet radio dla radioamatorów.","A packet radio station for radio amateurs."],
  ["Nazwa użytkownika","User name"],
  ["Hasło","Password"],
  ["Anuluj","Cancel"],
  ["Połącz ze stacją","Connect to a station"],
  ["Znajdź trasę","Find route"],
  ["Ścieżka digipeaterów","Digipeater path"],
  ["Ping AX.25 (TEST)","AX.25 ping (TEST)"],
  ["Adresat","Recipient"],
  ["Rodzaj","Kind"],
  ["P — prywatna","P — personal"],
  ["B — biuletyn","B — bulletin"],
  ["T — ruch (traffic)","T — traffic"],
  ["Treść","Text"],
  ["Zapisz wiadomość","Save message"],
  ["Odpowiedz","Reply"],
  ["Stan stacji","Station status"],
  ["Diagnostyka nie została jeszcze wczytana.","Diagnostics have not been loaded yet."],
  ["Statystyki stacji","Station statistics"],
  ["Historia ostatnich 30 dni","History of the last 30 days"],
  ["Ostatnie dni","Recent days"],
  ["Najczęściej słyszane stacje","Most heard stations"],
  ["Brak danych","No data"],
  ["30 DNI","30 DAYS"],
  ["Stacje","Stations"],
  ["Sesje","Sessions"],
  ["Ustawienia tej sekcji nie zostały jeszcze wczytane.","The settings of this section have not been loaded yet."],
  ["Masz niezapisane zmiany w ustawieniach. Co chcesz zrobić?","You have unsaved changes in the settings. What would you like to do?"],
  ["Wymagane rozłączenie","Disconnect required"],
  ["Ta zmiana wymaga rozłączenia sesji terminala i MailBox. Rozłączyć je i zapisać ustawienia?","This change needs the terminal and MailBox sessions disconnected. Disconnect them and save the settings?"],
  ["Rozłącz i zapisz","Disconnect and save"],
  ["Nazwa stacji","Station name"],
  ["Lokator QTH","QTH locator"],
  ["Język","Language"],
  ["Polski","Polish"],
  ["Angielski","English"],
  ["Sprawdzaj aktualizacje","Check for updates"],
  ["Beacon włączony","Beacon on"],
  ["Interwał beaconu (minuty)","Beacon interval (minutes)"],
  ["Adresat beaconu","Beacon destination"],
  ["MailBox włączony","MailBox on"],
  ["Znak MailBox","MailBox callsign"],
  ["Ogłaszaj oczekującą pocztę","Announce waiting mail"],
  ["Ogłaszaj nową pocztę","Announce new mail"],
  ["Nagłówek ogłoszenia","Announcement header"],
  ["Tekst powitalny","Welcome text"],
  ["Tekst pożegnalny","Goodbye text"],
  ["Polecenia zdalne","Remote commands"],
  ["YAPP włączony","YAPP on"],
  ["Automatyczny odbiór","Automatic receive"],
  ["Pytaj o miejsce zapisu","Ask where to save"],
  ["Folder pobierania","Download folder"],
  ["Limit plików","File limit"],
  ["Usuwaj najstarsze po osiągnięciu limitu","Delete the oldest at the limit"],
  ["Liczba powtórzeń N2","Retries N2"],
  ["Długość pakietu PACLEN","Packet length PACLEN"],
  ["Przyjmuj połączenia przychodzące","Accept incoming connections"],
  ["Obsługa modulo 128","Modulo 128 support"],
  ["Digipeater włączony","Digipeater on"],
  ["Negocjuj parametry AX.25 (XID)","Negotiate AX.25 parameters (XID)"],
  ["Zbieraj statystyki","Collect statistics"],
  ["Historia statystyk","Statistics history"],
  ["Bez limitu","No limit"],
  ["7 dni","7 days"],
  ["30 dni","30 days"],
  ["90 dni","90 days"],
  ["365 dni","365 days"],
  ["Uruchamiaj XRN Terminal po zalogowaniu","Launch XRN Terminal after signing in"],
  ["Zapisywane automatycznie.","Saved automatically."],
  ["Zdarzenie","Event"],
  ["W aplikacji","In-app"],
  ["Systemowe","Native"],
  ["Dźwięk","Sound"],
  ["Szablon","Template"],
  ["Powitanie","Welcome"],
  ["Pożegnanie","Goodbye"],
  ["Odpowiedź na /info","Answer to /info"],
  ["Zapisz szablon","Save template"],
  ["Zmienne: {mycall}, {myname}, {peercall}. Limit: 4096 B.","Variables: {mycall}, {myname}, {peercall}. Limit: 4096 B."],
  ["Awaryjny podgląd pliku tekstowego","Fallback preview of the text file"],
  ["Rozwiń","Expand"],
  ["Zwiń","Collapse"],
  ["Usuń","Remove"],
  ["Prędkość portu","Port speed"],
  ["Port KISS","KISS port"],
  ["Priorytet","Priority"],
  ["Włączony","Enabled"],
  ["Beacon na tym interfejsie","Beacon on this interface"],
  ["Ścieżka beaconu","Beacon path"],
  ["Adres lub urządzenie","Address or device"],
  ["np. VHF","e.g. VHF"],
  ["Szeregowy","Serial"],
  ["Interwał","Interval"],
  ["Głośność powiadomień","Notification volume"],
  ["Test dźwięku","Sound test"],
  ["Sesja","Session"],
  ["Wolna","Free"],
  ["Przychodząca","Incoming"],
  ["Wychodząca","Outgoing"],
  ["Zdalne polecenia","Remote control"],
  ["Stacja bez znaku","Station without a callsign"],
  ["Przeglądaj","Browse"],
  ["Pobierz plik","Download file"],
  ["Importuj plik","Import file"],
  ["Stan i szczegóły połączeń wszystkich interfejsów TNC.","Status and connection details for all TNC interfaces."],
  ["Wstecz","Back"],
  ["Tak","Yes"],
  ["Nie","No"],
  ["Wersja","Version"],
  ["Ścieżka","Path"],
  ["Szczegóły","Details"],
  ["Pokaż","Show"],
  ["Ukryj","Hide"],
  ["Zatrzymaj","Stop"],
  ["Kopiuj","Copy"],
  ["Skopiowano","Copied"],
  ["Brak połączenia","No connection"],
  ["Łączenie…","Connecting…"],
  ["Gotowe","Done"],
  ["Trwa zapisywanie…","Saving…"],
  ["Wczytywanie…","Loading…"],
  ["Brak skonfigurowanych interfejsów.","No interfaces configured."],
  ["Przerwij","Abort"],
  ["Dodaj interfejs","Add interface"],
  ["Zapisz ustawienia","Save settings"],
  ["Importuj konfigurację","Import configuration"],
  ["Eksportuj konfigurację","Export configuration"],
  ["Kanał","Channel"],
  ["Ogólne","General"]
]
/* text-pairs:end */;
const PL_TO_EN = new Map(TEXT_PAIRS);
const EN_TO_PL = new Map(TEXT_PAIRS.map(([pl, en]) => [en, pl]));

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

// ---- translations ---------------------------------------------------------------------

const isPolish = () => state.language === 'pl';

// The catalog text of `key`, else `fallback` (else the key itself).
function t(key, fallback) {
  const value = state.catalog[key];
  if (typeof value === 'string') return value;
  return fallback !== undefined ? fallback : key;
}

// A text the script carries in both languages.
function tr(pl, en) {
  return isPolish() ? pl : en;
}

// A built-in English default shown in the page's language.
function fromEnglish(text) {
  return isPolish() ? (EN_TO_PL.get(text) || text) : text;
}

function viewText(key, field) {
  const index = { title: 0, heading: 1, subtitle: 2 }[field];
  const fallback = (VIEW_DEFAULTS[key] || [key, key, ''])[index];
  const value = state.catalog['view.' + key + '.' + field];
  return typeof value === 'string' ? value : fromEnglish(fallback);
}

function normaliseLanguage(code) {
  const text = typeof code === 'string' ? code : '';
  return /^[a-z]{2}(-[a-z]{2})?$/.test(text) ? text : 'en';
}

async function fetchCatalog(code) {
  const response = await fetch('/lang/' + code + '.json', { credentials: 'same-origin', cache: 'no-store' });
  if (!response.ok) throw new Error('HTTP ' + response.status);
  const catalog = await response.json();
  if (!catalog || typeof catalog !== 'object' || Array.isArray(catalog)) throw new Error('Invalid catalog');
  return catalog;
}

async function loadLanguage(code) {
  let language = normaliseLanguage(code);
  let catalog;
  try {
    catalog = await fetchCatalog(language);
  } catch {
    language = 'en';
    try {
      catalog = await fetchCatalog('en');
    } catch {
      catalog = {};
    }
  }
  state.language = language;
  state.catalog = catalog;
  applyLanguage();
}

const ownTexts = new WeakMap();
const ownTitles = new WeakMap();

function applyLanguage() {
  document.documentElement.lang = state.language;
  // A new catalog changes texts even when the language code stays the same.
  drawn.clear();
  for (const node of document.querySelectorAll('[data-xrn-text]')) {
    if (!ownTexts.has(node)) ownTexts.set(node, node.textContent);
    setText(node, t(node.dataset.xrnText, ownTexts.get(node)));
  }
  for (const node of document.querySelectorAll('[data-xrn-text-title]')) {
    if (!ownTitles.has(node)) ownTitles.set(node, node.getAttribute('title') || '');
    node.setAttribute('title', t(node.dataset.xrnTextTitle, ownTitles.get(node)));
  }
  applyHeadings();
  renderMonitorControls();
  setServer(serverOnline);
  renderAccessNote();
  // Close buttons inside data regions are left alone by the static pass.
  for (const button of document.querySelectorAll('.dialog-close, #error-close, #help-close')) button.title = tr('Zamknij', 'Close');
  for (const hook of languageHooks) hook();
  if (state.snapshot) render();
  else renderUnreachable();
  refreshUpdateNotice();
  translateStatic();
}

// Regions whose texts come from data are left alone by the static pass.
const DYNAMIC_SELECTOR = '[data-xrn-dynamic], [data-xrn-text], textarea, pre, tbody, script, style';

function translateText(text) {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const other = isPolish() ? EN_TO_PL.get(trimmed) : PL_TO_EN.get(trimmed);
  if (!other) return null;
  const start = text.indexOf(trimmed);
  return text.slice(0, start) + other + text.slice(start + trimmed.length);
}

function translateStatic() {
  translationScheduled = false;
  const root = document.body;
  if (!root) return;
  // Data regions are skipped whole (FILTER_REJECT leaves out the subtree).
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      if (node.nodeType !== Node.ELEMENT_NODE) return NodeFilter.FILTER_ACCEPT;
      return node.matches(DYNAMIC_SELECTOR) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const next = translateText(node.nodeValue);
    if (next !== null && next !== node.nodeValue) node.nodeValue = next;
  }
  for (const attr of ['title', 'placeholder', 'aria-label']) {
    for (const node of root.querySelectorAll('[' + attr + ']')) {
      if (attr === 'title' && node.hasAttribute('data-xrn-text-title')) continue;
      if (node.closest('[data-xrn-dynamic]')) continue;
      const next = translateText(node.getAttribute(attr));
      if (next !== null) node.setAttribute(attr, next);
    }
  }
}

let translationScheduled = false;
function scheduleTranslation() {
  if (translationScheduled) return;
  translationScheduled = true;
  queueMicrotask(translateStatic);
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

// ---- dialogs and the login flow -------------------------------------------------------------------

const openDialogs = [];

function openDialog(dialog) {
  if (!dialog.open) dialog.showModal();
  const index = openDialogs.indexOf(dialog);
  if (index >= 0) openDialogs.splice(index, 1);
  openDialogs.push(dialog);
  if (!$('error').hidden) placeErrorBanner();
}

function closeDialog(dialog) {
  if (dialog.open) dialog.close();
}

function wireDialog(dialog) {
  dialog.addEventListener('close', () => {
    const index = openDialogs.indexOf(dialog);
    if (index >= 0) openDialogs.splice(index, 1);
    if (dialog.contains($('error'))) placeErrorBanner();
    if (dialog.onClosed) dialog.onClosed();
  });
  dialog.addEventListener('click', (event) => {
    const button = event.target.closest('[data-close-dialog]');
    if (button && dialog.contains(button) && !dialog.classList.contains('required')) closeDialog(dialog);
  });
}

function openLoginDialog() {
  const dialog = $('token-dialog');
  if (dialog.open) return;
  $('login-error').hidden = true;
  $('login-password').value = '';
  openDialog(dialog);
  $('login-username').focus();
}

let accountRequired = false;

function openAccountDialog(required) {
  const dialog = $('account-dialog');
  accountRequired = accountRequired || Boolean(required);
  dialog.classList.toggle('required', accountRequired);
  $('account-cancel').hidden = accountRequired;
  $('account-logout').hidden = accountRequired;
  if (dialog.open) return;
  $('account-error').hidden = true;
  $('account-password').value = '';
  const login = $('token-dialog');
  if (login.open) closeDialog(login);
  openDialog(dialog);
  $('account-username').focus();
}

function showDialogError(node, message) {
  setText(node, describeError(message));
  node.hidden = false;
}

function setupAuthDialogs() {
  $('token-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = $('login-submit');
    button.disabled = true;
    $('login-error').hidden = true;
    try {
      const answer = await authResponse('auth/login', {
        username: $('login-username').value.trim(),
        password: $('login-password').value,
      });
      if (answer.forceChange === true) {
        closeDialog($('token-dialog'));
        $('account-username').value = $('login-username').value.trim();
        openAccountDialog(true);
      } else {
        location.reload();
      }
    } catch (error) {
      showDialogError($('login-error'), error.message);
    } finally {
      button.disabled = false;
    }
  });

  const account = $('account-dialog');
  // In the required mode the dialog cannot be dismissed: Escape does nothing
  // and a close that slipped through opens it again.
  account.addEventListener('cancel', (event) => {
    if (accountRequired) event.preventDefault();
  });
  account.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && accountRequired) event.preventDefault();
  });
  account.onClosed = () => {
    if (accountRequired && !accountSaved) setTimeout(() => openDialog(account), 0);
  };
  $('account-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = $('account-submit');
    button.disabled = true;
    $('account-error').hidden = true;
    try {
      await authResponse('auth/account', {
        username: $('account-username').value.trim(),
        password: $('account-password').value,
      });
      accountSaved = true;
      location.reload();
    } catch (error) {
      showDialogError($('account-error'), error.message);
    } finally {
      button.disabled = false;
    }
  });
  // Logging out ends the operator's login session only: the bearer token is
  // what lets this browser reach the station at all, and it stays, so the
  // login dialog can open again after the reload.
  $('account-logout').addEventListener('click', () => guard(async () => {
    await request('auth/logout');
    location.reload();
  }));
  $('open-account').addEventListener('click', () => openAccountDialog(false));
}
let accountSaved = false;

// Dialogs that the script adds: a head with a title, a body and buttons.
function makeDialog(id, { title, titleKey, wide, dynamic }) {
  const heading = el('h2', { text: title, attrs: { id: id + '-title' } });
  if (titleKey) heading.dataset.xrnText = titleKey;
  const body = el('div', { className: 'dialog-body' });
  if (dynamic) body.dataset.xrnDynamic = '';
  const foot = el('footer', { className: 'dialog-foot' });
  const closeButton = el('button', {
    className: 'icon-button dialog-close',
    attrs: { type: 'button', title: 'Zamknij', 'data-close-dialog': '' },
  }, [icon('close-circle-outline')]);
  const dialog = el('dialog', {
    className: 'dialog' + (wide ? ' wide' : ''),
    attrs: { id, 'aria-labelledby': id + '-title' },
  }, [el('div', { className: 'dialog-form' }, [
    el('header', { className: 'dialog-head' }, [heading, closeButton]),
    body,
    foot,
  ])]);
  document.body.append(dialog);
  wireDialog(dialog);
  return { dialog, body, foot };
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

function navButton(key, iconName) {
  return el('button', { className: 'nav-item', attrs: { type: 'button' }, dataset: { view: key } }, [
    icon(iconName),
    el('span', { className: 'nav-label', text: viewText(key, 'title') }),
  ]);
}

function panel(id, help, title, tag, tools, body) {
  const head = el('header', { className: 'panel-head' }, [
    el('div', { className: 'panel-title' }, [el('h2', { text: title }), tag ? el('span', { className: 'tag', text: tag }) : null]),
    tools ? el('div', { className: 'panel-tools' }, tools) : null,
  ]);
  return el('article', { className: 'panel', attrs: { id }, dataset: { help } }, [head, ...body]);
}

function view(key, children) {
  return el('section', { className: 'view', attrs: { id: 'view-' + key }, dataset: { viewKey: key }, hidden: true }, children);
}

function emptyState(text, hint) {
  if (!hint) return el('div', { className: 'empty-state plain' }, [el('span', { text })]);
  return el('div', { className: 'empty-state' }, [el('strong', { text }), el('span', { text: hint })]);
}

function monitorList(id) {
  return el('div', { className: 'monitor-lines mono', attrs: { id }, dataset: { xrnDynamic: '' } });
}

// Finishes the layout that index.html leaves to the script: the monitor view
// and dialog, the diagnostics view, the settings tabs, the dialogs that only
// the views open, and the terminal's own actions in its panel head.
function finishLayout() {
  const nav = $('nav');
  const heardButton = nav.querySelector('[data-view="heard"]');
  heardButton.after(navButton('monitor', 'monitor'));
  nav.append(navButton('diagnostics', 'antenna'));

  const pauseButton = el('button', { className: 'button small', attrs: { type: 'button', id: 'monitor-pause' } }, [
    icon('pause'), el('span', { text: t('monitor.pause', 'Wstrzymaj widok'), dataset: { xrnText: 'monitor.pause' } }),
  ]);
  const exportButton = el('button', { className: 'button small', attrs: { type: 'button', id: 'monitor-export' } }, [
    icon('download'), el('span', { text: 'Eksportuj' }),
  ]);
  const monitorPanel = panel('monitor-panel', 'monitor', 'Monitor ramek', null, [
    el('span', { className: 'tag live', attrs: { id: 'monitor-badge' }, dataset: { xrnDynamic: '' }, text: t('monitor.live', 'NA ŻYWO') }),
    pauseButton, exportButton,
  ], [
    monitorList('monitor-view-lines'),
    el('p', { className: 'panel-foot' }, [el('span', { text: 'UTC · ostatnie 500 wierszy' }), ' · ', el('span', { text: 'Odbiór trwa także po zamknięciu przeglądarki.' })]),
  ]);
  $('view-heard').after(view('monitor', [monitorPanel]));

  const monitorDialog = makeDialog('monitor-dialog', { title: 'Monitor ramek', wide: true });
  monitorDialog.body.append(monitorList('monitor-dialog-lines'));
  monitorDialog.foot.append(el('button', { className: 'button', attrs: { type: 'button', 'data-close-dialog': '' }, text: 'Zamknij' }));
  const enlarge = el('button', { className: 'button small', attrs: { type: 'button', id: 'monitor-enlarge' } }, [el('span', { text: 'Powiększ' })]);
  $('terminal-monitor-panel').querySelector('.panel-head').append(el('div', { className: 'panel-tools' }, [enlarge]));
  enlarge.addEventListener('click', () => { render(); openDialog(monitorDialog.dialog); });
  pauseButton.addEventListener('click', () => {
    state.frozen = !state.frozen;
    renderMonitorControls();
    if (!state.frozen) render();
  });
  exportButton.addEventListener('click', () => {
    if (viewHooks.monitor && viewHooks.monitor.exportLog) viewHooks.monitor.exportLog();
  });

  const diagnostics = panel('diagnostics-panel', 'diagnostics', 'Stan stacji', null, [
    el('button', { className: 'button small', attrs: { type: 'button', id: 'diagnostics-refresh' } }, [icon('refresh'), el('span', { text: 'Odśwież' })]),
  ], [el('div', { className: 'diagnostics-body', attrs: { id: 'diagnostics-body' } }, [
    emptyState('Diagnostyka nie została jeszcze wczytana.'),
  ])]);
  $('view-settings').after(view('diagnostics', [diagnostics]));
  $('diagnostics-refresh').addEventListener('click', () => {
    if (viewHooks.diagnostics && viewHooks.diagnostics.enter) viewHooks.diagnostics.enter();
  });

  const tabs = $('settings-tabs');
  const body = $('settings-body');
  for (const [key, iconName, catalogKey] of SETTINGS_TABS) {
    const tab = el('button', {
      className: 'settings-tab',
      attrs: { type: 'button', role: 'tab', id: 'settings-tab-' + key, 'aria-controls': 'settings-section-' + key },
      dataset: { settingsTab: key },
    }, [icon(iconName), el('span', { text: t(catalogKey, catalogKey), dataset: { xrnText: catalogKey } })]);
    tabs.append(tab);
    body.append(el('section', {
      className: 'settings-section',
      attrs: { id: 'settings-section-' + key, role: 'tabpanel', 'aria-labelledby': 'settings-tab-' + key },
      hidden: true,
    }, [emptyState('Ustawienia tej sekcji nie zostały jeszcze wczytane.')]));
  }
  tabs.addEventListener('click', (event) => {
    const tab = event.target.closest('[data-settings-tab]');
    if (tab) selectSettingsTab(tab.dataset.settingsTab);
  });
  selectSettingsTab('station');

  const leave = makeDialog('settings-leave-dialog', { title: 'Niezapisane zmiany', titleKey: 'settings.unsaved' });
  leave.body.append(el('p', { className: 'dialog-lead', text: 'Masz niezapisane zmiany w ustawieniach. Co chcesz zrobić?' }));
  leave.foot.append(
    el('button', { className: 'button ghost', attrs: { type: 'button', id: 'settings-leave-discard' }, dataset: { xrnText: 'settings.discard' }, text: t('settings.discard', 'Odrzuć zmiany') }),
    el('span', { className: 'spacer' }),
    el('button', { className: 'button', attrs: { type: 'button', id: 'settings-leave-stay' }, dataset: { xrnText: 'settings.stay' }, text: t('settings.stay', 'Zostań') }),
    el('button', { className: 'button primary', attrs: { type: 'button', id: 'settings-leave-save' }, dataset: { xrnText: 'settings.save' }, text: t('settings.save', 'Zapisz ustawienia') }),
  );
  const restart = makeDialog('config-restart-dialog', { title: 'Wymagane rozłączenie' });
  restart.body.append(el('p', { className: 'dialog-lead', text: 'Ta zmiana wymaga rozłączenia sesji terminala i MailBox. Rozłączyć je i zapisać ustawienia?' }));
  restart.foot.append(
    el('button', { className: 'button', attrs: { type: 'button', id: 'config-restart-cancel', 'data-close-dialog': '' }, text: 'Anuluj' }),
    el('button', { className: 'button primary', attrs: { type: 'button', id: 'config-restart-confirm' }, text: 'Rozłącz i zapisz' }),
  );
  const preview = makeDialog('yapp-preview-dialog', { title: 'Podgląd pliku', wide: true, dynamic: true });
  preview.foot.append(el('button', { className: 'button', attrs: { type: 'button', 'data-close-dialog': '' }, text: 'Zamknij' }));

  // The terminal's actions live in its panel head.
  const tools = $('terminal-tools');
  for (const id of ['open-connect', 'open-ping', 'send-beacon']) {
    const button = $(id);
    button.classList.add('small');
    tools.append(button);
  }
}

function selectSettingsTab(key) {
  for (const tab of document.querySelectorAll('[data-settings-tab]')) {
    const active = tab.dataset.settingsTab === key;
    tab.classList.toggle('active', active);
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
  }
  for (const section of document.querySelectorAll('.settings-section')) {
    section.hidden = section.id !== 'settings-section-' + key;
  }
  if (viewHooks.settings && viewHooks.settings.tabChanged) viewHooks.settings.tabChanged(key);
}

// The statistics view exists only while the station collects statistics.
function setStatsEnabled(enabled) {
  if (enabled === state.statsEnabled && (!enabled || $('view-stats'))) return;
  state.statsEnabled = enabled;
  const metrics = $('metrics');
  if (enabled) {
    const nav = $('nav');
    nav.querySelector('[data-view="settings"]').before(navButton('stats', 'chart-line'));
    const table = (id, heads) => el('div', { className: 'table-wrap' }, [el('table', { className: 'data-table', attrs: { id } }, [
      el('thead', {}, [el('tr', {}, heads.map((h, i) => el('th', { className: i ? 'num' : '', text: h })))]),
      el('tbody', {}, [el('tr', {}, [el('td', { className: 'empty-cell', attrs: { colspan: String(heads.length) } }, [emptyState(tr('Brak danych', 'No data'))])])]),
    ])]);
    const statsView = view('stats', [
      panel('stats-panel', 'stats', 'Statystyki stacji', null, [el('span', { className: 'hint', text: 'Historia ostatnich 30 dni' })], []),
      el('div', { className: 'stats-grid' }, [
        panel('stats-days', 'stats', 'Ostatnie dni', 'UTC', null, [table('stats-days-table', ['Data', 'RX', 'TX', 'Stacje', 'Sesje'])]),
        panel('stats-stations', 'stats', 'Najczęściej słyszane stacje', '30 DNI', null, [table('stats-stations-table', ['Stacja', 'Ramki'])]),
        panel('stats-interfaces', 'stats', 'Interfejsy TNC', 'RX / TX', null, [table('stats-interfaces-table', ['Interfejs', 'RX', 'TX'])]),
      ]),
    ]);
    $('view-settings').before(statsView);
    statsView.querySelector('#stats-panel').after(metrics);
    metrics.hidden = false;
    addHelpButtons(statsView);
    applyHeadings();
    scheduleTranslation();
    if (state.snapshot) render();
  } else {
    if (state.view === 'stats') showView('terminal');
    $('view-terminal').before(metrics);
    metrics.hidden = true;
    const existing = $('view-stats');
    if (existing) existing.remove();
    const button = $('nav').querySelector('[data-view="stats"]');
    if (button) button.remove();
  }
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

function renderMonitorControls() {
  const badge = $('monitor-badge');
  setText(badge, state.frozen ? t('monitor.paused', 'WSTRZYMANO') : t('monitor.live', 'NA ŻYWO'));
  badge.classList.toggle('live', !state.frozen);
  const label = $('monitor-pause').querySelector('span');
  label.dataset.xrnText = state.frozen ? 'monitor.resume' : 'monitor.pause';
  setText(label, state.frozen ? t('monitor.resume', 'Wznów widok') : t('monitor.pause', 'Wstrzymaj widok'));
  const use = $('monitor-pause').querySelector('use');
  use.setAttribute('href', '/icons.svg#' + (state.frozen ? 'play' : 'pause'));
  const terminalBadge = $('terminal-monitor-badge');
  setText(terminalBadge, badge.textContent);
  terminalBadge.classList.toggle('live', !state.frozen);
}

// The monitor lines, newest first, each as text styled by its kind.
function renderMonitor(lines) {
  if (state.frozen) return;
  drawRegion('monitor', lines, (entries) => {
    for (const id of ['terminal-monitor', 'monitor-view-lines', 'monitor-dialog-lines']) {
      const box = $(id);
      if (!box) continue;
      if (!entries.length) {
        box.replaceChildren(emptyState(t('monitor.empty', 'Brak ramek.')));
        continue;
      }
      const rows = [];
      for (let i = entries.length - 1; i >= 0 && rows.length < 500; i -= 1) {
        const entry = entries[i] || {};
        const kind = ['info', 'error', 'rx', 'tx'].includes(entry.kind) ? entry.kind : 'info';
        rows.push(el('div', { className: 'monitor-line kind-' + kind, text: String(entry.text ?? '') }));
      }
      box.replaceChildren(...rows);
    }
  });
}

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

// ---- help popovers ------------------------------------------------------------------------------------------

let helpPanel = null;

function helpOpen() {
  return !$('help-popover').hidden;
}

function addHelpButtons(root = document) {
  for (const head of root.querySelectorAll('.panel[data-help] > .panel-head')) {
    if (head.querySelector('.help-button')) continue;
    const button = el('button', {
      className: 'icon-button help-button',
      attrs: { type: 'button', title: 'Pomoc', 'aria-label': 'Pomoc' },
    }, [icon('help-circle-outline')]);
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      const target = head.closest('.panel');
      if (helpOpen() && helpPanel === target) closeHelp();
      else openHelp(target);
    });
    head.querySelector('.panel-title').append(button);
  }
}

function openHelp(target) {
  const texts = HELP[target.dataset.help];
  if (!texts) return;
  const [title, summary, items] = isPolish() ? texts.pl : texts.en;
  const popover = $('help-popover');
  setText($('help-title'), title);
  setText($('help-summary'), summary);
  $('help-list').replaceChildren(...items.map((item) => el('li', { text: item })));
  $('help-close').title = tr('Zamknij', 'Close');
  helpPanel = target;
  popover.hidden = false;
  positionHelp();
}

function positionHelp() {
  const popover = $('help-popover');
  if (popover.hidden || !helpPanel) return;
  const rect = helpPanel.getBoundingClientRect();
  const width = Math.min(Math.max(280, Math.min(900, rect.width)), window.innerWidth - 24);
  popover.style.width = width + 'px';
  const head = helpPanel.querySelector('.panel-head') || helpPanel;
  const headRect = head.getBoundingClientRect();
  let left = rect.left + rect.width / 2 - width / 2;
  left = Math.min(Math.max(12, left), window.innerWidth - 12 - width);
  const height = popover.offsetHeight;
  let top = headRect.bottom + 6;
  top = Math.min(Math.max(12, top), Math.max(12, window.innerHeight - 12 - height));
  popover.style.left = left + 'px';
  popover.style.top = top + 'px';
}

function closeHelp() {
  const popover = $('help-popover');
  if (popover.hidden) return;
  popover.hidden = true;
  helpPanel = null;
  if (state.snapshot) render();
}

function setupHelp() {
  $('help-close').addEventListener('click', closeHelp);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && helpOpen()) closeHelp();
  });
  document.addEventListener('pointerdown', (event) => {
    if (!helpOpen()) return;
    if ($('help-popover').contains(event.target) || event.target.closest('.help-button')) return;
    closeHelp();
  }, true);
  window.addEventListener('resize', positionHelp);
}

// ---- terminal, sessions and monitor -------------------------------------------------------------------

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

HELP.broadcast = {
  pl: ['Nadaj ramkę UI', 'Ramka UI trafia do wszystkich stacji w zasięgu, bez nawiązywania połączenia.',
    ['Adresat domyślnie to CQ.', 'Ścieżka może mieć najwyżej 8 digipeaterów.', 'Treść: od 1 do 256 bajtów UTF-8.']],
  en: ['Send a UI frame', 'A UI frame reaches every station in range without a connection.',
    ['The destination is CQ unless you give another.', 'The path can have at most 8 digipeaters.', 'Text: 1 to 256 UTF-8 bytes.']],
};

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

function selectTab(index, { focus = true } = {}) {
  const field = $('message');
  if (index !== state.selected) {
    state.drafts[state.selected] = field.value;
    state.selected = index;
    field.value = state.drafts[index] || '';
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

// ---- ping dialog ----

// Each run has a number; answers of a run that was stopped or replaced are dropped.
let pingRun = 0;
let pingRunning = false;

const PING_ERROR_KEYS = new Map([
  ['Ping busy', 'ping.busy'],
  ['Self ping path', 'ping.selfPath'],
  ['Local ping', 'ping.local'],
  ['Invalid ping path', 'ping.pathError'],
  ['Invalid SSID', 'ping.invalid'],
  ['Call must be 1-6 letters/digits with optional SSID 0-15', 'ping.invalid'],
]);

function pingErrorText(message) {
  const text = String(message ?? '').trim();
  const key = PING_ERROR_KEYS.get(text);
  return key ? t(key, text) : describeError(text);
}

function pingWrite(line, { clear = false } = {}) {
  const output = $('ping-output');
  output.textContent = clear ? line : (output.textContent ? output.textContent + '\n' : '') + line;
  output.scrollTop = output.scrollHeight;
}

function setPingRunning(running) {
  pingRunning = running;
  for (const id of ['ping-call', 'ping-interface', 'ping-via', 'ping-count']) $(id).disabled = running;
  $('ping-stop').disabled = !running;
  $('ping-start').disabled = running || !$('ping-interface').value;
}

function refreshPingInterfaces() {
  const count = fillInterfaceSelect($('ping-interface'), { onlineOnly: true, want: $('ping-interface').value });
  if (!pingRunning) $('ping-start').disabled = count === 0;
  return count;
}

function openPingDialog() {
  if (!pingRunning) {
    const count = refreshPingInterfaces();
    pingWrite(count ? t('ping.ready', 'Gotowe.') : t('monitor.offline', 'Interfejs TNC jest niedostępny.'), { clear: true });
    setPingRunning(false);
  }
  openDialog($('ping-dialog'));
  $('ping-call').focus();
}

function stopPing(note) {
  if (!pingRunning) return;
  pingRun += 1;
  setPingRunning(false);
  if (note) pingWrite(t('ping.stopped', 'Zatrzymano'));
}

const wait = (ms) => new Promise((done) => setTimeout(done, ms));

async function runPing() {
  const select = $('ping-interface');
  const iface = select.value;
  if (pingRunning || !iface) return;
  const run = ++pingRun;
  const live = () => run === pingRun;
  const call = $('ping-call').value.trim().toUpperCase();
  const via = $('ping-via').value.trim().toUpperCase();
  const count = Number($('ping-count').value) === 4 ? 4 : 1;
  const name = select.selectedOptions[0] ? select.selectedOptions[0].textContent : '';
  pingWrite('PING ' + call + (via ? ' VIA ' + via : '') + ' · ' + name, { clear: true });
  setPingRunning(true);
  const times = [];
  let repeat = false;
  let started = 0;
  try {
    for (let attempt = 1; attempt <= count; attempt += 1) {
      if (attempt > 1) await wait(Math.max(0, 2000 - (Date.now() - started)));
      if (!live()) return;
      started = Date.now();
      const answer = await request('ping', { body: { call, via, interface: iface } });
      if (!live()) return;
      repeat = answer && answer.repeat === true;
      const timeout = Math.round((Number(answer && answer.timeout) || 15000) / 1000);
      pingWrite('#' + attempt + ' ' + (repeat ? t('ping.repeatQueued', 'Test powrotu w kolejce') : t('ping.queued', 'Ramka TEST w kolejce')) + ' · ' + timeout + ' s');
      let status;
      do {
        await wait(400);
        if (!live()) return;
        status = await request('ping/status', { body: { interface: iface, key: answer && answer.key } });
        if (!live()) return;
      } while (status && status.status === 'waiting');
      const word = status && status.status;
      if (word === 'reply') {
        const ms = Number(status.ms) || 0;
        times.push(ms);
        pingWrite((repeat ? t('ping.repeated', 'Ramka wróciła przez ścieżkę') : t('ping.reply', 'Odpowiedź od ') + call) + ' · RTT ' + ms + ' ms');
      } else if (word === 'lost') {
        pingWrite(t('ping.lost', 'Test utracony'));
        return;
      } else if (word === 'empty') {
        pingWrite(t('ping.empty', 'Pusta odpowiedź'));
      } else {
        pingWrite(t('ping.timeout', 'Brak odpowiedzi w ciągu 15 s'));
      }
    }
    pingWrite((repeat ? t('ping.returns', 'Powroty: ') : t('ping.matches', 'Odpowiedzi: ')) + times.length + '/' + count);
    if (times.length) {
      const mean = Math.round(times.reduce((a, b) => a + b, 0) / times.length);
      pingWrite(t('ping.stats', 'RTT min / śr. / maks.: ') + Math.min(...times) + ' / ' + mean + ' / ' + Math.max(...times) + ' ms');
    }
  } catch (error) {
    if (live()) pingWrite(pingErrorText(error && error.message));
  } finally {
    if (live()) setPingRunning(false);
  }
}

// ---- monitor export and broadcast ----

async function exportMonitor() {
  await guard(async () => {
    const text = await request('monitor/export');
    const content = typeof text === 'string' ? text : JSON.stringify(text);
    const name = 'station-monitor.txt';
    if (typeof window.showSaveFilePicker === 'function') {
      let handle;
      try {
        handle = await window.showSaveFilePicker({
          suggestedName: name,
          types: [{ description: t('monitor.fileType', 'Dziennik monitora'), accept: { 'text/plain': ['.txt'] } }],
        });
      } catch (error) {
        if (error && error.name === 'AbortError') return;
        throw error;
      }
      const writable = await handle.createWritable();
      await writable.write(content);
      await writable.close();
    } else {
      const url = URL.createObjectURL(new Blob([content], { type: 'text/plain;charset=utf-8' }));
      const link = el('a', { attrs: { href: url, download: name }, hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    }
    toast(t('monitor.saved', 'Zapisano dziennik monitora'));
  });
}

let broadcastChoice = '';
let broadcastSending = false;

// With no interface online there is nothing to send on: the button waits,
// and the line below says why.
function refreshBroadcastChoice() {
  const count = fillInterfaceSelect($('broadcast-interface'), { want: broadcastChoice });
  $('broadcast-send').disabled = broadcastSending || count === 0;
  const status = $('broadcast-status');
  status.hidden = count > 0;
  setText(status, count > 0 ? '' : t('monitor.offline', 'Interfejs TNC jest niedostępny.'));
}

function broadcastPanel() {
  const field = (key, fallback, control, wide) => el('label', { className: 'field' + (wide ? ' broadcast-text' : '') }, [
    el('span', { text: t(key, fallback), dataset: { xrnText: key } }), control,
  ]);
  const select = el('select', { attrs: { id: 'broadcast-interface' }, dataset: { xrnDynamic: '' } });
  const destination = el('input', { className: 'mono upper', attrs: { type: 'text', id: 'broadcast-destination', maxlength: '9', autocomplete: 'off', value: 'CQ' } });
  const via = el('input', { className: 'mono upper', attrs: { type: 'text', id: 'broadcast-via', maxlength: '80', autocomplete: 'off', placeholder: 'WIDE1-1' } });
  const text = el('input', { attrs: { type: 'text', id: 'broadcast-text', maxlength: '256', autocomplete: 'off' } });
  const send = el('button', { className: 'button primary', attrs: { type: 'submit', id: 'broadcast-send' } }, [icon('send'), el('span', { text: 'Nadaj' })]);
  send.disabled = true;
  const status = el('p', { className: 'hint broadcast-status', attrs: { id: 'broadcast-status' }, dataset: { xrnDynamic: '' }, hidden: true });
  const form = el('form', { className: 'broadcast-form', attrs: { id: 'broadcast-form' } }, [
    field('ping.interface', 'Interfejs', select),
    field('monitor.destination', 'Adresat', destination),
    field('monitor.via', 'Ścieżka digipeaterów', via),
    field('monitor.text', 'Treść wiadomości', text, true),
    send,
    status,
  ]);
  select.addEventListener('change', () => { broadcastChoice = select.value; });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (send.disabled) return;
    guard(async () => {
      broadcastSending = true;
      send.disabled = true;
      try {
        const message = text.value;
        await request('broadcast', {
          body: { interface: select.value, destination: destination.value.trim(), via: via.value.trim(), text: message },
        });
        if (text.value === message) text.value = '';
        toast(t('monitor.accepted', 'Ramka UI dodana do kolejki'));
      } finally {
        broadcastSending = false;
        refreshBroadcastChoice();
      }
    });
  });
  return panel('broadcast-panel', 'broadcast', 'Nadaj ramkę UI', 'UI', null, [form]);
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

  clear.addEventListener('click', () => guard(() => request('clear', { body: { session: state.selected } })));
  disconnect.addEventListener('click', () => guard(() => request('disconnect', { body: { session: state.selected } })));
  $('session-tabs').addEventListener('click', (event) => {
    const tab = event.target.closest('[data-session]');
    if (tab) selectTab(Number(tab.dataset.session));
  });
  $('message').addEventListener('input', () => { state.drafts[state.selected] = $('message').value; });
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

  $('ping-form').addEventListener('submit', (event) => {
    event.preventDefault();
    runPing();
  });
  $('ping-stop').addEventListener('click', () => stopPing(true));
  $('ping-dialog').onClosed = () => stopPing(false);

  const monitorPanel = $('monitor-panel');
  monitorPanel.before(broadcastPanel());

  viewHooks.terminal = {
    openConnect: openConnectDialog,
    openPing: openPingDialog,
    leave() {
      focusTab = null;
      state.drafts[state.selected] = $('message').value;
    },
  };
  viewHooks.monitor = { exportLog: exportMonitor };

  renderers.push(renderTerminal);
  renderers.push(() => {
    drawRegion('interfaceChoices', interfaceList().map((i) => [i.id, i.name, i.online === true]), () => {
      refreshBroadcastChoice();
      if ($('connect-dialog').open) refreshConnectChoice($('connect-interface').value);
      if ($('ping-dialog').open && !pingRunning) refreshPingInterfaces();
    });
  });
}

// ---- MHeard, statistics and diagnostics ----------------------------------------------------------------

// Seconds as the lists show an age: "42s", then whole minutes.
function ageText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return s < 60 ? s + 's' : Math.floor(s / 60) + ' min';
}

function heardKey(entry) {
  return [String(entry.call ?? ''), String(entry.interface ?? ''), String(entry.port ?? '')].join('|');
}

function heardEntries(snapshot) {
  return list(snapshot && snapshot.heard).filter((h) => h && typeof h === 'object');
}

// What a heard entry shows of its interface: the name while it is online.
function heardInterface(entry) {
  const iface = interfaceById(entry.interface);
  const online = Boolean(iface && iface.online === true);
  return { online, id: iface ? iface.id : null, name: online ? String(iface.name ?? '') : tr('TNC niedostępny', 'TNC unavailable') };
}

function renderRecent(snapshot) {
  const entries = heardEntries(snapshot).slice(0, 4).map((entry) => {
    const hops = usedHops(entry.via);
    return { key: heardKey(entry), call: String(entry.call ?? ''), hop: hops.length ? hops[hops.length - 1] : '', age: ageText(entry.age), ...heardInterface(entry) };
  });
  drawRegion('recent', entries, (rows) => {
    const box = $('recent-heard');
    if (!rows.length) {
      box.replaceChildren(emptyState(tr('Oczekiwanie na pierwsze ramki', 'Waiting for the first frames')));
      return;
    }
    box.replaceChildren(...rows.map((row) => el('div', { className: 'recent-item', dataset: { heardKey: row.key } }, [
      el('div', { className: 'recent-main' }, [
        el('span', {
          className: 'recent-call mono' + (row.online ? ' connectable' : ''),
          text: row.call,
          attrs: row.online ? { title: tr('Dwuklik: połącz', 'Double-click to connect') } : {},
        }),
        row.hop ? el('span', { className: 'recent-via mono', text: ' via ' + row.hop }) : null,
      ]),
      el('span', { className: 'recent-iface' + (row.online ? '' : ' error'), text: row.name }),
      el('span', { className: 'recent-age mono', text: row.age + ' ' + t('session.ago', 'temu') }),
    ])));
  });
}

// Detail rows open in the MHeard table, by entry key, while the view is shown.
const heardOpen = new Set();

function renderHeardTable(snapshot) {
  const entries = heardEntries(snapshot);
  const keys = new Set(entries.map(heardKey));
  for (const key of [...heardOpen]) if (!keys.has(key)) heardOpen.delete(key);
  const rows = entries.map((entry) => ({
    key: heardKey(entry),
    call: String(entry.call ?? ''),
    frames: Number(entry.frames) || 0,
    age: ageText(entry.age),
    destination: String(entry.destination ?? ''),
    route: routeTo(entry),
    port: String(entry.port ?? ''),
    utc: String(entry.utc ?? ''),
    lastFrame: typeof entry.last_frame === 'string' ? entry.last_frame : '',
    open: heardOpen.has(heardKey(entry)),
    ...heardInterface(entry),
  }));
  drawRegion('heardRows', rows, (items) => {
    const body = $('heard-rows');
    if (!items.length) {
      body.replaceChildren(tableMessage(7, tr('Nie usłyszano jeszcze żadnej stacji.', 'No stations heard yet.')));
      return;
    }
    const out = [];
    for (const item of items) {
      const connect = el('button', {
        className: 'button small heard-connect',
        attrs: { type: 'button' },
        dataset: { heardConnect: item.key },
        text: tr('Połącz ↗', 'Connect ↗'),
      });
      if (!item.online) {
        connect.disabled = true;
        connect.title = tr('TNC niedostępny', 'TNC unavailable');
      }
      out.push(el('tr', { className: 'heard-row' + (item.open ? ' open' : ''), dataset: { heardKey: item.key } }, [
        el('td', {}, [el('button', {
          className: 'heard-toggle mono',
          attrs: { type: 'button', 'aria-expanded': item.open ? 'true' : 'false' },
        }, [el('span', { className: 'heard-caret', text: item.open ? '▾' : '▸', attrs: { 'aria-hidden': 'true' } }), el('span', { text: item.call })])]),
        el('td', { className: item.online ? '' : 'error-text-cell', text: item.name }),
        el('td', { className: 'num mono', text: String(item.frames) }),
        el('td', { className: 'mono', text: item.age }),
        el('td', { className: 'mono', text: item.destination }),
        el('td', { className: 'mono', text: item.route.length ? item.route.join(' → ') : tr('Bezpośrednio', 'Direct') }),
        el('td', { className: 'action' }, [connect]),
      ]));
      if (item.open) {
        out.push(el('tr', { className: 'heard-detail' }, [el('td', { attrs: { colspan: '7' } }, [
          el('div', { className: 'heard-detail-head' }, [
            el('strong', { text: tr('Ostatnia odebrana ramka', 'Last received frame') }),
            el('span', { text: ' · ' + (item.utc || '—') + ' UTC · ' + item.name + ' / port ' + item.port }),
          ]),
          item.lastFrame
            ? el('pre', { className: 'heard-frame mono', text: item.lastFrame })
            : el('p', { className: 'heard-frame-missing', text: tr('Podgląd niedostępny po restarcie — oczekiwanie na kolejną ramkę.', 'Preview unavailable after restart — waiting for the next frame.') }),
        ])]));
      }
    }
    body.replaceChildren(...out);
  });
}

function findHeard(key) {
  return heardEntries(state.snapshot).find((entry) => heardKey(entry) === key) || null;
}

// ---- statistics ----

let statsAnswer = null;

function dayText(date) {
  const text = String(date ?? '');
  if (!/^\d+$/.test(text)) return text;
  const day = new Date(Number(text) * 86400000);
  return Number.isNaN(day.getTime()) ? text : day.toISOString().slice(0, 10);
}

function fillStatsTable(id, columns, rows) {
  const table = $(id);
  if (!table || !table.tBodies[0]) return;
  table.tBodies[0].replaceChildren(...(rows.length
    ? rows.map((cells) => el('tr', {}, cells.map((cell, i) => el('td', { className: i ? 'num mono' : 'mono', text: String(cell) }))))
    : [tableMessage(columns, tr('Brak danych', 'No data'))]));
}

function drawStats() {
  if (!statsAnswer || !$('view-stats')) return;
  const count = (value) => Number(value) || 0;
  const days = list(statsAnswer.days).filter((d) => d && typeof d === 'object').slice().reverse();
  fillStatsTable('stats-days-table', 5, days.map((d) => [dayText(d.date), count(d.rx), count(d.tx), count(d.stations), count(d.sessions)]));
  const stations = list(statsAnswer.stations).filter((s) => s && typeof s === 'object')
    .map((s) => [String(s.call ?? ''), count(s.frames)])
    .sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .slice(0, 20);
  fillStatsTable('stats-stations-table', 2, stations);
  const interfaces = list(statsAnswer.interfaces).filter((i) => i && typeof i === 'object')
    .map((i) => [String(i.name ?? ''), count(i.rx), count(i.tx)]);
  fillStatsTable('stats-interfaces-table', 3, interfaces);
}

// ---- diagnostics ----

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

function setupHeardViews() {
  $('recent-heard').addEventListener('dblclick', (event) => {
    const call = event.target.closest('.recent-call.connectable');
    const item = call && call.closest('[data-heard-key]');
    const entry = item && findHeard(item.dataset.heardKey);
    if (entry) connectFromHeard(entry, entry.interface);
  });
  $('heard-rows').addEventListener('click', (event) => {
    const connect = event.target.closest('[data-heard-connect]');
    if (connect) {
      const entry = findHeard(connect.dataset.heardConnect);
      if (entry && !connect.disabled) connectFromHeard(entry, entry.interface);
      return;
    }
    const row = event.target.closest('tr.heard-row');
    if (!row) return;
    const key = row.dataset.heardKey;
    if (heardOpen.has(key)) heardOpen.delete(key);
    else heardOpen.add(key);
    if (state.snapshot) render();
  });
  viewHooks.heard = {
    leave() {
      heardOpen.clear();
    },
  };
  viewHooks.stats = {
    update(answer) {
      statsAnswer = answer;
      drawStats();
    },
  };
  viewHooks.diagnostics = { enter: loadDiagnostics };

  renderers.push(renderRecent, renderHeardTable);
  languageHooks.push(() => {
    drawStats();
    drawDiagnostics();
  });
}

// ---- shared pieces of the mail, files, settings and interface views ------------------------------------

// Texts the script builds in both languages: the element keeps both forms and
// every language change puts the right one back (`applyBilingual`).
function bi(node, pl, en) {
  node.dataset.trPl = pl;
  node.dataset.trEn = en;
  setText(node, tr(pl, en));
  return node;
}

function biAttr(node, attr, pl, en) {
  node.dataset.trAttr = attr;
  node.dataset.trAttrPl = pl;
  node.dataset.trAttrEn = en;
  node.setAttribute(attr, tr(pl, en));
  return node;
}

function biSpan(pl, en, className) {
  return bi(el('span', className ? { className } : {}), pl, en);
}

function applyBilingual() {
  for (const node of document.querySelectorAll('[data-tr-pl]')) setText(node, tr(node.dataset.trPl, node.dataset.trEn));
  for (const node of document.querySelectorAll('[data-tr-attr]')) {
    node.setAttribute(node.dataset.trAttr, tr(node.dataset.trAttrPl, node.dataset.trAttrEn));
  }
}

// A span whose text is a catalog entry (applyLanguage keeps it current).
function catalogSpan(key, fallback, className) {
  return el('span', { className, text: t(key, fallback), dataset: { xrnText: key } });
}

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

// A yes-or-no question in a dialog of the page; closing it means no.
let confirmDialog = null;
function askConfirm(text, okPl, okEn) {
  if (!confirmDialog) {
    confirmDialog = makeDialog('confirm-dialog', { title: '', dynamic: true });
    confirmDialog.text = el('p', { className: 'dialog-lead', attrs: { id: 'confirm-text' } });
    confirmDialog.body.append(confirmDialog.text);
    confirmDialog.cancel = el('button', { className: 'button', attrs: { type: 'button', id: 'confirm-cancel' } });
    confirmDialog.ok = el('button', { className: 'button primary', attrs: { type: 'button', id: 'confirm-ok' } });
    confirmDialog.foot.append(confirmDialog.cancel, confirmDialog.ok);
  }
  const box = confirmDialog;
  setText(box.dialog.querySelector('h2'), tr('Potwierdzenie', 'Please confirm'));
  setText(box.text, text);
  setText(box.cancel, tr('Anuluj', 'Cancel'));
  setText(box.ok, tr(okPl, okEn));
  return new Promise((resolve) => {
    let answered = false;
    const finish = (value) => {
      if (answered) return;
      answered = true;
      box.ok.onclick = null;
      box.cancel.onclick = null;
      box.dialog.onClosed = null;
      closeDialog(box.dialog);
      resolve(value);
    };
    box.ok.onclick = () => finish(true);
    box.cancel.onclick = () => finish(false);
    box.dialog.onClosed = () => finish(false);
    openDialog(box.dialog);
    box.cancel.focus();
  });
}

// ---- mail ---------------------------------------------------------------------------------------------------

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

// ---- files and YAPP -----------------------------------------------------------------------------------------

const YAPP_SEND_LIMIT = 16 * 1024 * 1024;
const PREVIEW_TEXT_LIMIT = 512 * 1024;
const TEXT_EXTENSIONS = new Set(['txt', 'csv', 'json', 'log', 'md', 'yapp', 'xml', 'ini', 'conf']);
const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp']);

function fileKind(name) {
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (TEXT_EXTENSIONS.has(extension)) return 'TXT';
  if (IMAGE_EXTENSIONS.has(extension)) return 'IMG';
  return 'FILE';
}

function anyTransferRunning(snapshot = state.snapshot) {
  return list(snapshot && snapshot.sessions).some((s) => s && s.transfer && typeof s.transfer === 'object');
}

let uploadPending = false;

function renderUpload(snapshot) {
  const selected = sessionsOf(snapshot)[state.selected] || {};
  const allowed = selected.state === 'Connected' && !selected.transfer && snapshot.yappEnabled === true && !uploadPending;
  $('send-file').disabled = !allowed;
}

function renderTransfer(snapshot) {
  const selected = sessionsOf(snapshot)[state.selected] || {};
  const raw = selected.transfer && typeof selected.transfer === 'object' ? selected.transfer : null;
  const transfer = raw ? {
    name: String(raw.name ?? ''), sending: raw.sending === true, confirm: raw.confirm === true,
    done: Math.max(0, Number(raw.done) || 0), size: Math.max(0, Number(raw.size) || 0),
  } : null;
  drawRegion('transfer', [state.selected, transfer], ([, item]) => {
    const bar = $('transfer-bar');
    bar.hidden = !item;
    if (!item) {
      bar.replaceChildren();
      return;
    }
    if (item.confirm) {
      // The station asks before the file's header has come in: the name and
      // size are shown only once they are known.
      bar.replaceChildren(...[
        el('span', { className: 'transfer-text', text: t('files.confirm', 'Przychodzący plik — przyjąć go?') }),
        item.name ? el('span', { className: 'transfer-name mono', text: item.name }) : null,
        item.size ? el('span', { className: 'transfer-count mono', text: (item.name ? ' · ' : '') + formatNumber(item.size) + ' B' }) : null,
        el('span', { className: 'spacer' }),
        el('button', { className: 'button small primary', attrs: { type: 'button', id: 'yapp-accept' }, text: t('files.accept', 'Przyjmij') }),
        el('button', { className: 'button small', attrs: { type: 'button', id: 'yapp-reject' }, text: t('files.reject', 'Odrzuć') }),
      ].filter(Boolean));
      return;
    }
    const progress = el('progress', { className: 'transfer-progress', attrs: { max: String(Math.max(1, item.size)), value: String(Math.min(item.done, Math.max(1, item.size))) } });
    bar.replaceChildren(
      el('span', { className: 'transfer-arrow', text: item.sending ? '↑' : '↓', attrs: { 'aria-hidden': 'true' } }),
      el('span', { className: 'transfer-name mono', text: item.name || 'YAPP' }),
      el('span', { className: 'transfer-count mono', text: ' · ' + item.done + ' / ' + item.size + ' B' }),
      progress,
      el('button', { className: 'button small', attrs: { type: 'button', id: 'yapp-cancel' }, text: t('files.cancel', 'Przerwij transfer') }),
    );
  });
}

async function sendYappFile(file) {
  if (!file) return;
  const picker = $('yapp-file');
  if (file.size > YAPP_SEND_LIMIT) {
    picker.value = '';
    showError(t('files.limit', 'Plik jest większy niż 16 MiB.'));
    return;
  }
  const session = state.selected;
  uploadPending = true;
  $('send-file').disabled = true;
  await guard(async () => {
    try {
      await request('yapp/send', { query: { session, name: file.name }, raw: file });
      toast(t('files.started', 'Rozpoczęto transfer YAPP'));
    } finally {
      picker.value = '';
      uploadPending = false;
      if (state.snapshot) renderUpload(state.snapshot);
    }
  });
}

// The received files: the last answer of the files command, and a ticket that
// drops answers overtaken by a newer request.
let filesAnswer = null;
let filesRun = 0;
let filesShown = [];
let previewRun = 0;

function normaliseFiles(answer) {
  const rows = Array.isArray(answer) ? answer : list(answer && answer.files);
  const files = rows.filter((f) => f && typeof f === 'object').map((f) => ({
    name: String(f.name ?? ''), size: Math.max(0, Number(f.size) || 0), modified: Number(f.modified) || 0,
  }));
  const used = files.reduce((sum, f) => sum + f.size, 0);
  if (Array.isArray(answer)) return { files, count: files.length, usedBytes: used, maxFiles: null };
  return {
    files,
    count: Number.isFinite(Number(answer && answer.count)) ? Number(answer.count) : files.length,
    usedBytes: Number.isFinite(Number(answer && answer.usedBytes)) ? Number(answer.usedBytes) : used,
    maxFiles: Number.isFinite(Number(answer && answer.maxFiles)) ? Number(answer.maxFiles) : null,
  };
}

async function loadFiles() {
  const run = ++filesRun;
  try {
    const answer = await request('files');
    if (run !== filesRun) return;
    filesAnswer = normaliseFiles(answer);
    drawFiles();
  } catch (error) {
    if (run !== filesRun) return;
    showError(error.message);
  }
}

function fileLayout() {
  return storage.get('localStorage', 'yapp-view') === 'grid' ? 'grid' : 'list';
}

function drawFiles() {
  const layout = fileLayout();
  for (const button of document.querySelectorAll('[data-file-layout]')) {
    button.setAttribute('aria-pressed', button.dataset.fileLayout === layout ? 'true' : 'false');
  }
  const box = $('file-list');
  box.classList.toggle('layout-grid', layout === 'grid');
  box.classList.toggle('layout-list', layout === 'list');
  if (!filesAnswer) {
    setText($('file-summary'), '');
    box.replaceChildren(emptyState(tr('Wczytywanie…', 'Loading…')));
    return;
  }
  const { files, count, usedBytes, maxFiles } = filesAnswer;
  setText($('file-summary'), tr('Pliki', 'Files') + ' ' + formatNumber(count) + ' / ' + (maxFiles === null ? '—' : formatNumber(maxFiles))
    + ' · ' + tr('zajęte miejsce', 'space used') + ' ' + formatNumber(usedBytes) + ' B');
  const search = $('file-search').value.trim().toLowerCase();
  const order = $('file-sort').value;
  const shown = files.filter((f) => !search || f.name.toLowerCase().includes(search));
  if (order === 'newest') shown.sort((a, b) => b.modified - a.modified);
  else if (order === 'largest') shown.sort((a, b) => b.size - a.size);
  else shown.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  filesShown = shown;
  if (!shown.length) {
    box.replaceChildren(emptyState(t('files.empty', 'Nie odebrano jeszcze żadnych plików.')));
    return;
  }
  const busy = anyTransferRunning();
  const items = shown.map((file, index) => {
    const kind = fileKind(file.name);
    const remove = el('button', { className: 'button small ghost danger file-delete', attrs: { type: 'button' }, dataset: { fileAction: 'delete', fileIndex: String(index) }, text: t('files.delete', 'Usuń') });
    remove.disabled = busy;
    return el('div', { className: 'file-item', attrs: { role: 'row' } }, [
      el('span', { className: 'file-kind kind-' + kind.toLowerCase(), text: kind }),
      el('span', { className: 'file-name mono', text: file.name, attrs: { title: file.name } }),
      el('span', { className: 'file-size mono', text: formatNumber(file.size) + ' B' }),
      el('span', { className: 'file-date mono', text: localDateTime(file.modified) }),
      el('span', { className: 'file-actions' }, [
        el('button', { className: 'button small', attrs: { type: 'button' }, dataset: { fileAction: 'preview', fileIndex: String(index) }, text: t('files.preview', 'Podgląd') }),
        el('button', { className: 'button small', attrs: { type: 'button' }, dataset: { fileAction: 'download', fileIndex: String(index) } }, [icon('download'), el('span', { text: t('files.download', 'Pobierz') })]),
        remove,
      ]),
    ]);
  });
  const head = layout === 'list' ? el('div', { className: 'file-item file-head', attrs: { role: 'row' } },
    [['Typ', 'Type', ''], ['Nazwa', 'Name', ''], ['Rozmiar', 'Size', 'file-size'], ['Odebrano', 'Received', 'file-date'], ['Akcje', 'Actions', 'file-actions']]
      .map(([pl, en, cls]) => el('span', { className: cls, text: tr(pl, en) }))) : null;
  box.replaceChildren(...(head ? [head] : []), ...items);
}

// A received file as a Blob, through GET /api/file with the page's headers.
async function fetchFile(name) {
  const headers = { 'X-Station-Request': '1' };
  if (state.token) headers.Authorization = 'Bearer ' + state.token;
  const response = await fetch('/api/file?' + formBody({ name }), { method: 'GET', headers, credentials: 'same-origin' });
  if (response.status === 401) openLoginDialog();
  if (!response.ok) throw failure(await readFailureText(response), response.status);
  return response.blob();
}

async function previewFile(file) {
  const run = ++previewRun;
  const dialog = $('yapp-preview-dialog');
  const body = dialog.querySelector('.dialog-body');
  setText(dialog.querySelector('h2'), t('files.preview', 'Podgląd') + ': ' + file.name);
  const sizeLines = () => el('ul', { className: 'preview-lines mono' }, [
    el('li', { text: t('files.file', 'Plik') + ': ' + file.name }),
    el('li', { text: t('files.size', 'Rozmiar') + ': ' + formatNumber(file.size) + ' B' }),
  ]);
  const kind = fileKind(file.name);
  openDialog(dialog);
  if (kind !== 'TXT' || file.size > PREVIEW_TEXT_LIMIT) {
    // Nothing to show inline, so the file is not fetched at all.
    body.replaceChildren(el('p', { className: 'hint preview-note', text: kind === 'IMG' ? t('files.image', 'Obrazów nie można tu podejrzeć.') : t('files.previewLimit', 'Brak podglądu.') }), sizeLines());
    return;
  }
  body.replaceChildren(el('p', { className: 'hint preview-note', text: t('files.loading', 'Wczytywanie pliku…') }));
  try {
    const blob = await fetchFile(file.name);
    if (run !== previewRun || !dialog.open) return;
    if (blob.size > PREVIEW_TEXT_LIMIT) {
      body.replaceChildren(el('p', { className: 'hint preview-note', text: t('files.previewLimit', 'Brak podglądu.') }), sizeLines());
      return;
    }
    const text = new TextDecoder('utf-8').decode(await blob.arrayBuffer());
    if (run !== previewRun) return;
    body.replaceChildren(el('p', { className: 'hint preview-note', text: t('files.text', 'Podgląd tekstu') }), el('pre', { className: 'preview-text mono', text }));
  } catch {
    if (run !== previewRun) return;
    body.replaceChildren(el('p', { className: 'dialog-error preview-error', text: t('files.readError', 'Nie udało się odczytać pliku.') }), sizeLines());
  }
}

async function downloadFile(file) {
  try {
    downloadBlob(file.name, await fetchFile(file.name));
  } catch {
    showError(t('files.downloadError', 'Nie udało się pobrać pliku.'));
  }
}

async function deleteFile(file) {
  if (anyTransferRunning()) {
    showError(t('files.busy', 'Podczas transferu nie można usuwać plików.'));
    return;
  }
  await guard(() => request('files/delete', { body: { name: file.name } }));
  await loadFiles();
}

function setupFilesView() {
  // The composer's upload button and its hidden file picker.
  const picker = el('input', { attrs: { type: 'file', id: 'yapp-file', tabindex: '-1', 'aria-hidden': 'true' }, hidden: true });
  const upload = el('button', { className: 'button', attrs: { type: 'button', id: 'send-file', title: 'Wyślij plik', 'aria-label': 'Wyślij plik' } }, [icon('upload')]);
  upload.disabled = true;
  $('send-message').before(upload);
  $('composer').append(picker);
  upload.addEventListener('click', () => { if (!upload.disabled) picker.click(); });
  picker.addEventListener('change', () => sendYappFile(picker.files && picker.files[0]));

  $('transfer-bar').addEventListener('click', (event) => {
    const session = state.selected;
    if (event.target.closest('#yapp-accept')) guard(() => request('yapp/accept', { body: { session, accept: 'true' } }));
    else if (event.target.closest('#yapp-reject')) guard(() => request('yapp/accept', { body: { session, accept: 'false' } }));
    else if (event.target.closest('#yapp-cancel')) guard(() => request('yapp/cancel', { body: { session } }));
  });

  // The files view's toolbar: search, sort order and layout.
  const search = el('input', { attrs: { type: 'search', id: 'file-search', autocomplete: 'off', placeholder: 'Szukaj pliku', 'aria-label': 'Szukaj pliku' } });
  const sort = biAttr(el('select', { attrs: { id: 'file-sort' } }, [
    el('option', { attrs: { value: 'name' }, text: 'Nazwa' }),
    el('option', { attrs: { value: 'newest' }, text: 'Najnowsze' }),
    el('option', { attrs: { value: 'largest' }, text: 'Największe' }),
  ]), 'aria-label', 'Kolejność', 'Sort order');
  const layouts = el('div', { className: 'segmented', attrs: { role: 'group' } }, [
    el('button', { className: 'segment', attrs: { type: 'button', 'aria-pressed': 'true' }, dataset: { fileLayout: 'list' }, text: 'Lista' }),
    el('button', { className: 'segment', attrs: { type: 'button', 'aria-pressed': 'false' }, dataset: { fileLayout: 'grid' }, text: 'Kafelki' }),
  ]);
  $('file-summary').before(el('div', { className: 'file-toolbar' }, [search, sort, layouts]));
  search.addEventListener('input', () => { drawFiles(); loadFiles(); });
  sort.addEventListener('change', () => { drawFiles(); loadFiles(); });
  layouts.addEventListener('click', (event) => {
    const button = event.target.closest('[data-file-layout]');
    if (!button) return;
    storage.set('localStorage', 'yapp-view', button.dataset.fileLayout);
    drawFiles();
  });
  $('files-refresh').addEventListener('click', loadFiles);
  $('file-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-file-action]');
    const file = button && filesShown[Number(button.dataset.fileIndex)];
    if (!file) return;
    if (button.dataset.fileAction === 'preview') previewFile(file);
    else if (button.dataset.fileAction === 'download') downloadFile(file);
    else deleteFile(file);
  });
  $('yapp-preview-dialog').onClosed = () => { previewRun += 1; };

  viewHooks.files = { enter: loadFiles };
  renderers.push(renderUpload, renderTransfer);
  renderers.push((snapshot) => {
    drawRegion('filesBusy', anyTransferRunning(snapshot), (busy) => {
      for (const button of document.querySelectorAll('#file-list .file-delete')) button.disabled = busy;
    });
  });
  languageHooks.push(() => { if (filesAnswer) drawFiles(); });
}

// ---- TNC interfaces: status table, BLE profiles, interface cards and hardware discovery ----------------------

const BAUD_RATES = ['1200', '2400', '4800', '9600', '19200', '38400', '57600', '115200'];
const FERRITE_SERVICE = '0000ffe0-0000-1000-8000-00805f9b34fb';
const FERRITE_CHAR = '0000ffe1-0000-1000-8000-00805f9b34fb';
const NORDIC_SERVICE = '6e400001-b5a3-f393-e0a9-e50e24dcca9e';
const NORDIC_RX = '6e400003-b5a3-f393-e0a9-e50e24dcca9e';
const NORDIC_TX = '6e400002-b5a3-f393-e0a9-e50e24dcca9e';
const MAX_BLE_DEVICES = 512;
const MAX_KISS_ROUTES = 128;

const BLE_ERROR_KEYS = new Map([
  ['BLE startup timed out (35 s)', 'ble.error.timeout'],
  ['BLE startup: ', 'ble.error.startup'],
  ['helper stopped before GATT was ready', 'ble.error.stopped'],
  ['device not found', 'ble.error.notFound'],
  ['no Bluetooth adapter', 'ble.error.adapter'],
  ['GATT connect: ', 'ble.error.connect'],
  ['GATT discovery: ', 'ble.error.discovery'],
  ['GATT subscribe: ', 'ble.error.subscribe'],
  ['BLE device disconnected', 'ble.error.lost'],
  ['disconnected during subscription', 'ble.error.duringSubscription'],
  ['BLE notification channel closed', 'ble.error.closed'],
  ['BLE stream lost', 'ble.error.stream'],
  ['BLE receive queue full or closed', 'ble.error.queue'],
  ['disconnected', 'ble.error.disconnected'],
]);

// An error of the BLE bridge in the page's language: prefix, stage and
// detail are each replaced when the catalog knows them.
function bleErrorText(message) {
  let text = String(message ?? '').trim();
  if (!text.startsWith('BLE')) return text;
  if (text.startsWith('BLE startup: Error: ')) text = 'BLE startup: ' + text.slice('BLE startup: Error: '.length);
  let prefix = '';
  for (const candidate of ['BLE startup: ', 'BLE: ']) {
    if (text.startsWith(candidate)) {
      prefix = candidate;
      text = text.slice(candidate.length);
      break;
    }
  }
  if (prefix === 'BLE startup: ') {
    const quoted = /^"(.*)"$/s.exec(text);
    if (quoted) text = quoted[1];
  }
  let stage = '';
  for (const candidate of ['GATT connect: ', 'GATT discovery: ', 'GATT subscribe: ']) {
    if (text.startsWith(candidate)) {
      stage = candidate;
      text = text.slice(candidate.length);
      break;
    }
  }
  const piece = (part) => (BLE_ERROR_KEYS.has(part) ? t(BLE_ERROR_KEYS.get(part), part) : part);
  return piece(prefix) + piece(stage) + piece(text);
}

function hexOfText(text) {
  return Array.from(new TextEncoder().encode(text), (b) => b.toString(16).padStart(2, '0')).join('');
}

// The BLE profile inside a "gatt:" text, or null when the text is not one.
function parseProfile(text) {
  const match = /^gatt:((?:[0-9a-fA-F]{2}){1,4096})$/.exec(String(text ?? ''));
  if (!match) return null;
  const bytes = new Uint8Array(match[1].length / 2);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = parseInt(match[1].slice(i * 2, i * 2 + 2), 16);
  try {
    const profile = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    if (!profile || typeof profile !== 'object' || Array.isArray(profile)) return null;
    for (const key of ['device', 'service', 'rx', 'tx']) if (typeof profile[key] !== 'string' || !profile[key]) return null;
    return profile;
  } catch {
    return null;
  }
}

function profileText({ device, service, rx, tx, response, chunk, interval }) {
  return 'gatt:' + hexOfText(JSON.stringify({ device, service, rx, tx, response, pair: false, chunk, interval_ms: interval }));
}

function isAbsoluteProfilePath(text) {
  return /^(\/|[A-Za-z]:[\\/])/.test(text) && !text.includes(',');
}

// Receive characteristics (notify) paired with transmit characteristics of
// the same service; a characteristic listed twice in its service is ambiguous
// and left out.
function kissRoutes(entries) {
  const chars = list(entries).filter((c) => c && typeof c === 'object').map((c) => ({
    service: String(c.service ?? '').toLowerCase(), id: String(c.characteristic ?? '').toLowerCase(),
    notify: c.notify === true, write: c.write === true, fast: c.fast === true,
  })).filter((c) => c.service && c.id);
  const seen = new Map();
  for (const c of chars) seen.set(c.service + '|' + c.id, (seen.get(c.service + '|' + c.id) || 0) + 1);
  const unique = chars.filter((c) => seen.get(c.service + '|' + c.id) === 1);
  const routes = [];
  for (const rx of unique.filter((c) => c.notify)) {
    for (const tx of unique.filter((c) => c.service === rx.service && (c.fast || c.write))) {
      routes.push({ service: rx.service, rx: rx.id, tx: tx.id, fast: tx.fast, write: tx.write });
      if (routes.length >= MAX_KISS_ROUTES) return routes;
    }
  }
  return routes;
}

const isFerriteRoute = (r) => r.service === FERRITE_SERVICE && r.rx === FERRITE_CHAR && r.tx === FERRITE_CHAR && r.fast;
const isNordicRoute = (r) => r.service === NORDIC_SERVICE && r.rx === NORDIC_RX && r.tx === NORDIC_TX;

function routeLabel(route) {
  const name = isFerriteRoute(route) ? 'Ferrite · FFE0 / FFE1' : isNordicRoute(route) ? 'Nordic UART' : route.service;
  return name + ' · RX ' + route.rx + ' · TX ' + route.tx;
}

// ---- the TNC interfaces view ----

function interfaceAddress(iface) {
  const endpoint = String(iface.endpoint ?? '');
  const profile = parseProfile(endpoint.startsWith('ble:') ? endpoint.slice(4) : endpoint);
  let text = profile ? profile.device : endpoint;
  const port = Number(iface.proxyPort) || 0;
  if (port) text += ' · TNC Proxy :' + port + ' · ' + t('tnc.clients', 'Klienci:') + ' ' + (Number(iface.proxyClients) || 0);
  return text;
}

function renderInterfaceTable() {
  const rows = interfaceList().map((i) => ({
    id: i.id, name: String(i.name ?? ''), description: String(i.description ?? ''), address: interfaceAddress(i),
    enabled: i.enabled !== false, online: i.online === true,
    queued: Number(i.queuedFrames) || 0, written: Number(i.writtenFrames) || 0, invalid: Number(i.invalidFrames) || 0,
    error: String(i.error ?? ''),
  }));
  drawRegion('interfaceRows', rows, (items) => {
    const body = $('interfaces-rows');
    if (!items.length) {
      body.replaceChildren(tableMessage(9, tr('Brak skonfigurowanych interfejsów.', 'No interfaces configured.')));
      return;
    }
    // Each cell carries its column's name: narrow windows lay rows out as
    // cards, where the cells show it themselves.
    const labels = [tr('Nazwa', 'Name'), tr('Opis', 'Description'), tr('Adres / urządzenie', 'Address / device'), tr('Stan', 'Status'),
      t('tx.queued', 'W kolejce'), t('tx.written', 'Zapisane'), t('tx.invalid', 'Błędne'), tr('Błąd', 'Error'), t('tnc.reconnect', 'Połącz ponownie')];
    const cell = (column, props, children) => {
      const node = el('td', props, children);
      node.dataset.label = labels[column];
      return node;
    };
    body.replaceChildren(...items.map((item, index) => {
      const status = !item.enabled ? tr('WYŁĄCZONY', 'DISABLED') : item.online ? '● ONLINE' : '○ OFFLINE';
      const counter = (n) => (item.online ? String(n) : '—');
      const reconnect = el('button', { className: 'button small', attrs: { type: 'button' }, dataset: { reconnect: String(index) } }, [
        icon('refresh'), el('span', { text: t('tnc.reconnect', 'Połącz ponownie') }),
      ]);
      reconnect.disabled = !item.enabled;
      return el('tr', { className: 'iface-row' + (item.online ? ' online' : '') }, [
        cell(0, { className: 'mono strong iface-name', text: item.name }),
        cell(1, { className: 'iface-description', text: item.description }),
        cell(2, { className: 'mono iface-address', text: item.address }),
        cell(3, { className: 'iface-status mono ' + (!item.enabled ? 'off' : item.online ? 'on' : 'down'), text: status }),
        cell(4, { className: 'num mono', text: counter(item.queued) }),
        cell(5, { className: 'num mono', text: counter(item.written) }),
        cell(6, { className: 'num mono', text: counter(item.invalid) }),
        cell(7, { className: 'iface-error ' + (item.error ? 'error-text-cell' : 'muted'), text: item.error ? bleErrorText(item.error) : '—' }),
        cell(8, { className: 'action' }, [reconnect]),
      ]);
    }));
  });
}

function setupInterfacesView() {
  $('interfaces-rows').addEventListener('click', (event) => {
    const button = event.target.closest('[data-reconnect]');
    const iface = button && interfaceList()[Number(button.dataset.reconnect)];
    if (!iface || button.disabled) return;
    const name = String(iface.name ?? '');
    guard(async () => {
      await request('reconnect', { body: { interface: iface.id, name } });
      toast(t('tnc.reconnecting', 'Ponowne łączenie') + ' · ' + name);
    });
  });
  $('interfaces-retry').addEventListener('click', () => guard(async () => {
    await request('retry');
    toast(tr('Ponawianie łączenia wszystkich interfejsów', 'Retrying every interface'));
  }));
  renderers.push(renderInterfaceTable);
  // A scan left running by a page that goes away is stopped on the way out.
  window.addEventListener('pagehide', () => stopBleScan(activeScanCard, { keepalive: true }));
}

// ---- interface cards (Settings) ----

const ifCards = [];
let activeScanCard = null;

function helpMark(pl, en) {
  return biAttr(el('span', { className: 'help-mark', text: '?', attrs: { tabindex: '0' } }), 'title', pl, en);
}

// A label: a catalog text when the catalog has the key, else the script's pair.
function labelText(spec) {
  return spec.key ? catalogSpan(spec.key, spec.pl) : biSpan(spec.pl, spec.en);
}

function fieldBox(spec, control, className = '') {
  return el('label', { className: 'field ' + className }, [
    el('span', { className: 'field-label' }, [labelText(spec), spec.help ? helpMark(spec.help[0], spec.help[1]) : null]),
    control,
  ]);
}

function checkBox(spec, input, className = '') {
  return el('label', { className: 'check ' + className }, [input, labelText(spec), spec.help ? helpMark(spec.help[0], spec.help[1]) : null]);
}

function textInput(cls, attrs = {}) {
  return el('input', { className: cls, attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false', ...attrs } });
}

function checkInput(cls, attrs = {}) {
  return el('input', { className: cls, attrs: { type: 'checkbox', ...attrs } });
}

function cardIndex(card) {
  return ifCards.indexOf(card);
}

function cardAlive(card, ticket) {
  return card.ticket === ticket && ifCards.includes(card) && card.root.isConnected;
}

function setCardStatus(card, text, kind = '') {
  setText(card.status, text);
  card.status.className = 'if-status' + (kind ? ' ' + kind : '');
}

function setCardBusy(card, busy, text) {
  card.busy = busy;
  card.action.disabled = busy;
  if (card.transport === 'ble') card.device.disabled = busy;
  if (busy && text) setCardStatus(card, text, 'busy');
}

function cardEndpoint(card) {
  if (card.transport === 'tcp') return card.endpoints.tcp.trim();
  if (card.transport === 'serial') return card.endpoints.serial.trim();
  return card.blePath.value.trim() || card.ble.profile;
}

function renumberCards() {
  ifCards.forEach((card, i) => {
    setText(card.title, tr('Interfejs ', 'Interface ') + (i + 1));
    setText(card.summary, card.name.value.trim() || 'TNC' + (i + 1));
  });
  const add = $('if-add');
  if (add) add.classList.toggle('at-limit', ifCards.length >= 10);
}

function updateCardTexts(card) {
  const labels = { tcp: ['tnc.tcp', 'Adres TCP/IP (host:port)'], serial: ['tnc.serial', 'Port szeregowy'], ble: ['tnc.ble', 'Urządzenie Bluetooth LE'] };
  const [key, fallback] = labels[card.transport];
  for (const span of [card.endpointLabel, card.deviceLabel]) {
    span.dataset.xrnText = key;
    setText(span, t(key, fallback));
  }
  const actions = { tcp: ['tnc.test', 'Testuj'], serial: ['tnc.refresh', 'Odśwież'], ble: card.scan ? ['tnc.stopScan', 'Zatrzymaj skanowanie'] : ['tnc.scan', 'Skanuj'] };
  setText(card.action, t(...actions[card.transport]));
  card.action.classList.toggle('primary', card.transport === 'ble' && !card.scan);
  updateScanCounter(card);
  updateProfileLine(card);
}

function setCardExpanded(card, expanded, { scroll = false } = {}) {
  card.expanded = expanded;
  card.body.hidden = !expanded;
  card.root.classList.toggle('collapsed', !expanded);
  card.toggle.setAttribute('aria-expanded', expanded ? 'true' : 'false');
  bi(card.toggle, expanded ? 'Zwiń' : 'Rozwiń', expanded ? 'Collapse' : 'Expand');
  if (!expanded && card.scan) stopBleScan(card);
  if (expanded && card.transport === 'serial' && !card.serialPorts) refreshSerial(card);
  if (expanded && scroll) card.root.scrollIntoView({ block: 'center' });
}

function setTransport(card, transport) {
  if (card.transport === 'ble' && transport !== 'ble') stopBleScan(card);
  card.ticket += 1;
  setCardBusy(card, false);
  card.transport = transport;
  card.transportSelect.value = transport;
  card.endpointField.hidden = transport !== 'tcp';
  card.deviceField.hidden = transport === 'tcp';
  card.baudField.hidden = transport !== 'serial';
  card.bleBox.hidden = transport !== 'ble';
  card.count.hidden = transport !== 'ble';
  card.endpoint.value = card.endpoints.tcp;
  setCardStatus(card, '');
  if (transport === 'serial') {
    fillSerialSelect(card);
    if (card.expanded) refreshSerial(card);
  } else if (transport === 'ble') {
    fillBleSelect(card);
  }
  updateCardTexts(card);
}

// ---- TCP test ----

async function testTcp(card) {
  const ticket = ++card.ticket;
  const target = card.endpoints.tcp.trim();
  if (!/:\d{1,5}$/.test(target)) {
    setCardStatus(card, t('tnc.tcpFailed', 'Pod tym adresem nie odpowiada żaden TNC.'), 'bad');
    return;
  }
  setCardBusy(card, true, t('tnc.testing', 'Testowanie połączenia…'));
  try {
    await request('tcp/test', { body: { target } });
    if (cardAlive(card, ticket)) setCardStatus(card, t('tnc.tcpOk', 'Pod tym adresem odpowiada TNC.'), 'good');
  } catch {
    if (cardAlive(card, ticket)) setCardStatus(card, t('tnc.tcpFailed', 'Pod tym adresem nie odpowiada żaden TNC.'), 'bad');
  } finally {
    if (cardAlive(card, ticket)) setCardBusy(card, false);
  }
}

// ---- serial ports ----

function fillSerialSelect(card) {
  const current = card.endpoints.serial.trim();
  const ports = card.serialPorts || [];
  const options = [el('option', { attrs: { value: '' }, text: t('tnc.select', '— wybierz —') })];
  for (const port of ports) options.push(el('option', { attrs: { value: port }, text: port }));
  if (current && !ports.includes(current)) options.push(el('option', { attrs: { value: current }, text: current + ' · ' + t('tnc.offline', 'niedostępny') }));
  card.device.replaceChildren(...options);
  card.device.value = current;
}

async function refreshSerial(card) {
  const ticket = ++card.ticket;
  setCardBusy(card, true, t('tnc.searching', 'Wyszukiwanie…'));
  try {
    const answer = await request('serial/ports');
    if (!cardAlive(card, ticket)) return;
    card.serialPorts = list(answer).map((p) => String(p ?? '')).filter(Boolean);
    fillSerialSelect(card);
    setCardStatus(card, card.serialPorts.length ? t('tnc.choose', 'Wybierz port z listy.') : t('tnc.empty', 'Nie znaleziono portów szeregowych.'));
  } catch {
    if (cardAlive(card, ticket)) setCardStatus(card, t('tnc.serialFailed', 'Nie udało się odczytać listy portów szeregowych.'), 'bad');
  } finally {
    if (cardAlive(card, ticket)) setCardBusy(card, false);
  }
}

// ---- BLE scan and inspect ----

function fillBleSelect(card) {
  const chosen = card.ble.device || '';
  const options = [el('option', { attrs: { value: '' }, text: t('tnc.select', '— wybierz —') })];
  const known = new Set();
  for (const device of card.devices) {
    known.add(device.device);
    options.push(el('option', { attrs: { value: device.device }, text: (device.name || t('tnc.unnamed', 'Urządzenie bez nazwy')) + ' · ' + device.device }));
  }
  if (chosen && !known.has(chosen)) options.push(el('option', { attrs: { value: chosen }, text: chosen }));
  card.device.replaceChildren(...options);
  card.device.value = chosen;
}

function updateScanCounter(card) {
  setText(card.count, (card.scan ? t('tnc.scanning', 'Skanowanie') : t('tnc.stopped', 'Skanowanie zatrzymane'))
    + ' · ' + t('tnc.count', 'znalezione urządzenia:') + ' ' + card.devices.length);
  card.count.classList.toggle('live', Boolean(card.scan));
}

function updateProfileLine(card) {
  const profile = parseProfile(card.ble.profile);
  setText(card.profileLine, profile ? tr('Profil BLE: ', 'BLE profile: ') + profile.device + ' · ' + profile.service : '');
  card.profileLine.hidden = !profile;
}

function mergeDevices(card, answer) {
  for (const entry of list(answer)) {
    if (!entry || typeof entry !== 'object' || typeof entry.device !== 'string' || !entry.device) continue;
    const name = typeof entry.name === 'string' ? entry.name : '';
    const known = card.devices.find((d) => d.device === entry.device);
    if (known) {
      if (name) known.name = name;
    } else if (card.devices.length < MAX_BLE_DEVICES) {
      card.devices.push({ device: entry.device, name });
    }
  }
}

async function startBleScan(card) {
  if (activeScanCard && activeScanCard !== card) await stopBleScan(activeScanCard);
  if (card.scan) return;
  card.ticket += 1;
  const scan = { id: randomHex(16), timer: 0 };
  card.scan = scan;
  activeScanCard = card;
  card.devices = [];
  fillBleSelect(card);
  updateCardTexts(card);
  setCardStatus(card, t('tnc.searching', 'Wyszukiwanie…'), 'busy');
  scanStep(card, scan, 'start');
}

async function scanStep(card, scan, operation) {
  if (card.scan !== scan) return;
  try {
    const answer = await request('ble/scan', { body: { operation, target: scan.id } });
    if (card.scan !== scan) return;
    mergeDevices(card, answer);
    fillBleSelect(card);
    updateScanCounter(card);
    if (operation === 'start') setCardStatus(card, '');
    scan.timer = setTimeout(() => scanStep(card, scan, 'poll'), 1000);
  } catch (error) {
    if (card.scan !== scan) return;
    // The station ends a scan whose poll failed; only the page's side is left.
    endScan(card);
    setCardStatus(card, t('tnc.bleFailed', 'Błąd Bluetooth LE: ') + bleErrorText(error && error.message), 'bad');
  }
}

function endScan(card) {
  const scan = card.scan;
  if (!scan) return null;
  clearTimeout(scan.timer);
  card.scan = null;
  if (activeScanCard === card) activeScanCard = null;
  if (card.root.isConnected) updateCardTexts(card);
  return scan;
}

async function stopBleScan(card, { keepalive = false } = {}) {
  if (!card) return;
  const scan = endScan(card);
  if (!scan) return;
  if (keepalive) {
    const headers = { 'X-Station-Request': '1', 'Content-Type': 'application/x-www-form-urlencoded' };
    if (state.token) headers.Authorization = 'Bearer ' + state.token;
    fetch('/api/ble/scan', { method: 'POST', headers, body: formBody({ operation: 'stop', target: scan.id }), credentials: 'same-origin', keepalive: true }).catch(() => {});
    return;
  }
  await request('ble/scan', { body: { operation: 'stop', target: scan.id } }).catch(() => {});
}

function stopAnyBleScan() {
  if (activeScanCard) stopBleScan(activeScanCard);
}

async function inspectDevice(card, device) {
  await stopBleScan(card);
  const ticket = ++card.ticket;
  card.ble.device = device;
  card.routes = [];
  card.advanced.hidden = true;
  setCardBusy(card, true, t('tnc.reading', 'Odczytywanie usług GATT…'));
  try {
    const answer = await request('ble/inspect', { body: { target: device } });
    if (!cardAlive(card, ticket)) return;
    const routes = kissRoutes(answer);
    card.routes = routes;
    if (!routes.length) {
      card.ble.profile = '';
      updateProfileLine(card);
      setCardStatus(card, t('tnc.noGatt', 'Urządzenie nie udostępnia pasującej pary charakterystyk.'), 'bad');
      return;
    }
    card.blePath.value = '';
    let preselected = routes.findIndex(isFerriteRoute);
    if (preselected < 0) preselected = routes.findIndex(isNordicRoute);
    card.routeSelect.replaceChildren(
      el('option', { attrs: { value: '' }, text: t('tnc.select', '— wybierz —') }),
      ...routes.map((route, i) => el('option', { attrs: { value: String(i) }, text: routeLabel(route) })),
    );
    card.routeSelect.value = preselected >= 0 ? String(preselected) : '';
    card.advanced.hidden = false;
    card.advanced.open = preselected < 0;
    fillWriteModes(card);
    rebuildProfile(card);
  } catch (error) {
    if (!cardAlive(card, ticket)) return;
    card.ble.device = '';
    card.device.value = '';
    setCardStatus(card, t('tnc.bleFailed', 'Błąd Bluetooth LE: ') + bleErrorText(error && error.message), 'bad');
  } finally {
    if (cardAlive(card, ticket)) setCardBusy(card, false);
  }
}

function fillWriteModes(card) {
  const route = card.routes[Number(card.routeSelect.value)];
  const previous = card.writeSelect.value;
  const options = [];
  if (route && route.fast) options.push(el('option', { attrs: { value: 'fast' }, text: t('tnc.fast', 'Bez potwierdzenia (szybki)') }));
  if (route && route.write) options.push(el('option', { attrs: { value: 'ack' }, text: t('tnc.ack', 'Z potwierdzeniem') }));
  card.writeSelect.replaceChildren(...options);
  if (options.some((o) => o.value === previous)) card.writeSelect.value = previous;
}

// The profile text from the chosen route, write mode, chunk and interval; an
// incomplete choice leaves the endpoint empty.
function rebuildProfile(card) {
  const route = card.routeSelect.value === '' ? null : card.routes[Number(card.routeSelect.value)];
  const mode = card.writeSelect.value;
  const chunk = card.chunk.value.trim();
  const interval = card.interval.value.trim();
  const modeOk = route && ((mode === 'fast' && route.fast) || (mode === 'ack' && route.write));
  const chunkOk = /^\d+$/.test(chunk) && Number(chunk) >= 1 && Number(chunk) <= 512;
  const intervalOk = /^\d+$/.test(interval) && Number(interval) <= 1000;
  if (!card.ble.device || !modeOk || !chunkOk || !intervalOk) {
    card.ble.profile = '';
    setCardStatus(card, t('tnc.custom', 'Wybierz trasę i tryb zapisu, aby zbudować profil.'));
  } else {
    card.ble.profile = profileText({
      device: card.ble.device, service: route.service, rx: route.rx, tx: route.tx,
      response: mode === 'ack', chunk: Number(chunk), interval: Number(interval),
    });
    setCardStatus(card, isFerriteRoute(route) ? t('tnc.ferrite', 'Rozpoznano TNC Ferrite. Profil gotowy.') : t('tnc.ready', 'Profil gotowy.'), 'good');
  }
  updateProfileLine(card);
  settingsChanged();
}

// ---- building, reading and checking a card ----

const emptyInterfaceRow = (position) => ({
  name: '', description: '', endpoint: '', transport: 'tcp', baud: 9600, port: 0, priority: position, enabled: true,
  proxyPort: 0, proxyLan: '', beaconEnabled: true, beaconPath: '',
});

function makeInterfaceCard(row) {
  const position = ifCards.length;
  const card = {
    ticket: 0, busy: false, scan: null, devices: [], routes: [], serialPorts: null, expanded: false,
    endpoints: { tcp: '', serial: '', ble: '' }, ble: { device: '', profile: '' },
  };
  card.name = textInput('if-name mono', { maxlength: '16', placeholder: 'np. VHF' });
  card.description = textInput('if-description', { maxlength: '60' });
  card.transportSelect = el('select', { className: 'if-transport' }, [
    el('option', { attrs: { value: 'tcp' }, text: 'TCP/IP' }),
    bi(el('option', { attrs: { value: 'serial' } }), 'Szeregowy', 'Serial'),
    el('option', { attrs: { value: 'ble' }, text: 'KISS BLE' }),
  ]);
  card.endpoint = textInput('if-endpoint mono', { placeholder: '127.0.0.1:8001' });
  card.device = el('select', { className: 'if-device-select mono' });
  card.baud = el('select', { className: 'if-baud mono' }, BAUD_RATES.map((b) => el('option', { attrs: { value: b }, text: b })));
  card.port = el('input', { className: 'if-port mono', attrs: { type: 'number', min: '0', max: '15', step: '1' } });
  card.priority = el('input', { className: 'if-priority mono', attrs: { type: 'number', min: '0', max: '255', step: '1' } });
  card.enabled = checkInput('if-enabled');
  card.beacon = checkInput('if-beacon');
  card.path = textInput('if-path mono upper', { maxlength: '80', placeholder: 'WIDE1-1' });
  card.proxy = checkInput('proxy-proxy');
  card.listen = el('input', { className: 'proxy-listen mono', attrs: { type: 'number', min: '1024', max: '65535', step: '1' } });
  card.lan = checkInput('proxy-lan');
  card.address = textInput('proxy-address mono', { placeholder: '192.168.1.10', maxlength: '15' });
  card.blePath = textInput('if-ble-path mono', { placeholder: '/home/operator/tnc-profile.json' });
  card.action = el('button', { className: 'button small if-action', attrs: { type: 'button' } });
  card.status = el('span', { className: 'if-status', attrs: { role: 'status' } });
  card.count = el('span', { className: 'if-count mono' });
  card.profileLine = el('p', { className: 'if-profile mono', hidden: true });
  card.routeSelect = el('select', { className: 'if-route mono' });
  card.writeSelect = el('select', { className: 'if-write' });
  card.chunk = el('input', { className: 'if-chunk mono', attrs: { type: 'number', min: '1', max: '512', step: '1', value: '20' } });
  card.interval = el('input', { className: 'if-interval mono', attrs: { type: 'number', min: '0', max: '1000', step: '1', value: '25' } });

  card.endpointLabel = el('span');
  card.deviceLabel = el('span');
  card.endpointField = el('label', { className: 'field if-wide' }, [el('span', { className: 'field-label' }, [card.endpointLabel,
    helpMark('Adres TNC w sieci, np. 127.0.0.1:8001.', 'The TNC\'s network address, e.g. 127.0.0.1:8001.')]), card.endpoint]);
  card.deviceField = el('label', { className: 'field if-wide' }, [el('span', { className: 'field-label' }, [card.deviceLabel,
    helpMark('Wybierz urządzenie z listy wykrytych.', 'Pick the device from the discovered ones.')]), card.device]);
  card.baudField = fieldBox({ pl: 'Prędkość portu', en: 'Port speed', help: ['Prędkość łącza szeregowego z TNC.', 'The speed of the serial line to the TNC.'] }, card.baud);
  card.advanced = el('details', { className: 'if-advanced', hidden: true }, [
    el('summary', {}, [catalogSpan('tnc.advanced', 'Zaawansowane ustawienia BLE')]),
    el('div', { className: 'if-grid' }, [
      fieldBox({ key: 'tnc.route', pl: 'Trasa KISS (RX / TX)' }, card.routeSelect, 'if-wide'),
      fieldBox({ key: 'tnc.write', pl: 'Tryb zapisu' }, card.writeSelect),
      fieldBox({ key: 'tnc.chunk', pl: 'Rozmiar porcji (bajty)' }, card.chunk),
      fieldBox({ key: 'tnc.interval', pl: 'Odstęp między porcjami (ms)' }, card.interval),
    ]),
  ]);
  card.bleBox = el('div', { className: 'if-ble', hidden: true }, [
    el('p', { className: 'hint' }, [catalogSpan('tnc.bleHelp', 'Wyszukaj urządzenia i wybierz jedno.')]),
    card.profileLine,
    fieldBox({ key: 'tnc.blePath', pl: 'Profil BLE lub ścieżka pliku profilu', help: ['Zamiast urządzenia możesz podać bezwzględną ścieżkę pliku profilu JSON.', 'Instead of a device you can give the absolute path of a JSON profile file.'] }, card.blePath),
    card.advanced,
  ]);

  card.title = el('strong', { className: 'if-title' });
  card.summary = el('span', { className: 'if-summary mono' });
  card.toggle = el('button', { className: 'button small ghost if-toggle', attrs: { type: 'button' } });
  card.remove = el('button', { className: 'button small ghost danger if-remove', attrs: { type: 'button' } }, [biSpan('Usuń', 'Remove')]);
  card.body = el('div', { className: 'if-card-body', hidden: true }, [
    el('div', { className: 'if-grid' }, [
      fieldBox({ pl: 'Nazwa', en: 'Name', help: ['Od 1 do 16 liter, cyfr lub _; nazwa musi być unikalna.', '1 to 16 letters, digits or _; the name must be unique.'] }, card.name),
      fieldBox({ pl: 'Opis', en: 'Description', help: ['Dowolny opis, najwyżej 60 znaków.', 'Any description, at most 60 characters.'] }, card.description, 'if-wide'),
      fieldBox({ pl: 'Transport', en: 'Transport', help: ['Jak stacja łączy się z TNC.', 'How the station reaches the TNC.'] }, card.transportSelect),
      card.endpointField,
      card.deviceField,
      card.baudField,
      fieldBox({ pl: 'Port KISS', en: 'KISS port', help: ['Numer portu KISS w TNC, od 0 do 15.', 'The KISS port number in the TNC, 0 to 15.'] }, card.port),
      fieldBox({ pl: 'Priorytet', en: 'Priority', help: ['Od 0 do 255; niższy priorytet jest pierwszy na liście.', '0 to 255; a lower priority comes first in the list.'] }, card.priority),
    ]),
    el('div', { className: 'if-discovery' }, [card.action, card.count, card.status]),
    card.bleBox,
    el('div', { className: 'if-grid' }, [
      checkBox({ pl: 'Włączony', en: 'Enabled', help: ['Stacja łączy się tylko z włączonymi interfejsami.', 'The station connects only to enabled interfaces.'] }, card.enabled),
      checkBox({ pl: 'Beacon na tym interfejsie', en: 'Beacon on this interface', help: ['Wysyła beacon stacji także przez ten interfejs.', 'Sends the station beacon on this interface too.'] }, card.beacon),
      fieldBox({ pl: 'Ścieżka beaconu', en: 'Beacon path', help: ['Digipeatery beaconu oddzielone spacjami, najwyżej 8.', 'Beacon digipeaters separated by blanks, at most 8.'] }, card.path, 'if-wide'),
    ]),
    el('fieldset', { className: 'if-proxy' }, [
      el('legend', {}, [catalogSpan('tnc.proxy', 'KISS PROXY przez TCP')]),
      el('div', { className: 'if-grid' }, [
        checkBox({ pl: 'Włączony', en: 'Enabled', help: ['Udostępnia ten TNC innym programom jako KISS przez TCP.', 'Offers this TNC to other programs as KISS over TCP.'] }, card.proxy),
        fieldBox({ key: 'tnc.listen', pl: 'Port nasłuchu', help: ['Od 1024 do 65535, inny dla każdego interfejsu.', '1024 to 65535, different for each interface.'] }, card.listen),
        checkBox({ key: 'tnc.lan', pl: 'Zezwól na dostęp z sieci LAN' }, card.lan),
        fieldBox({ key: 'tnc.address', pl: 'Adres w sieci LAN', help: ['Prywatny adres IPv4 tego komputera.', 'A private IPv4 address of this computer.'] }, card.address),
      ]),
      el('p', { className: 'hint warning' }, [catalogSpan('tnc.warning', 'Dostęp z LAN pozwala innym komputerom korzystać z tego TNC.')]),
    ]),
  ]);
  card.root = el('article', { className: 'if-card collapsed' }, [
    el('header', { className: 'if-card-head' }, [
      el('div', { className: 'if-card-title', dataset: { xrnDynamic: '' } }, [card.title, card.summary]),
      card.toggle, card.remove,
    ]),
    card.body,
  ]);

  fillCard(card, { ...emptyInterfaceRow(position), ...row }, position);

  card.toggle.addEventListener('click', () => setCardExpanded(card, !card.expanded, { scroll: true }));
  card.remove.addEventListener('click', () => removeInterfaceCard(card));
  card.name.addEventListener('input', renumberCards);
  card.transportSelect.addEventListener('change', () => setTransport(card, card.transportSelect.value));
  card.endpoint.addEventListener('input', () => { card.endpoints.tcp = card.endpoint.value; });
  card.device.addEventListener('change', () => {
    if (card.transport === 'serial') card.endpoints.serial = card.device.value;
    else if (card.transport === 'ble' && card.device.value) inspectDevice(card, card.device.value);
  });
  card.blePath.addEventListener('input', () => updateProfileLine(card));
  card.routeSelect.addEventListener('change', () => { fillWriteModes(card); rebuildProfile(card); });
  for (const control of [card.writeSelect, card.chunk, card.interval]) {
    control.addEventListener('input', () => rebuildProfile(card));
    control.addEventListener('change', () => rebuildProfile(card));
  }
  card.action.addEventListener('click', () => {
    if (card.transport === 'tcp') testTcp(card);
    else if (card.transport === 'serial') refreshSerial(card);
    else if (card.scan) stopBleScan(card);
    else startBleScan(card);
  });
  return card;
}

function fillCard(card, row, position) {
  const transport = ['tcp', 'serial', 'ble'].includes(row.transport) ? row.transport : 'tcp';
  card.name.value = String(row.name ?? '');
  card.description.value = String(row.description ?? '');
  card.endpoints = { tcp: '', serial: '', ble: '' };
  card.endpoints[transport] = String(row.endpoint ?? '');
  card.ble = { device: '', profile: '' };
  card.blePath.value = '';
  if (transport === 'ble') {
    const profile = parseProfile(card.endpoints.ble);
    if (profile) {
      card.ble = { device: profile.device, profile: card.endpoints.ble };
    } else {
      card.blePath.value = card.endpoints.ble;
    }
  }
  const baud = String(row.baud ?? '9600');
  card.baud.value = BAUD_RATES.includes(baud) ? baud : '9600';
  card.port.value = String(row.port ?? 0);
  card.priority.value = String(row.priority ?? position);
  card.enabled.checked = row.enabled !== false;
  card.beacon.checked = row.beaconEnabled !== false;
  card.path.value = String(row.beaconPath ?? '');
  const proxyPort = Number(row.proxyPort) || 0;
  card.proxy.checked = proxyPort > 0;
  card.listen.value = String(proxyPort || 8100 + position);
  card.lan.checked = Boolean(row.proxyLan);
  card.address.value = String(row.proxyLan ?? '');
  card.transport = transport;
  setTransport(card, transport);
}

function addInterfaceCard(row, { expanded = false, focus = false } = {}) {
  const card = makeInterfaceCard(row);
  ifCards.push(card);
  $('if-cards').append(card.root);
  renumberCards();
  setCardExpanded(card, expanded, { scroll: expanded });
  if (focus) card.name.focus();
  return card;
}

function removeInterfaceCard(card) {
  stopBleScan(card);
  card.ticket += 1;
  const index = cardIndex(card);
  if (index >= 0) ifCards.splice(index, 1);
  card.root.remove();
  renumberCards();
  settingsChanged();
}

function clearInterfaceCards() {
  for (const card of ifCards.splice(0)) {
    stopBleScan(card);
    card.ticket += 1;
    card.root.remove();
  }
}

function nextInterfaceName() {
  const taken = new Set(ifCards.map((c) => c.name.value.trim().toUpperCase()));
  let n = 1;
  while (taken.has('TNC' + n)) n += 1;
  return 'TNC' + n;
}

function cardLines(card) {
  const name = card.name.value.trim();
  let endpoint = cardEndpoint(card);
  if (card.transport === 'serial') endpoint = 'serial:' + endpoint + '@' + card.baud.value;
  else if (card.transport === 'ble') endpoint = 'ble:' + endpoint;
  const lines = ['interface_' + name + '=' + endpoint + ',' + card.port.value.trim() + ',' + card.priority.value.trim() + ','
    + (card.enabled.checked ? 'true' : 'false') + ',' + card.description.value.trim()];
  if (card.proxy.checked) lines.push('proxy_' + name + '=' + card.listen.value.trim() + (card.lan.checked ? ',' + card.address.value.trim() : ''));
  lines.push('beacon_interface_' + name + '=' + (card.beacon.checked ? 'true' : 'false') + ',' + card.path.value.trim());
  return lines;
}

function isPrivateIPv4(text) {
  const parts = text.split('.');
  if (parts.length !== 4 || !parts.every((p) => /^(0|[1-9]\d{0,2})$/.test(p) && Number(p) <= 255)) return false;
  const [a, b] = parts.map(Number);
  return a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31);
}

const wholeIn = (text, min, max) => /^\d+$/.test(text) && Number(text) >= min && Number(text) <= max;

// The first problem of the cards, as the field to mark and its message.
function checkInterfaceCards() {
  const names = new Set();
  for (const card of ifCards) {
    const name = card.name.value.trim();
    if (!/^[A-Za-z0-9_]{1,16}$/.test(name)) {
      return { field: card.name, message: tr('Nazwa interfejsu musi mieć 1-16 znaków ASCII: litery, cyfry lub _.', 'The interface name must have 1-16 ASCII characters: letters, digits or _.') };
    }
    if (names.has(name.toUpperCase())) return { field: card.name, message: tr('Nazwy interfejsów TNC muszą być unikalne.', 'TNC interface names must be unique.') };
    names.add(name.toUpperCase());
    const endpoint = cardEndpoint(card);
    if (card.transport === 'serial') {
      if (!/^COM\d+$/i.test(endpoint) && !/^\/dev\/\S+$/.test(endpoint)) {
        return { field: card.device, message: tr('Podaj poprawne urządzenie szeregowe, np. COM3 lub /dev/ttyUSB0.', 'Give a valid serial device, e.g. COM3 or /dev/ttyUSB0.') };
      }
      if (!BAUD_RATES.includes(card.baud.value)) return { field: card.baud, message: tr('Wybierz obsługiwaną prędkość portu szeregowego.', 'Choose a supported serial port speed.') };
    } else if (card.transport === 'ble') {
      if (!parseProfile(endpoint) && !isAbsoluteProfilePath(endpoint)) {
        return { field: card.blePath.value.trim() ? card.blePath : card.device, message: t('tnc.bleError', 'Wybierz urządzenie BLE lub podaj bezwzględną ścieżkę pliku profilu bez przecinków.') };
      }
    } else {
      const match = /^(.+):(\d{1,5})$/.exec(endpoint);
      if (!match || !match[1].trim() || /\s/.test(endpoint) || !wholeIn(match[2], 1, 65535)) {
        return { field: card.endpoint, message: tr('Adres TCP/IP musi mieć format host:port.', 'The TCP/IP address must have the form host:port.') };
      }
    }
    if (!wholeIn(card.port.value.trim(), 0, 15)) return { field: card.port, message: tr('Port KISS musi mieć wartość od 0 do 15.', 'The KISS port must be between 0 and 15.') };
    if (!wholeIn(card.priority.value.trim(), 0, 255)) return { field: card.priority, message: tr('Priorytet interfejsu musi mieć wartość od 0 do 255.', 'The interface priority must be between 0 and 255.') };
  }
  const ports = new Set();
  for (const card of ifCards.filter((c) => c.proxy.checked)) {
    const port = card.listen.value.trim();
    if (!wholeIn(port, 1024, 65535) || ports.has(Number(port))) return { field: card.listen, message: t('tnc.badPort', 'Port PROXY musi mieć wartość 1024–65535 i być inny dla każdego interfejsu.') };
    ports.add(Number(port));
    if (card.lan.checked && !isPrivateIPv4(card.address.value.trim())) return { field: card.address, message: t('tnc.badAddress', 'Podaj prywatny adres IPv4.') };
  }
  return null;
}

// ---- station settings -----------------------------------------------------------------------------------------

// The form fields in the order their lines are written: element id, member
// of the config/details answer, station.conf key, how the value is read.
const CONFIG_FIELDS = [
  ['settings-callsign', 'callsign', 'callsign', 'text'],
  ['settings-myname', 'myname', 'myname', 'text'],
  ['settings-locator', 'locator', 'locator', 'text'],
  ['settings-language', 'language', 'language', 'language'],
  ['settings-updates', 'checkUpdates', 'check_updates', 'bool'],
  ['settings-welcome', 'welcome', 'welcome_enabled', 'bool'],
  ['settings-goodbye', 'goodbye', 'goodbye_enabled', 'bool'],
  ['settings-remote', 'remoteCommands', 'remote_commands', 'bool'],
  ['settings-beacon', 'beacon', 'beacon_enabled', 'bool'],
  ['settings-beacon-seconds', 'beaconSeconds', 'beacon_seconds', 'minutes'],
  ['settings-beacon-to', 'beaconTo', 'beacon_to', 'text'],
  ['settings-digipeat', 'digipeat', 'digipeat_enabled', 'bool'],
  ['settings-t1', 't1', 't1_ms', 'number'],
  ['settings-t3', 't3', 't3_ms', 'number'],
  ['settings-retries', 'retries', 'retries', 'number'],
  ['settings-paclen', 'paclen', 'paclen', 'number'],
  ['settings-accept', 'accept', 'accept_incoming', 'bool'],
  ['settings-autoneg', 'ax25Autonegotiation', 'ax25_autonegotiation', 'bool'],
  ['settings-modulo-128', 'ax25Modulo128', 'ax25_modulo_128', 'bool'],
  ['settings-mailbox', 'mailboxEnabled', 'mailbox_enabled', 'bool'],
  ['settings-mailbox-call', 'mailboxCall', 'mailbox_callsign', 'text'],
  ['settings-mail-beacon', 'mailBeacon', 'mail_beacon', 'bool'],
  ['settings-mail-beacon-new', 'mailBeaconOnNew', 'mail_beacon_on_new', 'bool'],
  ['settings-mail-beacon-header', 'mailBeaconHeader', 'mail_beacon_header', 'header'],
  ['settings-yapp', 'yappEnabled', 'yapp_enabled', 'bool'],
  ['settings-yapp-auto', 'yappAutoReceive', 'yapp_auto_receive', 'bool'],
  ['settings-yapp-location', 'yappAskLocation', 'yapp_ask_location', 'bool'],
  ['settings-yapp-dir', 'yappDownloadDir', 'yapp_download_dir', 'text'],
  ['settings-yapp-max-files', 'yappMaxFiles', 'yapp_max_files', 'maxFiles'],
  ['settings-yapp-cleanup', 'yappAutoCleanup', 'yapp_auto_cleanup', 'bool'],
];
// What a file without the key means (the station's own defaults).
const CONFIG_NUMBER_DEFAULTS = { t1_ms: '5000', t3_ms: '180000', retries: '10', paclen: '128' };

const NOTIFICATION_KINDS = ['incoming_connection', 'outgoing_connection', 'terminal_message', 'disconnection', 'mheard_new_station',
  'mailbox', 'yapp', 'tnc_connected', 'tnc_disconnected', 'critical'];
const NOTIFICATION_DEFAULT_SOUND = {
  incoming_connection: 1, outgoing_connection: 1, terminal_message: 1, disconnection: 0, mailbox: 2, yapp: 1,
  tnc_connected: 3, tnc_disconnected: 3, mheard_new_station: 0, critical: 3,
};
const TEMPLATE_NAMES = [['Powitanie', 'Welcome'], ['Pożegnanie', 'Goodbye'], ['Odpowiedź na /info', 'Answer to /info'], ['Beacon', 'Beacon']];
const RETENTION_CHOICES = [['continuous', 'Bez limitu', 'No limit'], ['7', '7 dni', '7 days'], ['30', '30 dni', '30 days'], ['90', '90 dni', '90 days'], ['365', '365 dni', '365 days']];

const settings = { loaded: false, inert: false, saving: false, fingerprint: '', loadRun: 0, runtime: null, suppressTabClear: false, loading: Promise.resolve(false) };

const isTrue = (value) => value === true || value === 1 || value === 'true';

// ---- the form ----

function settingsControl(field) {
  const attrs = { id: field.id, ...(field.attrs || {}) };
  if (field.type === 'check') return el('input', { attrs: { type: 'checkbox', ...attrs } });
  if (field.type === 'select') {
    return el('select', { attrs }, field.options.map(([value, pl, en]) => bi(el('option', { attrs: { value } }), pl, en)));
  }
  return el('input', { className: field.className || '', attrs: { type: field.type === 'number' ? 'number' : 'text', autocomplete: 'off', spellcheck: 'false', ...attrs } });
}

function settingsField(field) {
  const control = settingsControl(field);
  const spec = { key: field.key, pl: field.pl, en: field.en, help: field.help };
  return field.type === 'check' ? checkBox(spec, control, field.wide ? 'wide' : '') : fieldBox(spec, control, field.wide ? 'wide' : '');
}

function settingsCard(title, children, { id, className = '' } = {}) {
  return el('section', { className: 'settings-card ' + className, attrs: id ? { id } : {} }, [
    el('h3', { className: 'settings-card-title' }, [title.key ? catalogSpan(title.key, title.pl) : biSpan(title.pl, title.en)]),
    ...children,
  ]);
}

function fieldGrid(fields) {
  return el('div', { className: 'settings-grid' }, fields.map(settingsField));
}

function sectionHelp(pl, en) {
  return el('p', { className: 'section-help' }, [biSpan(pl, en)]);
}

const callAttrs = { maxlength: '9', class: 'mono upper' };

function buildStationSection() {
  return [
    sectionHelp('Znak, nazwa i lokator identyfikują Twoją stację w eterze.', 'The callsign, name and locator identify your station on the air.'),
    settingsCard({ key: 'settings.identity', pl: 'Tożsamość stacji' }, [fieldGrid([
      { id: 'settings-callsign', key: 'settings.callsign', pl: 'Znak stacji', attrs: { ...callAttrs, placeholder: 'SP5ABC' },
        help: ['Twój znak z opcjonalnym SSID, np. SP5ABC-1.', 'Your callsign with an optional SSID, e.g. SP5ABC-1.'] },
      { id: 'settings-myname', key: 'settings.myname', pl: 'Nazwa stacji', attrs: { maxlength: '80', placeholder: PRODUCT },
        help: ['Nazwa stacji w tekstach powitalnych ({myname}).', 'The station name used in welcome texts ({myname}).'] },
      { id: 'settings-locator', key: 'settings.locator', pl: 'Lokator QTH', attrs: { maxlength: '6', placeholder: 'JO92AA', class: 'mono upper' },
        help: ['Lokator Maidenhead: 4 lub 6 znaków, np. KO02MF.', 'Maidenhead locator: 4 or 6 characters, e.g. KO02MF.'] },
      { id: 'settings-language', key: 'settings.language', pl: 'Język', type: 'select', options: [['pl', 'Polski', 'Polish'], ['en', 'Angielski', 'English']],
        help: ['Język panelu i tekstów wysyłanych przez stację.', 'The language of the panel and of the texts the station sends.'] },
      { id: 'settings-updates', key: 'update.check', pl: 'Sprawdzaj aktualizacje przy starcie', type: 'check', wide: true,
        help: ['Przy starcie sprawdza, czy jest nowsza wersja programu.', 'Checks at start whether a newer version is out.'] },
    ])]),
  ];
}

function buildBeaconSection() {
  return [
    sectionHelp('Beacon ogłasza obecność stacji w regularnych odstępach.', 'The beacon announces your station at regular intervals.'),
    settingsCard({ key: 'settings.beacon', pl: 'Beacon' }, [fieldGrid([
      { id: 'settings-beacon', pl: 'Beacon włączony', en: 'Beacon on', type: 'check', wide: true,
        help: ['Wysyła beacon na interfejsach, na których jest włączony.', 'Sends the beacon on the interfaces where it is switched on.'] },
      { id: 'settings-beacon-seconds', pl: 'Interwał beaconu (minuty)', en: 'Beacon interval (minutes)', type: 'number', attrs: { min: '10', max: '1440', step: '1' },
        help: ['Od 10 do 1440 minut.', '10 to 1440 minutes.'] },
      { id: 'settings-beacon-to', pl: 'Adresat beaconu', en: 'Beacon destination', attrs: { ...callAttrs, placeholder: 'BEACON' },
        help: ['Adres docelowy ramek beaconu, np. BEACON.', 'The destination of beacon frames, e.g. BEACON.'] },
    ])]),
  ];
}

function buildMailboxSection() {
  return [
    sectionHelp('Skrzynka BBS przyjmuje pocztę od stacji, które łączą się z jej znakiem.', 'The BBS mailbox takes mail from stations that connect to its callsign.'),
    settingsCard({ key: 'settings.mailbox', pl: 'MailBox' }, [fieldGrid([
      { id: 'settings-mailbox', pl: 'MailBox włączony', en: 'MailBox on', type: 'check', wide: true,
        help: ['Udostępnia skrzynkę BBS pod osobnym znakiem.', 'Offers the BBS mailbox under a callsign of its own.'] },
      { id: 'settings-mailbox-call', pl: 'Znak MailBox', en: 'MailBox callsign', attrs: { ...callAttrs, placeholder: 'SP5ABC-8' },
        help: ['Musi różnić się od znaku stacji, np. SP5ABC-8.', 'Must differ from the station callsign, e.g. SP5ABC-8.'] },
      { id: 'settings-mail-beacon-header', key: 'mailBeacon.header', pl: 'Nagłówek ogłoszenia', attrs: { maxlength: '64', placeholder: 'Mail For' },
        help: ['Początek ogłoszenia, domyślnie „Mail For”.', 'The start of the announcement, "Mail For" by default.'] },
      { id: 'settings-mail-beacon', key: 'mailBeacon.enabled', pl: 'Ogłaszaj oczekującą pocztę (Mail Beacon)', type: 'check', wide: true,
        help: ['Wysyła ramki do MAIL z listą znaków, na które czeka poczta.', 'Sends frames to MAIL listing the callsigns with mail waiting.'] },
      { id: 'settings-mail-beacon-new', key: 'mailBeacon.onNew', pl: 'Ogłaszaj nową pocztę od razu', type: 'check', wide: true,
        help: ['Ogłasza nową wiadomość od razu, bez czekania na interwał.', 'Announces a new message at once instead of waiting for the interval.'] },
    ])]),
  ];
}

function buildMessagesSection() {
  const select = el('select', { attrs: { id: 'settings-template', 'data-no-fingerprint': '' } },
    TEMPLATE_NAMES.map(([pl, en], i) => bi(el('option', { attrs: { value: String(i) } }), pl, en)));
  const text = el('textarea', { attrs: { id: 'settings-template-text', rows: '7', maxlength: '4096', 'data-no-fingerprint': '', spellcheck: 'false' } });
  const save = el('button', { className: 'button small primary', attrs: { type: 'button', id: 'settings-template-save' } }, [biSpan('Zapisz szablon', 'Save template')]);
  select.addEventListener('change', showTemplate);
  save.addEventListener('click', saveTemplate);
  return [
    sectionHelp('Teksty wysyłane stacjom, które się łączą, i polecenia, których mogą używać.', 'Texts sent to stations that connect, and the commands they may use.'),
    settingsCard({ key: 'settings.services', pl: 'Usługi' }, [fieldGrid([
      { id: 'settings-welcome', pl: 'Tekst powitalny', en: 'Welcome text', type: 'check', wide: true,
        help: ['Wysyła szablon powitania stacji, która się połączy.', 'Sends the welcome template to a station that connects.'] },
      { id: 'settings-goodbye', pl: 'Tekst pożegnalny', en: 'Goodbye text', type: 'check', wide: true,
        help: ['Wysyła szablon pożegnania przed rozłączeniem.', 'Sends the goodbye template before disconnecting.'] },
      { id: 'settings-remote', pl: 'Polecenia zdalne', en: 'Remote commands', type: 'check', wide: true,
        help: ['Pozwala połączonym stacjom używać poleceń, np. /info.', 'Lets connected stations use commands such as /info.'] },
    ])]),
    el('details', { className: 'settings-card collapsible', attrs: { id: 'settings-templates-card' } }, [
      el('summary', { className: 'settings-card-title' }, [catalogSpan('settings.templates', 'Szablony wiadomości')]),
      el('div', { className: 'template-editor' }, [
        fieldBox({ pl: 'Szablon', en: 'Template', help: ['Wybierz tekst do edycji.', 'Choose the text to edit.'] }, select),
        text,
        el('div', { className: 'template-foot' }, [biSpan('Zmienne: {mycall}, {myname}, {peercall}. Limit: 4096 B.', 'Variables: {mycall}, {myname}, {peercall}. Limit: 4096 B.', 'hint'), save]),
      ]),
    ]),
  ];
}

function buildYappSection() {
  return [
    sectionHelp('YAPP przesyła pliki w połączonej sesji AX.25.', 'YAPP moves files over a connected AX.25 session.'),
    settingsCard({ key: 'settings.yapp', pl: 'YAPP' }, [fieldGrid([
      { id: 'settings-yapp', pl: 'YAPP włączony', en: 'YAPP on', type: 'check', wide: true,
        help: ['Pozwala wysyłać i odbierać pliki protokołem YAPP.', 'Allows sending and receiving files with YAPP.'] },
      { id: 'settings-yapp-auto', pl: 'Automatyczny odbiór', en: 'Automatic receive', type: 'check',
        help: ['Przyjmuje pliki bez pytania operatora.', 'Accepts files without asking the operator.'] },
      { id: 'settings-yapp-location', pl: 'Pytaj o miejsce zapisu', en: 'Ask where to save', type: 'check',
        help: ['Pyta, gdzie zapisać odebrany plik.', 'Asks where to save a received file.'] },
      { id: 'settings-yapp-dir', pl: 'Folder pobierania', en: 'Download folder', attrs: { maxlength: '240', placeholder: 'downloads', class: 'mono' }, wide: true,
        help: ['Pusty: folder files obok station.conf.', 'Empty: the files folder beside station.conf.'] },
      { id: 'settings-yapp-max-files', pl: 'Limit plików', en: 'File limit', type: 'number', attrs: { min: '1', max: '100000', step: '1' },
        help: ['Najwięcej plików w folderze odbioru, od 1 do 100 000.', 'The most files kept in the download folder, 1 to 100,000.'] },
      { id: 'settings-yapp-cleanup', pl: 'Usuwaj najstarsze po osiągnięciu limitu', en: 'Delete the oldest at the limit', type: 'check',
        help: ['Robi miejsce na nowy plik, usuwając najstarszy.', 'Makes room for a new file by deleting the oldest one.'] },
    ])]),
  ];
}

function buildAx25Section() {
  return [
    sectionHelp('Parametry protokołu AX.25; ich zmiana przebudowuje stację.', 'AX.25 protocol parameters; changing them rebuilds the station.'),
    settingsCard({ key: 'settings.ax25', pl: 'AX.25 i ruch' }, [fieldGrid([
      // The limits are the ones the station enforces when it reads station.conf.
      { id: 'settings-t1', pl: 'T1 (ms)', en: 'T1 (ms)', type: 'number', attrs: { min: '1000', max: '65535', step: '100' },
        help: ['Czas oczekiwania na potwierdzenie przed powtórzeniem ramki: od 1000 do 65 535 ms.', 'How long to wait for an acknowledgement before repeating a frame: 1000 to 65,535 ms.'] },
      { id: 'settings-t3', pl: 'T3 (ms)', en: 'T3 (ms)', type: 'number', attrs: { min: '1000', max: '3600000', step: '1000' },
        help: ['Czas ciszy, po którym stacja sprawdza łącze: od T1 do 3 600 000 ms.', 'The idle time after which the station checks the link: T1 to 3,600,000 ms.'] },
      { id: 'settings-retries', pl: 'Liczba powtórzeń N2', en: 'Retries N2', type: 'number', attrs: { min: '1', max: '30', step: '1' },
        help: ['Ile razy ramka jest powtarzana, zanim sesja zostanie zamknięta: od 1 do 30.', 'How often a frame is repeated before the session is closed: 1 to 30.'] },
      { id: 'settings-paclen', pl: 'Długość pakietu PACLEN', en: 'Packet length PACLEN', type: 'number', attrs: { min: '1', max: '256', step: '1' },
        help: ['Najwięcej bajtów danych w jednej ramce I: od 1 do 256.', 'The most data bytes in one I frame: 1 to 256.'] },
      { id: 'settings-accept', pl: 'Przyjmuj połączenia przychodzące', en: 'Accept incoming connections', type: 'check',
        help: ['Pozwala innym stacjom łączyć się z Twoim znakiem.', 'Lets other stations connect to your callsign.'] },
      { id: 'settings-modulo-128', pl: 'Obsługa modulo 128', en: 'Modulo 128 support', type: 'check',
        help: ['Pozwala na okno do 127 ramek (SABME).', 'Allows a window of up to 127 frames (SABME).'] },
      { id: 'settings-digipeat', pl: 'Digipeater włączony', en: 'Digipeater on', type: 'check',
        help: ['Powtarza ramki, które wskazują Twój znak jako następny digipeater.', 'Repeats frames that name your callsign as the next digipeater.'] },
      { id: 'settings-autoneg', pl: 'Negocjuj parametry AX.25 (XID)', en: 'Negotiate AX.25 parameters (XID)', type: 'check',
        help: ['Uzgadnia ze stacją zdalną parametry łącza ramką XID.', 'Agrees the link parameters with the other station by an XID frame.'] },
    ])]),
  ];
}

function buildApplicationSection() {
  const volume = el('input', { attrs: { type: 'range', id: 'settings-volume', min: '0', max: '100', step: '5', 'data-no-fingerprint': '' } });
  volume.addEventListener('input', () => storage.set('localStorage', 'xrn-notification-volume', volume.value));
  const autostart = el('input', { attrs: { type: 'checkbox', id: 'settings-desktop-autostart', 'data-no-fingerprint': '' } });
  autostart.addEventListener('change', changeAutostart);
  const headButton = (channel, pl, en) => el('th', { className: 'num' }, [el('button', {
    className: 'link-button notification-test', attrs: { type: 'button' }, dataset: { testChannel: channel },
  }, [icon('play'), biSpan(pl, en)])]);
  const rows = NOTIFICATION_KINDS.map((kind) => el('tr', { attrs: { id: 'notification-row-' + kind } }, [
    el('td', {}, [catalogSpan('event.' + kind, kind)]),
    el('td', { className: 'num' }, [el('input', { attrs: { type: 'checkbox', id: 'notification-' + kind + '-in-app', 'aria-label': kind + ' in-app' } })]),
    el('td', { className: 'num' }, [el('input', { attrs: { type: 'checkbox', id: 'notification-' + kind + '-native', 'aria-label': kind + ' native' } })]),
    el('td', { className: 'num' }, [el('select', { attrs: { id: 'notification-' + kind + '-sound', 'aria-label': kind + ' sound' } },
      [0, 1, 2, 3].map((n) => el('option', { attrs: { value: String(n) }, text: t('sound.' + n, String(n)), dataset: { xrnText: 'sound.' + n } })))]),
  ]));
  const table = el('table', { className: 'data-table notification-table', attrs: { id: 'notification-table' } }, [
    el('thead', {}, [el('tr', {}, [
      el('th', {}, [biSpan('Zdarzenie', 'Event')]),
      headButton('in-app', 'W aplikacji', 'In-app'),
      headButton('native', 'Systemowe', 'Native'),
      headButton('sound', 'Dźwięk', 'Sound'),
    ])]),
    el('tbody', {}, rows),
  ]);
  table.querySelector('thead').addEventListener('click', (event) => {
    const button = event.target.closest('[data-test-channel]');
    if (button) testNotificationChannel(button.dataset.testChannel, button);
  });
  const account = el('button', { className: 'button small', attrs: { type: 'button', id: 'settings-account' } }, [icon('home'), biSpan('Konto operatora', 'Operator account')]);
  account.addEventListener('click', () => $('open-account').click());
  return [
    sectionHelp('Ustawienia programu na tym komputerze.', 'Settings of the program on this computer.'),
    settingsCard({ key: 'settings.application', pl: 'Aplikacja' }, [
      fieldGrid([
        { id: 'settings-statistics', pl: 'Zbieraj statystyki', en: 'Collect statistics', type: 'check',
          help: ['Zapisuje dzienny ruch stacji w statistics.json.', 'Records the station\'s daily traffic in statistics.json.'] },
        { id: 'settings-statistics-retention', pl: 'Historia statystyk', en: 'Statistics history', type: 'select', options: RETENTION_CHOICES,
          help: ['Jak długo przechowywać dzienne statystyki.', 'How long daily statistics are kept.'] },
      ]),
      el('div', { className: 'autostart' }, [
        el('label', { className: 'check' }, [autostart, el('span', { attrs: { id: 'settings-autostart-label' } }),
          helpMark('Uruchamia program po zalogowaniu do systemu.', 'Starts the program when you sign in to the system.')]),
        el('span', { className: 'hint', attrs: { id: 'settings-autostart-hint' } }),
      ]),
    ], { id: 'settings-application-card' }),
    settingsCard({ key: 'settings.notifications', pl: 'Powiadomienia' }, [
      el('p', { className: 'hint' }, [biSpan('Kliknij nagłówek kolumny, aby przetestować kanał.', 'Click a column heading to test its channel.')]),
      el('div', { className: 'table-wrap' }, [table]),
      el('label', { className: 'field volume' }, [el('span', { className: 'field-label' }, [biSpan('Głośność powiadomień', 'Notification volume'),
        helpMark('Głośność sygnałów odtwarzanych w przeglądarce.', 'The volume of tones played in the browser.')]), volume]),
    ], { id: 'settings-notifications-card' }),
    settingsCard({ key: 'settings.web', pl: 'Dostęp WWW' }, [el('ul', { className: 'web-lines mono', attrs: { id: 'settings-web-lines' }, dataset: { xrnDynamic: '' } })],
      { id: 'settings-web-card' }),
    settingsCard({ key: 'settings.access', pl: 'Dostęp operatora' }, [
      el('p', { className: 'hint' }, [biSpan('Nazwa użytkownika i hasło operatora panelu.', 'The user name and password of the panel\'s operator.')]),
      account,
    ]),
  ];
}

function buildInterfacesSection() {
  const add = el('button', { className: 'button small primary', attrs: { type: 'button', id: 'if-add' } }, [icon('plus'), catalogSpan('settings.add', 'Dodaj interfejs')]);
  add.addEventListener('click', () => {
    addInterfaceCard({ ...emptyInterfaceRow(ifCards.length), name: nextInterfaceName() }, { expanded: true, focus: true });
    settingsChanged();
  });
  return [
    sectionHelp('Każdy interfejs to jeden TNC w trybie KISS: przez TCP/IP, port szeregowy lub Bluetooth LE.', 'Each interface is one TNC in KISS mode: over TCP/IP, a serial port or Bluetooth LE.'),
    el('div', { className: 'if-cards', attrs: { id: 'if-cards' } }),
    el('div', { className: 'if-add-row' }, [add, biSpan('Najwyżej 10 interfejsów.', 'At most 10 interfaces.', 'hint')]),
  ];
}

// ---- reading the form ----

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

function clearFieldErrors() {
  for (const entry of fieldErrors) {
    entry.note.remove();
    entry.field.classList.remove('invalid');
    entry.field.removeEventListener('input', entry.clear);
    entry.field.removeEventListener('change', entry.clear);
  }
  fieldErrors = [];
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
  const holder = field.closest('.field, .check') || field;
  const note = el('p', { className: 'field-error', text: message, attrs: { role: 'alert' } });
  holder.after(note);
  const entry = { field, note };
  entry.clear = () => {
    note.remove();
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

// ---- saving ----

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
        if (closed) state.snapshot = snapshot;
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
      state.snapshot = snapshot;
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
          state.snapshot = snapshot;
          renderNotifications();
        }
      }
      toast(tr('Test kanału powiadomień wykonany.', 'Notification channel test done.'));
    });
  } finally {
    button.disabled = false;
  }
}

function setupSettingsView() {
  const sections = {
    station: buildStationSection(), interfaces: buildInterfacesSection(), beacon: buildBeaconSection(), mailbox: buildMailboxSection(),
    messages: buildMessagesSection(), yapp: buildYappSection(), ax25: buildAx25Section(), application: buildApplicationSection(),
  };
  for (const [key, children] of Object.entries(sections)) $('settings-section-' + key).replaceChildren(...children);
  $('settings-body').append(el('details', { className: 'settings-preview', attrs: { 'data-no-fingerprint': '' } }, [
    el('summary', {}, [biSpan('Awaryjny podgląd pliku tekstowego', 'Fallback preview of the text file')]),
    el('textarea', { className: 'mono', attrs: { id: 'settings-preview', rows: '12', readonly: '', 'data-no-fingerprint': '', spellcheck: 'false' } }),
  ]));
  $('settings-volume').value = String(notificationVolume());

  const picker = el('input', { attrs: { type: 'file', id: 'settings-import-file', accept: '.conf,.txt', 'data-no-fingerprint': '' }, hidden: true });
  const importButton = el('button', { className: 'button small', attrs: { type: 'button', id: 'settings-import' } }, [icon('upload'), catalogSpan('settings.import', 'Importuj')]);
  const exportButton = el('button', { className: 'button small', attrs: { type: 'button', id: 'settings-export' } }, [icon('download'), catalogSpan('settings.export', 'Eksportuj')]);
  $('settings-status').before(importButton, exportButton, picker);
  importButton.addEventListener('click', () => picker.click());
  picker.addEventListener('change', async () => {
    const file = picker.files && picker.files[0];
    picker.value = '';
    if (!file) return;
    try {
      importConfiguration(await file.text());
    } catch (error) {
      reportSettingsError(error && error.message);
    }
  });
  exportButton.addEventListener('click', exportConfiguration);
  $('settings-save').addEventListener('click', () => saveAllConfiguration());

  const body = $('settings-body');
  body.addEventListener('input', settingsChanged);
  body.addEventListener('change', settingsChanged);
  setSettingsInert(false);

  viewHooks.settings = {
    enter() {
      for (const card of ifCards) setCardExpanded(card, false);
      settings.loading = loadSettings();
    },
    ready: () => settings.loading,
    async beforeLeave() {
      if (settings.saving) return false;
      if (!settingsDirty()) return true;
      const choice = await askLeave();
      if (choice === 'discard') return true;
      if (choice === 'save') return saveAllConfiguration();
      return false;
    },
    leave() {
      stopAnyBleScan();
      clearFieldErrors();
      settings.loadRun += 1;
    },
    tabChanged() {
      if (settings.suppressTabClear) return;
      clearError();
      clearFieldErrors();
      stopAnyBleScan();
    },
    runtime() {
      if (!$('settings-preview')) return;
      const heading = document.querySelector('#settings-notifications-card .settings-card-title span');
      if (heading) setText(heading, t('settings.notifications', 'Powiadomienia'));
      applyAutostartTexts();
      const details = state.webDetails;
      if (details && typeof details === 'object' && details.runtime !== settings.runtime && settings.loaded) renderWebCard(details);
      if (state.view === 'settings') updateSaveState();
    },
  };
  languageHooks.push(() => {
    applyBilingual();
    for (const card of ifCards) updateCardTexts(card);
    renumberCards();
    applyAutostartTexts();
    if (settings.loaded && state.webDetails) renderWebCard(state.webDetails);
  });
}

// ---- polling, heartbeat, start-up -------------------------------------------------------------------------------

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
    state.snapshot = snapshot.value;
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

async function loadStats() {
  try {
    const answer = await request('stats', { method: 'GET' });
    if (!answer || typeof answer !== 'object') return;
    setStatsEnabled(answer.enabled === true);
    if (viewHooks.stats && viewHooks.stats.update && answer.enabled === true) viewHooks.stats.update(answer);
  } catch {
    // Statistics are optional; a failed request changes nothing.
  }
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
  setupShell();
  finishLayout();
  setupTerminalView();
  setupHeardViews();
  setupMailView();
  setupFilesView();
  setupInterfacesView();
  setupSettingsView();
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
  request('config/details').then((details) => loadLanguage(details && details.language))
    .catch(() => loadLanguage('en'));
  loadStats();
  setInterval(loadStats, STATS_INTERVAL_MS);
  setInterval(() => { applyHeadings(); scheduleTranslation(); }, 1000);
  setInterval(() => {
    if (viewHooks.settings && viewHooks.settings.runtime) viewHooks.settings.runtime();
  }, 500);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();

})();
