// Small DOM helpers every screen builds with: elements, amounts, lists that become cards on
// narrow screens, labelled fields, dialogs and the loading note. Data only ever goes in as text.

import { dayText as formatDay, money as formatMoney } from './format.js';

export const money = formatMoney;
export const dayText = formatDay;

// el('button', { class: 'x', onclick: f }, 'text', child, [more, [children]]): children are
// flattened to any depth; strings and numbers become text nodes; null, undefined and false are
// left out. Attributes: on* are listeners, true is an empty attribute, false/null none.
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') node.addEventListener(name.slice(2), value);
    else if (name === 'class') node.className = value;
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else if (value === true) node.setAttribute(name, '');
    else node.setAttribute(name, String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

let fieldCounter = 0;

// A labelled input (or select, or textarea) with room for a hint and an error:
// field({ name, label, type, value, hint, options: [{value, label}], required, inputmode }).
export function field({ name, label, type = 'text', value = '', hint, options, required, inputmode, autocomplete = 'off', min, max, step }) {
  const id = `f-${name}-${++fieldCounter}`;
  const describedBy = [hint ? `${id}-hint` : null, `${id}-error`].filter(Boolean).join(' ');
  let input;
  if (options) {
    input = el('select', { id, name, required, 'aria-describedby': describedBy },
      options.map((o) => el('option', { value: o.value, selected: String(o.value) === String(value) }, o.label)));
  } else if (type === 'textarea') {
    input = el('textarea', { id, name, rows: 3, required, 'aria-describedby': describedBy });
    input.value = value ?? '';
  } else {
    input = el('input', { id, name, type, inputmode, required, autocomplete, min, max, step, 'aria-describedby': describedBy });
    if (type === 'checkbox') input.checked = Boolean(value);
    else input.value = value ?? '';
  }
  const labelNode = el('label', { for: id }, label);
  if (type === 'checkbox') {
    return el('div', { class: 'field field-check' }, input, labelNode,
      hint ? el('small', { id: `${id}-hint`, class: 'hint' }, hint) : null,
      el('small', { id: `${id}-error`, class: 'field-error' }));
  }
  return el('div', { class: 'field' }, labelNode,
    hint ? el('small', { id: `${id}-hint`, class: 'hint' }, hint) : null,
    input,
    el('small', { id: `${id}-error`, class: 'field-error' }));
}

// Marks the field named `name` in `form` as refused with `text` (or clears it with null).
export function fieldError(form, name, text) {
  const input = form.elements.namedItem(name);
  if (!(input instanceof Element)) return false;
  const error = document.getElementById(`${input.id}-error`);
  if (text) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
  if (error) error.textContent = text ?? '';
  return true;
}

function clearFieldErrors(form) {
  for (const input of form.querySelectorAll('[aria-invalid]')) fieldError(form, input.name, null);
}

// A list of rows: a <table> on wide screens, a card per row under 700 px with each value
// labelled by its column's title. columns: [{ key, title, render?(row) -> text|Node,
// align?: 'end', important? }]; onOpen(row) makes the first column a button that opens the row.
export function list({ label, columns, rows, onOpen, rowId, empty = 'Nothing to show.' }) {
  if (!rows.length) return el('p', { class: 'empty' }, empty);
  const head = el('thead', {}, el('tr', {}, columns.map((c) => el('th', {
    scope: 'col', class: [c.align === 'end' ? 'num' : '', c.important ? 'important' : ''].join(' ').trim() || null,
  }, c.title))));
  const body = el('tbody', {}, rows.map((row) => el('tr', { 'data-id': rowId ? rowId(row) : null },
    columns.map((c, i) => {
      let content = c.render ? c.render(row) : row[c.key];
      if (i === 0 && onOpen) {
        content = el('button', { type: 'button', class: 'link', onclick: () => onOpen(row) }, content);
      }
      return el('td', {
        'data-label': c.title,
        class: [c.align === 'end' ? 'num' : '', c.important ? 'important' : ''].join(' ').trim() || null,
      }, content);
    }))));
  return el('div', { class: 'list' }, el('table', { class: 'cards', 'aria-label': label }, head, body));
}

// A modal dialog with a form: body is any node(s); onSubmit(form, dialog) may throw (an
// ApiError naming a field marks that field) or return false to stay open. Escape and Cancel
// close it. Resolves to onSubmit's result, or null when cancelled.
export function openDialog({ title, body, submitLabel = 'Save', cancelLabel = 'Cancel', onSubmit, danger = false }) {
  return new Promise((resolve) => {
    const before = document.activeElement;
    const titleId = `d-title-${++fieldCounter}`;
    const problem = el('p', { class: 'dialog-error', role: 'alert' });
    const submit = el('button', { type: 'submit', class: danger ? 'danger' : 'primary' }, submitLabel);
    const cancel = el('button', { type: 'button' }, cancelLabel);
    const form = el('form', { method: 'dialog', novalidate: true },
      el('h2', { id: titleId }, title),
      el('div', { class: 'dialog-body' }, body),
      problem,
      el('div', { class: 'dialog-buttons' }, cancel, submit));
    const dialog = el('dialog', { 'aria-labelledby': titleId }, form);
    let result = null;
    const close = () => {
      if (dialog.open) dialog.close();
    };
    cancel.addEventListener('click', close);
    dialog.addEventListener('close', () => {
      dialog.remove();
      if (before instanceof HTMLElement && before.isConnected) before.focus();
      resolve(result);
    });
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      problem.textContent = '';
      clearFieldErrors(form);
      submit.disabled = true;
      try {
        const outcome = onSubmit ? await onSubmit(form, dialog) : true;
        if (outcome === false) return;
        result = outcome ?? true;
        close();
      } catch (error) {
        const named = error?.field && fieldError(form, error.field, error.message);
        problem.textContent = error?.message ?? String(error);
        if (named) form.elements.namedItem(error.field).focus();
      } finally {
        submit.disabled = false;
      }
    });
    document.body.append(dialog);
    dialog.showModal();
    const first = form.querySelector('input, select, textarea');
    (first ?? submit).focus();
  });
}

// Asks a yes-or-no question; resolves to true when confirmed.
export async function confirmDialog({ title, text, confirmLabel = 'OK', danger = false }) {
  const answer = await openDialog({ title, body: el('p', {}, text), submitLabel: confirmLabel, danger });
  return answer === true;
}

// Shows "Loading…" in `view` until the returned function is called.
export function loading(view) {
  const note = el('p', { class: 'loading', role: 'status' }, 'Loading…');
  view.append(note);
  return () => note.remove();
}

// A figure with its label, for the cards of a summary: figure('Takings', '€120.00', 'last week €100.00').
export function figure(label, value, ...notes) {
  return el('div', { class: 'figure' },
    el('p', { class: 'figure-label' }, label),
    el('p', { class: 'figure-value' }, value),
    notes.filter(Boolean).map((n) => el('p', { class: 'figure-note' }, n)));
}
