// Interface cards of the settings: one card per TNC interface, with its TCP
// test, serial ports, and building, reading and checking a card.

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
