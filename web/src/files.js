// Files and YAPP: the received files, previews, and sending a file over a
// session with its transfer bar.

const YAPP_SEND_LIMIT = 16 * 1024 * 1024;
const PREVIEW_TEXT_LIMIT = 512 * 1024;
const TEXT_EXTENSIONS = new Set(['txt', 'csv', 'json', 'log', 'md', 'yapp', 'xml', 'ini', 'conf']);
const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp']);

function fileKind(name) {
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (TEXT_EXTENSIONS.has(extension)) return 'TXT';
  if (IMAGE_EXTENSIONS.has(extension)) return 'IMG';
  return 'FILE';
}

function anyTransferRunning(snapshot = state.snapshot) {
  return list(snapshot && snapshot.sessions).some((s) => s && s.transfer && typeof s.transfer === 'object');
}

let uploadPending = false;

function renderUpload(snapshot) {
  const selected = sessionsOf(snapshot)[state.selected] || {};
  const allowed = selected.state === 'Connected' && !selected.transfer && snapshot.yappEnabled === true && !uploadPending;
  $('send-file').disabled = !allowed;
}

function renderTransfer(snapshot) {
  const selected = sessionsOf(snapshot)[state.selected] || {};
  const raw = selected.transfer && typeof selected.transfer === 'object' ? selected.transfer : null;
  const transfer = raw ? {
    name: String(raw.name ?? ''), sending: raw.sending === true, confirm: raw.confirm === true,
    done: Math.max(0, Number(raw.done) || 0), size: Math.max(0, Number(raw.size) || 0),
  } : null;
  drawRegion('transfer', [state.selected, transfer], ([, item]) => {
    const bar = $('transfer-bar');
    bar.hidden = !item;
    if (!item) {
      bar.replaceChildren();
      return;
    }
    if (item.confirm) {
      // The station asks before the file's header has come in: the name and
      // size are shown only once they are known.
      bar.replaceChildren(...[
        el('span', { className: 'transfer-text', text: t('files.confirm', 'Przychodzący plik — przyjąć go?') }),
        item.name ? el('span', { className: 'transfer-name mono', text: item.name }) : null,
        item.size ? el('span', { className: 'transfer-count mono', text: (item.name ? ' · ' : '') + formatNumber(item.size) + ' B' }) : null,
        el('span', { className: 'spacer' }),
        el('button', { className: 'button small primary', attrs: { type: 'button', id: 'yapp-accept' }, text: t('files.accept', 'Przyjmij') }),
        el('button', { className: 'button small', attrs: { type: 'button', id: 'yapp-reject' }, text: t('files.reject', 'Odrzuć') }),
      ].filter(Boolean));
      return;
    }
    const progress = el('progress', { className: 'transfer-progress', attrs: { max: String(Math.max(1, item.size)), value: String(Math.min(item.done, Math.max(1, item.size))) } });
    bar.replaceChildren(
      el('span', { className: 'transfer-arrow', text: item.sending ? '↑' : '↓', attrs: { 'aria-hidden': 'true' } }),
      el('span', { className: 'transfer-name mono', text: item.name || 'YAPP' }),
      el('span', { className: 'transfer-count mono', text: ' · ' + item.done + ' / ' + item.size + ' B' }),
      progress,
      el('button', { className: 'button small', attrs: { type: 'button', id: 'yapp-cancel' }, text: t('files.cancel', 'Przerwij transfer') }),
    );
  });
}

async function sendYappFile(file) {
  if (!file) return;
  const picker = $('yapp-file');
  if (file.size > YAPP_SEND_LIMIT) {
    picker.value = '';
    showError(t('files.limit', 'Plik jest większy niż 16 MiB.'));
    return;
  }
  const session = state.selected;
  uploadPending = true;
  $('send-file').disabled = true;
  await guard(async () => {
    try {
      await request('yapp/send', { query: { session, name: file.name }, raw: file });
      toast(t('files.started', 'Rozpoczęto transfer YAPP'));
    } finally {
      picker.value = '';
      uploadPending = false;
      if (state.snapshot) renderUpload(state.snapshot);
    }
  });
}

// The received files: the last answer of the files command, and a ticket that
// drops answers overtaken by a newer request.
let filesAnswer = null;
let filesRun = 0;
let filesShown = [];
let previewRun = 0;

function normaliseFiles(answer) {
  const rows = Array.isArray(answer) ? answer : list(answer && answer.files);
  const files = rows.filter((f) => f && typeof f === 'object').map((f) => ({
    name: String(f.name ?? ''), size: Math.max(0, Number(f.size) || 0), modified: Number(f.modified) || 0,
  }));
  const used = files.reduce((sum, f) => sum + f.size, 0);
  if (Array.isArray(answer)) return { files, count: files.length, usedBytes: used, maxFiles: null };
  return {
    files,
    count: Number.isFinite(Number(answer && answer.count)) ? Number(answer.count) : files.length,
    usedBytes: Number.isFinite(Number(answer && answer.usedBytes)) ? Number(answer.usedBytes) : used,
    maxFiles: Number.isFinite(Number(answer && answer.maxFiles)) ? Number(answer.maxFiles) : null,
  };
}

async function loadFiles() {
  const run = ++filesRun;
  try {
    const answer = await request('files');
    if (run !== filesRun) return;
    filesAnswer = normaliseFiles(answer);
    drawFiles();
  } catch (error) {
    if (run !== filesRun) return;
    showError(error.message);
  }
}

function fileLayout() {
  return storage.get('localStorage', 'yapp-view') === 'grid' ? 'grid' : 'list';
}

function drawFiles() {
  const layout = fileLayout();
  for (const button of document.querySelectorAll('[data-file-layout]')) {
    button.setAttribute('aria-pressed', button.dataset.fileLayout === layout ? 'true' : 'false');
  }
  const box = $('file-list');
  box.classList.toggle('layout-grid', layout === 'grid');
  box.classList.toggle('layout-list', layout === 'list');
  if (!filesAnswer) {
    setText($('file-summary'), '');
    box.replaceChildren(emptyState(tr('Wczytywanie…', 'Loading…')));
    return;
  }
  const { files, count, usedBytes, maxFiles } = filesAnswer;
  setText($('file-summary'), tr('Pliki', 'Files') + ' ' + formatNumber(count) + ' / ' + (maxFiles === null ? '—' : formatNumber(maxFiles))
    + ' · ' + tr('zajęte miejsce', 'space used') + ' ' + formatNumber(usedBytes) + ' B');
  const search = $('file-search').value.trim().toLowerCase();
  const order = $('file-sort').value;
  const shown = files.filter((f) => !search || f.name.toLowerCase().includes(search));
  if (order === 'newest') shown.sort((a, b) => b.modified - a.modified);
  else if (order === 'largest') shown.sort((a, b) => b.size - a.size);
  else shown.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  filesShown = shown;
  if (!shown.length) {
    box.replaceChildren(emptyState(t('files.empty', 'Nie odebrano jeszcze żadnych plików.')));
    return;
  }
  const busy = anyTransferRunning();
  const items = shown.map((file, index) => {
    const kind = fileKind(file.name);
    const remove = el('button', { className: 'button small ghost danger file-delete', attrs: { type: 'button' }, dataset: { fileAction: 'delete', fileIndex: String(index) }, text: t('files.delete', 'Usuń') });
    remove.disabled = busy;
    return el('div', { className: 'file-item', attrs: { role: 'row' } }, [
      el('span', { className: 'file-kind kind-' + kind.toLowerCase(), text: kind }),
      el('span', { className: 'file-name mono', text: file.name, attrs: { title: file.name } }),
      el('span', { className: 'file-size mono', text: formatNumber(file.size) + ' B' }),
      el('span', { className: 'file-date mono', text: localDateTime(file.modified) }),
      el('span', { className: 'file-actions' }, [
        el('button', { className: 'button small', attrs: { type: 'button' }, dataset: { fileAction: 'preview', fileIndex: String(index) }, text: t('files.preview', 'Podgląd') }),
        el('button', { className: 'button small', attrs: { type: 'button' }, dataset: { fileAction: 'download', fileIndex: String(index) } }, [icon('download'), el('span', { text: t('files.download', 'Pobierz') })]),
        remove,
      ]),
    ]);
  });
  const head = layout === 'list' ? el('div', { className: 'file-item file-head', attrs: { role: 'row' } },
    [['Typ', 'Type', ''], ['Nazwa', 'Name', ''], ['Rozmiar', 'Size', 'file-size'], ['Odebrano', 'Received', 'file-date'], ['Akcje', 'Actions', 'file-actions']]
      .map(([pl, en, cls]) => el('span', { className: cls, text: tr(pl, en) }))) : null;
  box.replaceChildren(...(head ? [head] : []), ...items);
}

// A received file as a Blob, through GET /api/file with the page's headers.
async function fetchFile(name) {
  const headers = { 'X-Station-Request': '1' };
  if (state.token) headers.Authorization = 'Bearer ' + state.token;
  const response = await fetch('/api/file?' + formBody({ name }), { method: 'GET', headers, credentials: 'same-origin' });
  if (response.status === 401) openLoginDialog();
  if (!response.ok) throw failure(await readFailureText(response), response.status);
  return response.blob();
}

async function previewFile(file) {
  const run = ++previewRun;
  const dialog = $('yapp-preview-dialog');
  const body = dialog.querySelector('.dialog-body');
  setText(dialog.querySelector('h2'), t('files.preview', 'Podgląd') + ': ' + file.name);
  const sizeLines = () => el('ul', { className: 'preview-lines mono' }, [
    el('li', { text: t('files.file', 'Plik') + ': ' + file.name }),
    el('li', { text: t('files.size', 'Rozmiar') + ': ' + formatNumber(file.size) + ' B' }),
  ]);
  const kind = fileKind(file.name);
  openDialog(dialog);
  if (kind !== 'TXT' || file.size > PREVIEW_TEXT_LIMIT) {
    // Nothing to show inline, so the file is not fetched at all.
    body.replaceChildren(el('p', { className: 'hint preview-note', text: kind === 'IMG' ? t('files.image', 'Obrazów nie można tu podejrzeć.') : t('files.previewLimit', 'Brak podglądu.') }), sizeLines());
    return;
  }
  body.replaceChildren(el('p', { className: 'hint preview-note', text: t('files.loading', 'Wczytywanie pliku…') }));
  try {
    const blob = await fetchFile(file.name);
    if (run !== previewRun || !dialog.open) return;
    if (blob.size > PREVIEW_TEXT_LIMIT) {
      body.replaceChildren(el('p', { className: 'hint preview-note', text: t('files.previewLimit', 'Brak podglądu.') }), sizeLines());
      return;
    }
    const text = new TextDecoder('utf-8').decode(await blob.arrayBuffer());
    if (run !== previewRun) return;
    body.replaceChildren(el('p', { className: 'hint preview-note', text: t('files.text', 'Podgląd tekstu') }), el('pre', { className: 'preview-text mono', text }));
  } catch {
    if (run !== previewRun) return;
    body.replaceChildren(el('p', { className: 'dialog-error preview-error', text: t('files.readError', 'Nie udało się odczytać pliku.') }), sizeLines());
  }
}

async function downloadFile(file) {
  try {
    downloadBlob(file.name, await fetchFile(file.name));
  } catch {
    showError(t('files.downloadError', 'Nie udało się pobrać pliku.'));
  }
}

async function deleteFile(file) {
  if (anyTransferRunning()) {
    showError(t('files.busy', 'Podczas transferu nie można usuwać plików.'));
    return;
  }
  await guard(() => request('files/delete', { body: { name: file.name } }));
  await loadFiles();
}

function setupFilesView() {
  // The composer's upload button and its hidden file picker.
  const picker = el('input', { attrs: { type: 'file', id: 'yapp-file', tabindex: '-1', 'aria-hidden': 'true' }, hidden: true });
  const upload = el('button', { className: 'button', attrs: { type: 'button', id: 'send-file', title: 'Wyślij plik', 'aria-label': 'Wyślij plik' } }, [icon('upload')]);
  upload.disabled = true;
  $('send-message').before(upload);
  $('composer').append(picker);
  upload.addEventListener('click', () => { if (!upload.disabled) picker.click(); });
  picker.addEventListener('change', () => sendYappFile(picker.files && picker.files[0]));

  $('transfer-bar').addEventListener('click', (event) => {
    const session = state.selected;
    if (event.target.closest('#yapp-accept')) guard(() => request('yapp/accept', { body: { session, accept: 'true' } }));
    else if (event.target.closest('#yapp-reject')) guard(() => request('yapp/accept', { body: { session, accept: 'false' } }));
    else if (event.target.closest('#yapp-cancel')) guard(() => request('yapp/cancel', { body: { session } }));
  });

  // The files view's toolbar: search, sort order and layout.
  const search = el('input', { attrs: { type: 'search', id: 'file-search', autocomplete: 'off', placeholder: 'Szukaj pliku', 'aria-label': 'Szukaj pliku' } });
  const sort = biAttr(el('select', { attrs: { id: 'file-sort' } }, [
    el('option', { attrs: { value: 'name' }, text: 'Nazwa' }),
    el('option', { attrs: { value: 'newest' }, text: 'Najnowsze' }),
    el('option', { attrs: { value: 'largest' }, text: 'Największe' }),
  ]), 'aria-label', 'Kolejność', 'Sort order');
  const layouts = el('div', { className: 'segmented', attrs: { role: 'group' } }, [
    el('button', { className: 'segment', attrs: { type: 'button', 'aria-pressed': 'true' }, dataset: { fileLayout: 'list' }, text: 'Lista' }),
    el('button', { className: 'segment', attrs: { type: 'button', 'aria-pressed': 'false' }, dataset: { fileLayout: 'grid' }, text: 'Kafelki' }),
  ]);
  $('file-summary').before(el('div', { className: 'file-toolbar' }, [search, sort, layouts]));
  search.addEventListener('input', () => { drawFiles(); loadFiles(); });
  sort.addEventListener('change', () => { drawFiles(); loadFiles(); });
  layouts.addEventListener('click', (event) => {
    const button = event.target.closest('[data-file-layout]');
    if (!button) return;
    storage.set('localStorage', 'yapp-view', button.dataset.fileLayout);
    drawFiles();
  });
  $('files-refresh').addEventListener('click', loadFiles);
  $('file-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-file-action]');
    const file = button && filesShown[Number(button.dataset.fileIndex)];
    if (!file) return;
    if (button.dataset.fileAction === 'preview') previewFile(file);
    else if (button.dataset.fileAction === 'download') downloadFile(file);
    else deleteFile(file);
  });
  $('yapp-preview-dialog').onClosed = () => { previewRun += 1; };

  viewHooks.files = { enter: loadFiles };
  renderers.push(renderUpload, renderTransfer);
  renderers.push((snapshot) => {
    drawRegion('filesBusy', anyTransferRunning(snapshot), (busy) => {
      for (const button of document.querySelectorAll('#file-list .file-delete')) button.disabled = busy;
    });
  });
  languageHooks.push(() => { if (filesAnswer) drawFiles(); });
}

viewSetups.push(setupFilesView);
