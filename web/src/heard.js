// MHeard: the recently heard list in the terminal and the MHeard table.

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

function setupHeardView() {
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

  renderers.push(renderRecent, renderHeardTable);
}

viewSetups.push(setupHeardView);
