// The journal: every change made through the shop, newest first, a page at a time, with who
// made it, what it was in a shop's words, and what changed.

import { el, list, loading } from './ui.js';

const kPageSize = 25;

// Routes as the journal names them, in a shop's words.
const kRouteWords = [
  [/^POST \/invoice$/, 'Sale recorded at a till'],
  [/^DELETE \/invoice\/\{?id\}?/, 'Sale deleted'],
  [/^DELETE \/invoice$/, 'Every sale deleted'],
  [/^(POST|PUT) \/stock$/, 'Products stored'],
  [/^DELETE \/stock/, 'Product deleted'],
  [/^POST \/tax$/, 'Tax rates stored'],
  [/^DELETE \/tax/, 'Tax rate deleted'],
  [/^POST \/discount$/, 'Discounts stored'],
  [/^DELETE \/discount/, 'Discount deleted'],
  [/^(POST|PUT) \/upload/, 'Picture uploaded'],
  [/^DELETE \/upload/, 'Picture deleted'],
  [/^POST \/api\/v1\/sales\/\{number\}\/refunds$/, 'Refund'],
  [/^POST \/api\/v1\/sales$/, 'Sale recorded'],
  [/^POST \/api\/v1\/products\/\{id\}\/adjustments$/, 'Stock adjusted'],
  [/^POST \/api\/v1\/products\/\{id\}\/picture$/, 'Picture stored'],
  [/^POST \/api\/v1\/products$/, 'Product added'],
  [/^PATCH \/api\/v1\/products\/\{id\}$/, 'Product changed'],
  [/^DELETE \/api\/v1\/products\/\{id\}$/, 'Product deleted'],
  [/^POST \/api\/v1\/users$/, 'User added'],
  [/^PATCH \/api\/v1\/users\/\{name\}$/, 'User changed'],
];

export function routeWords(route) {
  return kRouteWords.find(([pattern]) => pattern.test(route))?.[1] ?? route;
}

const kTime = new Intl.DateTimeFormat('en-GB', {
  weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
});

function timeText(iso) {
  const time = new Date(iso);
  return Number.isNaN(time.getTime()) ? iso : kTime.format(time);
}

function valueText(value) {
  if (value === null) return 'none';
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  if (Array.isArray(value)) return String(value.length);
  if (typeof value === 'object') return `{${Object.keys(value).length} values}`;
  const text = String(value);
  return text.length > 40 ? `${text.slice(0, 39)}…` : text;
}

const kFirstKeys = ['id', 'name', 'title', 'date', 'checkoutType', 'totalCash', 'total', 'price', 'stock',
  'percentage', 'role', 'disabled', 'delta', 'reason', 'refundOf'];

// The stored rows' names in a shop's words.
const kKindWords = { invoice: 'sale', tax: 'tax rate', stock: 'product' };
const kKeyWords = {
  checkoutType: 'paid by', totalCash: 'total', costPrice: 'cost price', stockqty: 'stock', taxId: 'tax',
  discountId: 'discount', reorderLevel: 'reorder level', stockCounted: 'stock counted', refundOf: 'refund of',
  positions: 'lines', customerName: 'customer', tableName: 'table', givenCash: 'cash given', returnedCash: 'change given',
};

function keyValue(kind, key, value) {
  if (key === 'percentage' && Number.isFinite(Number(value))) {
    return `rate ${Number((Number(value) * 100).toFixed(4))} %`;
  }
  if (key === 'id' && kind === 'invoice') return `number ${valueText(value)}`;
  return `${kKeyWords[key] ?? key} ${valueText(value)}`;
}

// The telling values of a stored row first, empty and zero amounts left out:
// "number 12, date 2026-12-04 09:10, paid by card, …".
function fieldsText(values, kind) {
  const keys = Object.keys(values).filter((k) => values[k] !== '' && values[k] !== null
    && !(k !== 'stock' && /^0(\.0+)?$/.test(String(values[k]))));
  keys.sort((a, b) => (kFirstKeys.includes(a) ? kFirstKeys.indexOf(a) : 99) - (kFirstKeys.includes(b) ? kFirstKeys.indexOf(b) : 99));
  const shown = keys.slice(0, 5).map((k) => keyValue(kind, k, values[k]));
  return `${shown.join(', ')}${keys.length > 5 ? ', …' : ''}`;
}

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

// {"stored":{"product":{"id":"1","title":"Cake",...}}} -> "stored product: id 1, title Cake, …",
// cut to a line or two; the whole change stays one click away.
export function changeSummary(change) {
  if (!isObject(change)) return valueText(change);
  const parts = [];
  for (const [what, inner] of Object.entries(change)) {
    if (!isObject(inner)) parts.push(`${what} ${valueText(inner)}`);
    else if (Object.values(inner).some(isObject)) {
      for (const [kind, values] of Object.entries(inner)) {
        parts.push(isObject(values) ? `${what} ${kKindWords[kind] ?? kind}: ${fieldsText(values, kind)}` : `${what} ${kKindWords[kind] ?? kind} ${valueText(values)}`);
      }
    } else parts.push(`${what}: ${fieldsText(inner, what)}`);
  }
  const text = parts.join('; ');
  return text.length > 200 ? `${text.slice(0, 199)}…` : text;
}

function changeCell(entry) {
  return el('div', { class: 'change' },
    el('span', {}, changeSummary(entry.change)),
    el('details', {}, el('summary', {}, 'All of it', el('span', { class: 'visually-hidden' }, ` (entry ${entry.number})`)),
      el('pre', {}, JSON.stringify(entry.change, null, 2))));
}

// The cursors of the pages shown so far: cursors[i] is the `after` of page i (undefined first).
let cursors = [undefined];
let index = 0;

export async function show(view, ctx) {
  if (ctx.params[0] !== 'keep') {
    cursors = [undefined];
    index = 0;
  }
  view.append(el('h1', {}, 'Journal'),
    el('p', { class: 'note' }, 'Every change made through the shop, newest first: who made it, when, and what changed.'));
  const done = loading(view);
  const page = await ctx.api.get('journal', { limit: kPageSize, after: cursors[index] });
  done();
  const columns = [
    { key: 'time', title: 'Time', important: true, render: (e) => timeText(e.time) },
    { key: 'user', title: 'User' },
    { key: 'route', title: 'What', render: (e) => routeWords(e.route) },
    { key: 'change', title: 'What changed', render: changeCell },
  ];
  const body = el('div', { class: 'journal-page' },
    list({ label: 'Journal entries, newest first', columns, rows: page.items, rowId: (e) => e.number, empty: 'Nothing has been changed yet.' }));
  const go = (to) => {
    index = to;
    view.replaceChildren();
    delete view.dataset.ready;
    show(view, { ...ctx, params: ['keep'] }).then(() => { view.dataset.ready = ''; })
      .catch((error) => ctx.message(error.message, 'error'));
  };
  const pager = el('div', { class: 'pager' },
    el('button', { type: 'button', disabled: index === 0, onclick: () => go(index - 1) }, 'Newer'),
    el('button', {
      type: 'button', disabled: !page.next,
      onclick: () => {
        cursors[index + 1] = page.next;
        cursors.length = index + 2;
        go(index + 1);
      },
    }, 'Older'),
    el('span', { class: 'note' }, `Page ${index + 1}`));
  view.append(body, pager);
}
