// Dialogs: the stack of open dialogs, the login and operator account dialogs,
// dialogs built by the script, and the yes-or-no question.

const openDialogs = [];

function openDialog(dialog) {
  if (!dialog.open) dialog.showModal();
  const index = openDialogs.indexOf(dialog);
  if (index >= 0) openDialogs.splice(index, 1);
  openDialogs.push(dialog);
  if (!$('error').hidden) placeErrorBanner();
}

function closeDialog(dialog) {
  if (dialog.open) dialog.close();
}

function wireDialog(dialog) {
  dialog.addEventListener('close', () => {
    const index = openDialogs.indexOf(dialog);
    if (index >= 0) openDialogs.splice(index, 1);
    if (dialog.contains($('error'))) placeErrorBanner();
    if (dialog.onClosed) dialog.onClosed();
  });
  dialog.addEventListener('click', (event) => {
    const button = event.target.closest('[data-close-dialog]');
    if (button && dialog.contains(button) && !dialog.classList.contains('required')) closeDialog(dialog);
  });
}

function openLoginDialog() {
  const dialog = $('token-dialog');
  if (dialog.open) return;
  $('login-error').hidden = true;
  $('login-password').value = '';
  openDialog(dialog);
  $('login-username').focus();
}

let accountRequired = false;

function openAccountDialog(required) {
  const dialog = $('account-dialog');
  accountRequired = accountRequired || Boolean(required);
  dialog.classList.toggle('required', accountRequired);
  $('account-cancel').hidden = accountRequired;
  $('account-logout').hidden = accountRequired;
  if (dialog.open) return;
  $('account-error').hidden = true;
  $('account-password').value = '';
  const login = $('token-dialog');
  if (login.open) closeDialog(login);
  openDialog(dialog);
  $('account-username').focus();
}

function showDialogError(node, message) {
  setText(node, describeError(message));
  node.hidden = false;
}

function setupAuthDialogs() {
  $('token-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = $('login-submit');
    button.disabled = true;
    $('login-error').hidden = true;
    try {
      const answer = await authResponse('auth/login', {
        username: $('login-username').value.trim(),
        password: $('login-password').value,
      });
      if (answer.forceChange === true) {
        closeDialog($('token-dialog'));
        $('account-username').value = $('login-username').value.trim();
        openAccountDialog(true);
      } else {
        location.reload();
      }
    } catch (error) {
      showDialogError($('login-error'), error.message);
    } finally {
      button.disabled = false;
    }
  });

  const account = $('account-dialog');
  // In the required mode the dialog cannot be dismissed: Escape does nothing
  // and a close that slipped through opens it again.
  account.addEventListener('cancel', (event) => {
    if (accountRequired) event.preventDefault();
  });
  account.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && accountRequired) event.preventDefault();
  });
  account.onClosed = () => {
    if (accountRequired && !accountSaved) setTimeout(() => openDialog(account), 0);
  };
  $('account-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = $('account-submit');
    button.disabled = true;
    $('account-error').hidden = true;
    try {
      await authResponse('auth/account', {
        username: $('account-username').value.trim(),
        password: $('account-password').value,
      });
      accountSaved = true;
      location.reload();
    } catch (error) {
      showDialogError($('account-error'), error.message);
    } finally {
      button.disabled = false;
    }
  });
  // Logging out ends the operator's login session only: the bearer token is
  // what lets this browser reach the station at all, and it stays, so the
  // login dialog can open again after the reload.
  $('account-logout').addEventListener('click', () => guard(async () => {
    await request('auth/logout');
    location.reload();
  }));
  $('open-account').addEventListener('click', () => openAccountDialog(false));
}
let accountSaved = false;

// The head of a dialog: its title and the close button.
function dialogHead(heading) {
  const closeButton = el('button', {
    className: 'icon-button dialog-close',
    attrs: { type: 'button', title: 'Zamknij', 'data-close-dialog': '' },
  }, [icon('close-circle-outline')]);
  return el('header', { className: 'dialog-head' }, [heading, closeButton]);
}

// Dialogs that index.html writes as their title, body and foot: each goes
// into a form of the id that its data-form names, under the dialog's head.
function frameDialogs() {
  for (const dialog of document.querySelectorAll('dialog[data-form]')) {
    const form = el('form', { className: 'dialog-form', attrs: { method: 'dialog', id: dialog.dataset.form } });
    delete dialog.dataset.form;
    form.append(dialogHead(dialog.querySelector(':scope > h2')), ...dialog.children);
    dialog.append(form);
  }
}

// Dialogs that the script adds: a head with a title, a body and buttons.
function makeDialog(id, { title, titleKey, wide, dynamic }) {
  const heading = el('h2', { text: title, attrs: { id: id + '-title' } });
  if (titleKey) heading.dataset.xrnText = titleKey;
  const body = el('div', { className: 'dialog-body' });
  if (dynamic) body.dataset.xrnDynamic = '';
  const foot = el('footer', { className: 'dialog-foot' });
  const dialog = el('dialog', {
    className: 'dialog' + (wide ? ' wide' : ''),
    attrs: { id, 'aria-labelledby': id + '-title' },
  }, [el('div', { className: 'dialog-form' }, [
    dialogHead(heading),
    body,
    foot,
  ])]);
  document.body.append(dialog);
  wireDialog(dialog);
  return { dialog, body, foot };
}

// A yes-or-no question in a dialog of the page; closing it means no.
let confirmDialog = null;
function askConfirm(text, okPl, okEn) {
  if (!confirmDialog) {
    confirmDialog = makeDialog('confirm-dialog', { title: '', dynamic: true });
    confirmDialog.text = el('p', { className: 'dialog-lead', attrs: { id: 'confirm-text' } });
    confirmDialog.body.append(confirmDialog.text);
    confirmDialog.cancel = el('button', { className: 'button', attrs: { type: 'button', id: 'confirm-cancel' } });
    confirmDialog.ok = el('button', { className: 'button primary', attrs: { type: 'button', id: 'confirm-ok' } });
    confirmDialog.foot.append(confirmDialog.cancel, confirmDialog.ok);
  }
  const box = confirmDialog;
  setText(box.dialog.querySelector('h2'), tr('Potwierdzenie', 'Please confirm'));
  setText(box.text, text);
  setText(box.cancel, tr('Anuluj', 'Cancel'));
  setText(box.ok, tr(okPl, okEn));
  return new Promise((resolve) => {
    let answered = false;
    const finish = (value) => {
      if (answered) return;
      answered = true;
      box.ok.onclick = null;
      box.cancel.onclick = null;
      box.dialog.onClosed = null;
      closeDialog(box.dialog);
      resolve(value);
    };
    box.ok.onclick = () => finish(true);
    box.cancel.onclick = () => finish(false);
    box.dialog.onClosed = () => finish(false);
    openDialog(box.dialog);
    box.cancel.focus();
  });
}
