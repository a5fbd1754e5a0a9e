// Statistics: the view, which exists only while the station collects them,
// and its tables.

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

function setupStatsView() {
  viewHooks.stats = {
    update(answer) {
      statsAnswer = answer;
      drawStats();
    },
  };
  languageHooks.push(drawStats);
}

viewSetups.push(setupStatsView);
