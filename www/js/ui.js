// Small DOM helpers shared by the screens: element building, the message bar, labelled form
// fields and the pager.

// el('button', { class: 'x', onclick: f }, 'text', child, ...)
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else if (name === 'class') node.className = value;
    else if (value === true) node.setAttribute(name, '');
    else node.setAttribute(name, String(value));
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// The message bar under the navigation: one message at a time, errors until dismissed.
export function showError(text) {
  setMessage(text, 'error');
}

export function showSuccess(text) {
  setMessage(text, 'success');
}

export function clearMessage() {
  const bar = document.getElementById('message');
  bar.hidden = true;
  bar.querySelector('.message-text').textContent = '';
}

function setMessage(text, kind) {
  const bar = document.getElementById('message');
  bar.className = `message ${kind}`;
  bar.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  bar.querySelector('.message-text').textContent = text;
  bar.hidden = false;
  // Counts the messages shown, so that a repeated text still tells a new event from an old one.
  bar.dataset.seq = String(Number(bar.dataset.seq ?? 0) + 1);
}

let fieldCounter = 0;

// A labelled input with room for its error text; hint goes under the label.
export function field({ name, label, value = '', hint, type = 'text', inputmode, required, list, options }) {
  const id = `f-${name}-${++fieldCounter}`;
  const describedBy = [hint ? `${id}-hint` : null, `${id}-error`].filter(Boolean).join(' ');
  let input;
  if (options) {
    input = el('select', { id, name, 'aria-describedby': describedBy },
               options.map((o) => el('option', { value: o.value, selected: String(o.value) === String(value) }, o.label)));
  } else if (type === 'textarea') {
    input = el('textarea', { id, name, rows: 2, 'aria-describedby': describedBy });
    input.value = value;
  } else {
    input = el('input', { id, name, type, inputmode, list, required, 'aria-describedby': describedBy,
                          autocomplete: 'off' });
    if (type !== 'file') input.value = value;
  }
  return el('div', { class: 'field' },
            el('label', { for: id }, label),
            hint ? el('small', { id: `${id}-hint`, class: 'hint' }, hint) : null,
            input,
            el('small', { id: `${id}-error`, class: 'field-error', 'aria-live': 'polite' }));
}

function summaryHeading(count) {
  return count === 1 ? 'Please correct this field:' : `Please correct these ${count} fields:`;
}

// Shows the first error of a form and puts the cursor into its field.
export function reportFormErrors(errors, summary) {
  summary.replaceChildren(
    el('p', {}, summaryHeading(errors.length)),
    el('ul', {}, errors.map((e) => el('li', { 'data-for': e.input.id || null }, e.text))));
  summary.hidden = false;
  errors[0].input.focus();
}

// A field corrected since the last submit leaves the list of errors at once; the list goes
// when nothing is left in it.
export function forgetFormError(summary, input) {
  const item = input.id ? summary.querySelector(`li[data-for="${CSS.escape(input.id)}"]`) : null;
  if (!item) return;
  item.remove();
  const left = summary.querySelectorAll('li').length;
  if (left === 0) summary.hidden = true;
  else summary.querySelector('p').textContent = summaryHeading(left);
}

// Gives every cell of a records table its column's name, which narrow screens show beside the
// value when the rows are laid out as cards.
export function labelCells(table) {
  const names = [...table.tHead.rows[0].cells].map((th) => th.textContent);
  for (const row of table.tBodies[0].rows) {
    [...row.cells].forEach((cell, i) => { cell.dataset.label = names[i] ?? ''; });
  }
  return table;
}

export const kPageSizes = [10, 20, 50, 100];

// "Page 2 of 5 (87 products)" with previous/next buttons and a page-size choice.
export function pager({ pageNumber, pageSize, total, noun, onChange }) {
  const pages = Math.max(1, Math.ceil(total / pageSize));
  const sizeId = `page-size-${noun}`;
  return el('nav', { class: 'pager', 'aria-label': `Pages of ${noun}` },
    el('button', { type: 'button', disabled: pageNumber <= 1, onclick: () => onChange(pageNumber - 1, pageSize) }, '‹ Previous'),
    el('span', { class: 'page-info', 'data-testid': `${noun}-page-info` },
       `Page ${pageNumber} of ${pages} · ${total} ${noun} in all`),
    el('button', { type: 'button', disabled: pageNumber >= pages, onclick: () => onChange(pageNumber + 1, pageSize) }, 'Next ›'),
    el('label', { for: sizeId }, 'Per page'),
    el('select', { id: sizeId, onchange: (e) => onChange(1, Number(e.target.value)) },
       kPageSizes.map((n) => el('option', { value: n, selected: n === pageSize }, n))));
}

export function formatMoney(value) {
  return typeof value === 'number' ? value.toFixed(2) : String(value);
}

// A dialog holding a form; resolves when it closes. onSubmit returns true to close it.
export function openDialog({ title, body, submitLabel, onSubmit }) {
  const summary = el('div', { class: 'form-errors', role: 'alert', hidden: true });
  const form = el('form', { method: 'dialog', novalidate: true },
    el('h2', {}, title), summary, body,
    el('div', { class: 'actions' },
       el('button', { type: 'submit', class: 'primary' }, submitLabel),
       el('button', { type: 'button', value: 'cancel', onclick: () => dialog.close() }, 'Cancel')));
  const dialog = el('dialog', { 'aria-label': title }, form);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    summary.hidden = true;
    const submit = form.querySelector('button[type=submit]');
    submit.disabled = true;
    try {
      if (await onSubmit(form, summary)) dialog.close();
    } finally {
      submit.disabled = false;
    }
  });
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
  form.querySelector('input, select, textarea')?.focus();
  return dialog;
}

// A server's refusal shown inside an open form, where the owner is looking.
export function showFormError(summary, text) {
  summary.replaceChildren(el('p', {}, text));
  summary.hidden = false;
}
