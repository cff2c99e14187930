// The Taxes and discounts screen: both lists side by side, one implementation for the two.

import { api } from './api.js';
import { readForm } from './validate.js';
import {
  el, field, labelCells, openDialog, reportFormErrors, showError, showFormError, showSuccess,
} from './ui.js';

export const rateKinds = {
  tax: { route: 'tax', listKey: 'taxes', singular: 'tax', plural: 'taxes', title: 'Taxes' },
  discount: { route: 'discount', listKey: 'discounts', singular: 'discount', plural: 'discounts', title: 'Discounts' },
};

const kFields = [
  { name: 'id', label: 'Id', kind: 'integer' },
  { name: 'name', label: 'Name', kind: 'text' },
  { name: 'percentage', label: 'Rate in %', kind: 'percent' },
];

// 0.2 -> "20 %", without the float noise of 0.07 * 100.
export function percentText(fraction) {
  return `${percentNumber(fraction)} %`;
}

function percentNumber(fraction) {
  return Number((fraction * 100).toPrecision(12));
}

export function rateLabel(rate) {
  return `${rate.name} (${percentText(rate.percentage)})`;
}

export async function showRates(root) {
  root.replaceChildren(el('h1', {}, 'Taxes and discounts'),
                       el('p', { class: 'loading' }, 'Loading the taxes and discounts…'));
  const reload = () => showRates(root);
  const sections = await Promise.all(Object.values(rateKinds).map((kind) => rateSection(kind, reload)));
  root.replaceChildren(el('h1', {}, 'Taxes and discounts'), el('div', { class: 'rate-columns' }, sections));
}

async function rateSection(kind, reload) {
  const head = el('div', { class: 'screen-head' },
                  el('h2', {}, kind.title),
                  el('button', { type: 'button', class: 'primary', onclick: () => editRate(kind, null, reload) },
                     `Add a ${kind.singular}`));
  let rates;
  try {
    rates = (await api.loadRates(kind))[kind.listKey];
  } catch (e) {
    showError(e.message);
    return el('section', { 'aria-label': kind.title }, head,
              el('p', { class: 'empty' }, `The ${kind.plural} could not be loaded.`),
              el('button', { type: 'button', onclick: reload }, 'Try again'));
  }
  return el('section', { 'aria-label': kind.title, 'data-kind': kind.singular }, head,
    rates.length === 0 ? el('p', { class: 'empty' }, `No ${kind.plural} yet.`) :
    el('div', { class: 'table-wrap' }, labelCells(el('table', { class: 'records', 'aria-label': kind.title },
      el('thead', {}, el('tr', {}, ['Id', 'Name', 'Rate', 'Actions'].map((h) => el('th', { scope: 'col' }, h)))),
      el('tbody', {}, rates.map((r) => el('tr', { 'data-id': String(r.id) },
        el('td', { class: 'num' }, String(r.id)),
        el('td', {}, r.name),
        el('td', { class: 'num', title: `stored as ${r.percentage}` }, percentText(r.percentage)),
        el('td', { class: 'row-actions' },
           el('button', { type: 'button', onclick: () => editRate(kind, r, reload), 'aria-label': `Edit ${kind.singular} ${r.name}` }, 'Edit'),
           el('button', { type: 'button', class: 'danger', onclick: () => removeRate(kind, r, reload),
                          'aria-label': `Delete ${kind.singular} ${r.name}` }, 'Delete')))))))));
}

// The products that name a rate, counted over all of them, not only a page.
async function productsUsing(kind, rate) {
  const key = kind.singular === 'tax' ? 'taxid' : 'discountid';
  const { products } = await api.loadAllProducts();
  return products.filter((p) => String(p[key]) === String(rate.id)).length;
}

async function removeRate(kind, rate, reload) {
  let users;
  try {
    users = await productsUsing(kind, rate);
  } catch (e) {
    showError(`${e.message} The ${kind.singular} ${rate.id} "${rate.name}" was not deleted: ` +
              'whether products use it could not be checked.');
    return;
  }
  const question = users === 0
    ? `Delete the ${kind.singular} ${rate.id} "${rate.name}"? No product uses it.`
    : `${users === 1 ? '1 product uses' : `${users} products use`} the ${kind.singular} ${rate.id} "${rate.name}" ` +
      `(${percentText(rate.percentage)}). Once it is deleted, ${users === 1 ? 'that product sells' : 'they sell'} ` +
      `with no ${kind.singular} until another is chosen for ${users === 1 ? 'it' : 'them'}. Delete it all the same?`;
  if (!window.confirm(question)) return;
  try {
    await api.deleteRate(kind, rate.id);
    showSuccess(`The ${kind.singular} ${rate.id} "${rate.name}" is deleted.`);
  } catch (e) {
    showError(e.message);
  }
  reload();
}

function editRate(kind, rate, reload) {
  const body = el('div', { class: 'form-grid' },
    field({ name: 'id', label: 'Id', value: rate ? String(rate.id) : '', inputmode: 'numeric', required: true,
            hint: rate ? 'Changing it stores the rate under the new id and removes the old one.' : 'A whole number; a rate with the same id is replaced.' }),
    field({ name: 'name', label: 'Name', value: rate?.name ?? '' }),
    field({ name: 'percentage', label: 'Rate in %', value: rate ? String(percentNumber(rate.percentage)) : '',
            inputmode: 'decimal', hint: 'From 0 to 100: 20 for 20 %, 7.5 for 7.5 %' }));
  openDialog({
    title: rate ? `Edit the ${kind.singular} ${rate.name}` : `Add a ${kind.singular}`,
    body,
    submitLabel: rate ? 'Save changes' : `Add ${kind.singular}`,
    async onSubmit(form, summary) {
      const { record, errors } = readForm(form, kFields);
      if (errors.length) {
        reportFormErrors(errors, summary);
        return false;
      }
      try {
        await api.storeRates(kind, [record]);
        if (rate && String(record.id) !== String(rate.id)) await api.deleteRate(kind, rate.id);
      } catch (e) {
        showFormError(summary, e.message);
        return false;
      }
      showSuccess(`The ${kind.singular} ${record.id} "${record.name}" (${percentText(record.percentage)}) is saved.`);
      reload();
      return true;
    },
  });
}
