// TNC interfaces: BLE profile texts, KISS routes and the interfaces view.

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

// A device path may wrap after each "/" or "_" of its name (a long
// /dev/serial/by-id/ name would not fit otherwise); the rest of an address
// never wraps inside a word.
function breakAfterSlashes(text) {
  return text.split(/(?<=[/_])/).flatMap((piece, i) => (i ? [el('wbr'), piece] : [piece]));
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
        cell(2, { className: 'mono iface-address' }, breakAfterSlashes(item.address)),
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

viewSetups.push(setupInterfacesView);
