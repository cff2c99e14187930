// The Taxes and discounts screen (#rates): both lists through the till's routes, rates typed
// and shown as percentages, a warning with the number of products concerned before a rate in
// use is deleted. Managers and owners change them; a till user reads them.

import { el, list, openDialog, field, confirmDialog, loading } from './ui.js';
import { loadRates, parsePercent, percentNumber, percentText } from './rate-text.js';
import { everyProduct, useStyles } from './product-parts.js';

const kKinds = [
  { key: 'taxes', route: '/tax', one: 'tax', title: 'Taxes', productKey: 'taxId',
    example: 'VAT 20' },
  { key: 'discounts', route: '/discount', one: 'discount', title: 'Discounts', productKey: 'discountId',
    example: 'Happy hour' },
];

export async function show(view, ctx) {
  useStyles();
  view.append(el('h1', {}, 'Taxes and discounts'));
  const wait = loading(view);
  let rates;
  try {
    rates = await loadRates(ctx.api);
  } catch (e) {
    wait();
    view.append(el('p', {}, `The taxes and discounts could not be loaded: ${e.message}`));
    return;
  }
  wait();
  if (!ctx.can('manager')) {
    view.append(el('p', { class: 'hint' }, 'Managers change taxes and discounts; you can read them here.'));
  }
  for (const kind of kKinds) view.append(section(kind, rates[kind.key], rates, ctx));
}

function section(kind, rates, all, ctx) {
  const manager = ctx.can('manager');
  const columns = [
    { key: 'name', title: 'Name', important: true },
    { key: 'percentage', title: 'Rate', align: 'end', important: true,
      render: (rate) => percentText(rate.percentage) },
  ];
  if (manager) {
    columns.push({ key: 'actions', title: 'Actions', important: true, render: (rate) => el('span', { class: 'row-actions' },
      el('button', { type: 'button', 'aria-label': `Change the ${kind.one} ${rate.name}`,
                     onclick: () => editRate(kind, rate, all, ctx) }, 'Change'),
      el('button', { type: 'button', class: 'danger', 'aria-label': `Delete the ${kind.one} ${rate.name}`,
                     onclick: () => removeRate(kind, rate, ctx) }, 'Delete')) });
  }
  return el('section', { class: 'rates', 'data-kind': kind.one, 'aria-labelledby': `rates-${kind.one}` },
    el('h2', { id: `rates-${kind.one}` }, kind.title),
    rates.length === 0 ? el('p', {}, `No ${kind.key} yet.`)
      : list({ label: kind.title, columns, rows: rates, rowId: (rate) => String(rate.id) }),
    manager ? el('button', { type: 'button', class: 'primary', onclick: () => editRate(kind, null, all, ctx) },
                 `Add a ${kind.one}`) : null);
}

// The id of a new rate: above every rate's and every product's, so that products still naming
// a deleted rate do not take up the new one unasked.
async function freshId(kind, all, ctx) {
  let top = 0;
  for (const rate of all[kind.key]) top = Math.max(top, Number(rate.id));
  for (const product of await everyProduct(ctx.api)) top = Math.max(top, Number(product[kind.productKey]));
  return top + 1;
}

function editRate(kind, rate, all, ctx) {
  const body = el('div', { class: 'form-grid' },
    field({ name: 'name', label: 'Name', value: rate?.name ?? '', required: true,
            hint: `As the till shows it, such as "${kind.example}".` }),
    field({ name: 'percentage', label: 'Rate in %', inputmode: 'decimal', required: true,
            value: rate ? String(percentNumber(rate.percentage)) : '',
            hint: 'From 0 to 100: type 5 for 5 %, 7.5 for 7.5 %.' }));
  openDialog({
    title: rate ? `Change the ${kind.one} ${rate.name}` : `Add a ${kind.one}`,
    body,
    submitLabel: rate ? 'Save' : `Add the ${kind.one}`,
    async onSubmit(form) {
      const name = form.elements.name.value.trim();
      if (!name) throw fieldError('name', 'Give the rate a name.');
      const typed = parsePercent(form.elements.percentage.value);
      if (typed.error) throw fieldError('percentage', typed.error);
      const id = rate ? rate.id : await freshId(kind, all, ctx);
      await ctx.api.till('POST', kind.route, { [kind.key]: [{ id, name, percentage: typed.rate }] });
      await ctx.refresh();
      ctx.message(`The ${kind.one} ${name} (${percentText(typed.rate)}) is saved.`);
    },
  });
}

async function removeRate(kind, rate, ctx) {
  let users;
  try {
    users = (await everyProduct(ctx.api)).filter((p) => String(p[kind.productKey]) === String(rate.id)).length;
  } catch (e) {
    ctx.message(`The ${kind.one} ${rate.name} was not deleted: the products using it could not be counted (${e.message}).`, 'error');
    return;
  }
  const label = `${rate.name} (${percentText(rate.percentage)})`;
  const text = users === 0
    ? `No product uses the ${kind.one} ${label}.`
    : `${users === 1 ? '1 product uses' : `${users} products use`} the ${kind.one} ${label}. ` +
      `Once it is deleted, ${users === 1 ? 'that product sells' : 'they sell'} with no ${kind.one} ` +
      `until another is chosen for ${users === 1 ? 'it' : 'them'}.`;
  const sure = await confirmDialog({ title: `Delete the ${kind.one} ${rate.name}?`, text,
                                     confirmLabel: `Delete the ${kind.one}`, danger: true });
  if (!sure) return;
  try {
    await ctx.api.till('DELETE', `${kind.route}/${encodeURIComponent(rate.id)}`);
  } catch (e) {
    ctx.message(`The ${kind.one} ${rate.name} was not deleted: ${e.message}`, 'error');
    return;
  }
  await ctx.refresh();
  ctx.message(`The ${kind.one} ${rate.name} is deleted.`);
}

// An error of one field, as openDialog shows it beside the field.
function fieldError(field, message) {
  return Object.assign(new Error(message), { field });
}
