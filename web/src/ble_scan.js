// BLE discovery on an interface card: scanning, inspecting a device and
// the profile it gives.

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
