// The layout that index.html leaves to the script: panel and view builders,
// the monitor and diagnostics views, the settings tabs and the dialogs that
// only the views open.

function navButton(key, iconName) {
  return el('button', { className: 'nav-item', attrs: { type: 'button' }, dataset: { view: key } }, [
    icon(iconName),
    el('span', { className: 'nav-label', text: viewText(key, 'title') }),
  ]);
}

function panel(id, help, title, tag, tools, body) {
  const head = el('header', { className: 'panel-head' }, [
    el('div', { className: 'panel-title' }, [el('h2', { text: title }), tag ? el('span', { className: 'tag', text: tag }) : null]),
    tools ? el('div', { className: 'panel-tools' }, tools) : null,
  ]);
  return el('article', { className: 'panel', attrs: { id }, dataset: { help } }, [head, ...body]);
}

function view(key, children) {
  return el('section', { className: 'view', attrs: { id: 'view-' + key }, dataset: { viewKey: key }, hidden: true }, children);
}

// The views that index.html writes as their panels alone (the template
// "view-panels"): each panel goes into its view's section in the template's
// place, with the panel's title and tools gathered into its head.
function frameViews() {
  const panels = $('view-panels');
  panels.replaceWith(...[...panels.content.children].map((article) => {
    const key = article.dataset.viewPanel;
    delete article.dataset.viewPanel;
    article.prepend(el('header', { className: 'panel-head' }, [...article.querySelectorAll(':scope > .panel-title, :scope > .panel-tools')]));
    return view(key, [article]);
  }));
}

function emptyState(text, hint) {
  if (!hint) return el('div', { className: 'empty-state plain' }, [el('span', { text })]);
  return el('div', { className: 'empty-state' }, [el('strong', { text }), el('span', { text: hint })]);
}

function monitorList(id) {
  return el('div', { className: 'monitor-lines mono', attrs: { id }, dataset: { xrnDynamic: '' } });
}

// Finishes the layout that index.html leaves to the script: the monitor view
// and dialog, the diagnostics view, the settings tabs, the dialogs that only
// the views open, and the terminal's own actions in its panel head.
function finishLayout() {
  const nav = $('nav');
  const heardButton = nav.querySelector('[data-view="heard"]');
  heardButton.after(navButton('monitor', 'monitor'));
  nav.append(navButton('diagnostics', 'antenna'));

  const pauseButton = el('button', { className: 'button small', attrs: { type: 'button', id: 'monitor-pause' } }, [
    icon('pause'), el('span', { text: t('monitor.pause', 'Wstrzymaj widok'), dataset: { xrnText: 'monitor.pause' } }),
  ]);
  const exportButton = el('button', { className: 'button small', attrs: { type: 'button', id: 'monitor-export' } }, [
    icon('download'), el('span', { text: 'Eksportuj' }),
  ]);
  const monitorPanel = panel('monitor-panel', 'monitor', 'Monitor ramek', null, [
    el('span', { className: 'tag live', attrs: { id: 'monitor-badge' }, dataset: { xrnDynamic: '' }, text: t('monitor.live', 'NA ŻYWO') }),
    pauseButton, exportButton,
  ], [
    monitorList('monitor-view-lines'),
    el('p', { className: 'panel-foot' }, [el('span', { text: 'UTC · ostatnie 500 wierszy' }), ' · ', el('span', { text: 'Odbiór trwa także po zamknięciu przeglądarki.' })]),
  ]);
  $('view-heard').after(view('monitor', [monitorPanel]));

  const monitorDialog = makeDialog('monitor-dialog', { title: 'Monitor ramek', wide: true });
  monitorDialog.body.append(monitorList('monitor-dialog-lines'));
  monitorDialog.foot.append(el('button', { className: 'button', attrs: { type: 'button', 'data-close-dialog': '' }, text: 'Zamknij' }));
  const enlarge = el('button', { className: 'button small', attrs: { type: 'button', id: 'monitor-enlarge' } }, [el('span', { text: 'Powiększ' })]);
  $('terminal-monitor-panel').querySelector('.panel-head').append(el('div', { className: 'panel-tools' }, [enlarge]));
  enlarge.addEventListener('click', () => { render(); openDialog(monitorDialog.dialog); });
  pauseButton.addEventListener('click', () => {
    state.frozen = !state.frozen;
    renderMonitorControls();
    if (!state.frozen) render();
  });
  exportButton.addEventListener('click', () => {
    if (viewHooks.monitor && viewHooks.monitor.exportLog) viewHooks.monitor.exportLog();
  });

  const diagnostics = panel('diagnostics-panel', 'diagnostics', 'Stan stacji', null, [
    el('button', { className: 'button small', attrs: { type: 'button', id: 'diagnostics-refresh' } }, [icon('refresh'), el('span', { text: 'Odśwież' })]),
  ], [el('div', { className: 'diagnostics-body', attrs: { id: 'diagnostics-body' } }, [
    emptyState('Diagnostyka nie została jeszcze wczytana.'),
  ])]);
  $('view-settings').after(view('diagnostics', [diagnostics]));
  $('diagnostics-refresh').addEventListener('click', () => {
    if (viewHooks.diagnostics && viewHooks.diagnostics.enter) viewHooks.diagnostics.enter();
  });

  const tabs = $('settings-tabs');
  const body = $('settings-body');
  for (const [key, iconName, catalogKey] of SETTINGS_TABS) {
    const tab = el('button', {
      className: 'settings-tab',
      attrs: { type: 'button', role: 'tab', id: 'settings-tab-' + key, 'aria-controls': 'settings-section-' + key },
      dataset: { settingsTab: key },
    }, [icon(iconName), el('span', { text: t(catalogKey, catalogKey), dataset: { xrnText: catalogKey } })]);
    tabs.append(tab);
    body.append(el('section', {
      className: 'settings-section',
      attrs: { id: 'settings-section-' + key, role: 'tabpanel', 'aria-labelledby': 'settings-tab-' + key },
      hidden: true,
    }, [emptyState('Ustawienia tej sekcji nie zostały jeszcze wczytane.')]));
  }
  tabs.addEventListener('click', (event) => {
    const tab = event.target.closest('[data-settings-tab]');
    if (tab) selectSettingsTab(tab.dataset.settingsTab);
  });
  selectSettingsTab('station');

  const leave = makeDialog('settings-leave-dialog', { title: 'Niezapisane zmiany', titleKey: 'settings.unsaved' });
  leave.body.append(el('p', { className: 'dialog-lead', text: 'Masz niezapisane zmiany w ustawieniach. Co chcesz zrobić?' }));
  leave.foot.append(
    el('button', { className: 'button ghost', attrs: { type: 'button', id: 'settings-leave-discard' }, dataset: { xrnText: 'settings.discard' }, text: t('settings.discard', 'Odrzuć zmiany') }),
    el('span', { className: 'spacer' }),
    el('button', { className: 'button', attrs: { type: 'button', id: 'settings-leave-stay' }, dataset: { xrnText: 'settings.stay' }, text: t('settings.stay', 'Zostań') }),
    el('button', { className: 'button primary', attrs: { type: 'button', id: 'settings-leave-save' }, dataset: { xrnText: 'settings.save' }, text: t('settings.save', 'Zapisz ustawienia') }),
  );
  const restart = makeDialog('config-restart-dialog', { title: 'Wymagane rozłączenie' });
  restart.body.append(el('p', { className: 'dialog-lead', text: 'Ta zmiana wymaga rozłączenia sesji terminala i MailBox. Rozłączyć je i zapisać ustawienia?' }));
  restart.foot.append(
    el('button', { className: 'button', attrs: { type: 'button', id: 'config-restart-cancel', 'data-close-dialog': '' }, text: 'Anuluj' }),
    el('button', { className: 'button primary', attrs: { type: 'button', id: 'config-restart-confirm' }, text: 'Rozłącz i zapisz' }),
  );
  const preview = makeDialog('yapp-preview-dialog', { title: 'Podgląd pliku', wide: true, dynamic: true });
  preview.foot.append(el('button', { className: 'button', attrs: { type: 'button', 'data-close-dialog': '' }, text: 'Zamknij' }));

  // The terminal's actions live in its panel head.
  const tools = $('terminal-tools');
  for (const id of ['open-connect', 'open-ping', 'send-beacon']) {
    const button = $(id);
    button.classList.add('small');
    tools.append(button);
  }
}

function selectSettingsTab(key) {
  for (const tab of document.querySelectorAll('[data-settings-tab]')) {
    const active = tab.dataset.settingsTab === key;
    tab.classList.toggle('active', active);
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
  }
  for (const section of document.querySelectorAll('.settings-section')) {
    section.hidden = section.id !== 'settings-section-' + key;
  }
  if (viewHooks.settings && viewHooks.settings.tabChanged) viewHooks.settings.tabChanged(key);
}
