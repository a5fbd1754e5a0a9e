// The ping dialog: TEST frames and their round trips.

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

function setupPingDialog() {
  $('ping-form').addEventListener('submit', (event) => {
    event.preventDefault();
    runPing();
  });
  $('ping-stop').addEventListener('click', () => stopPing(true));
  $('ping-dialog').onClosed = () => stopPing(false);
}

viewSetups.push(setupPingDialog);
