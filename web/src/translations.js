// Translations: the UI catalog of the page's language, the static Polish-English
// table for the built-in texts, and the pass that turns the page's texts over.

// `text` in the page's language when a pair of `pairs` holds it, else unchanged.
function pairText(pairs, text) {
  const pair = pairs.find(([pl, en]) => pl === text || en === text);
  return pair ? (isPolish() ? pair[0] : pair[1]) : text;
}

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

// ---- texts the script builds ----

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
