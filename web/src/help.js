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
