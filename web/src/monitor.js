// The frame monitor: its lines in the terminal, its view and dialog, the
// pause control, the export, and sending a UI frame.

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

HELP.broadcast = {
  pl: ['Nadaj ramkę UI', 'Ramka UI trafia do wszystkich stacji w zasięgu, bez nawiązywania połączenia.',
    ['Adresat domyślnie to CQ.', 'Ścieżka może mieć najwyżej 8 digipeaterów.', 'Treść: od 1 do 256 bajtów UTF-8.']],
  en: ['Send a UI frame', 'A UI frame reaches every station in range without a connection.',
    ['The destination is CQ unless you give another.', 'The path can have at most 8 digipeaters.', 'Text: 1 to 256 UTF-8 bytes.']],
};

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

function setupMonitorView() {
  $('monitor-panel').before(broadcastPanel());
  viewHooks.monitor = { exportLog: exportMonitor };
}

viewSetups.push(setupMonitorView);
