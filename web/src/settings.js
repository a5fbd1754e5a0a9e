// Station settings: the form's fields and sections, and the view's set-up.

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

viewSetups.push(setupSettingsView);
