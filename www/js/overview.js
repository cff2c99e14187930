// The Overview screen: the four counts, and charts of the sales loaded per day and per
// checkout type.

import { api } from './api.js';
import { barChart } from './chart.js';
import { roundCents } from './till.js';
import { el, formatMoney, showError } from './ui.js';

const kLoadChoices = [100, 500, 1000];
const state = { load: 500 };

// The calendar day of a sale's date text: its leading YYYY-MM-DD when it has one, else the
// local day of a date the browser can read, else "undated".
export function dayOf(date) {
  const iso = /^\s*(\d{4}-\d{2}-\d{2})/.exec(date);
  if (iso) return iso[1];
  const t = Date.parse(date);
  if (Number.isNaN(t)) return 'undated';
  const d = new Date(t);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// Number and total of sales per key, in the order given by compare.
export function salesBy(invoices, keyOf, compare) {
  const groups = new Map();
  for (const inv of invoices) {
    const key = keyOf(inv);
    const g = groups.get(key) ?? { key, count: 0, total: 0 };
    g.count += 1;
    g.total = roundCents(g.total + inv.total);
    groups.set(key, g);
  }
  return [...groups.values()].sort(compare);
}

const byKey = (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
const byCountThenKey = (a, b) => b.count - a.count || byKey(a, b);

// The newest `count` sales, and after them those of the oldest day among them that fell just
// outside, so that no day is drawn cut short. Reads on in pages of `count` while that day goes
// on. `added` says how many came on top of the newest `count`.
async function loadWholeDays(count) {
  const first = await api.loadInvoices(1, count);
  const invoices = [...first.invoices];
  let added = 0;
  if (invoices.length === count && first.totalNrInvoices > count) {
    const cutDay = dayOf(invoices[invoices.length - 1].date);
    for (let pageNumber = 2; ; pageNumber += 1) {
      const next = (await api.loadInvoices(pageNumber, count)).invoices;
      const sameDay = next.findIndex((inv) => dayOf(inv.date) !== cutDay);
      const taken = sameDay === -1 ? next : next.slice(0, sameDay);
      invoices.push(...taken);
      added += taken.length;
      if (sameDay !== -1 || next.length < count) break;
    }
  }
  return { invoices, totalNrInvoices: first.totalNrInvoices, newest: Math.min(count, first.invoices.length), added };
}

export async function showOverview(root) {
  root.replaceChildren(el('h1', {}, 'Overview'), el('p', { class: 'loading' }, 'Loading the counts and sales…'));
  const [stats, sales] = await Promise.all([
    api.loadStatistics().catch((e) => e),
    loadWholeDays(state.load).catch((e) => e),
  ]);
  const parts = [el('h1', {}, 'Overview')];
  if (stats instanceof Error) {
    showError(stats.message);
    parts.push(el('p', { class: 'empty' }, 'The counts could not be loaded.'));
  } else {
    parts.push(counts(stats));
  }
  if (sales instanceof Error) {
    if (!(stats instanceof Error)) showError(sales.message);
    parts.push(el('p', { class: 'empty' }, 'The sales could not be loaded.'));
  } else {
    parts.push(charts(sales, root));
  }
  if (stats instanceof Error || sales instanceof Error) {
    parts.push(el('button', { type: 'button', onclick: () => showOverview(root) }, 'Try again'));
  }
  root.replaceChildren(...parts);
}

function counts(stats) {
  const items = [
    ['Products', stats.nrOfProducts, '#stock'], ['Sales', stats.nrOfInvoices, '#sales'],
    ['Taxes', stats.nrOfTaxes, '#rates'], ['Discounts', stats.nrOfDiscounts, '#rates'],
  ];
  return el('ul', { class: 'counts', 'aria-label': 'Records stored' },
    items.map(([label, n, href]) => el('li', { 'data-count': label.toLowerCase() },
      el('a', { href }, el('span', { class: 'count' }, String(n)), el('span', { class: 'count-label' }, label)))));
}

// Which sales the charts are drawn from, said on screen: all, or the newest whole days.
function basisText({ invoices, totalNrInvoices, newest, added }, perDay) {
  if (invoices.length === totalNrInvoices) return `Drawn from all ${totalNrInvoices} sales.`;
  const days = perDay.filter((g) => g.key !== 'undated').map((g) => g.key);
  const span = days.length ? ` of the whole days ${days[0]} to ${days[days.length - 1]}` : '';
  const more = added ? ` (the newest ${newest} and ${added} more, so that ${dayOf(invoices[invoices.length - 1].date)} is whole)` : '';
  return `Drawn from the ${invoices.length} sales${span}${more}, of ${totalNrInvoices} sales in all; earlier days are not drawn.`;
}

function charts(page, root) {
  const { invoices } = page;
  const perDay = salesBy(invoices, (inv) => dayOf(inv.date), byKey);
  const perType = salesBy(invoices, (inv) => inv.checkoutType || '(none)', byCountThenKey);
  const loadId = 'overview-load';
  return el('section', { 'aria-label': 'Sales charts' },
    el('div', { class: 'screen-head' },
      el('h2', {}, 'Sales'),
      el('div', { class: 'inline-field' },
        el('label', { for: loadId }, 'Newest sales drawn'),
        el('select', { id: loadId, onchange: (e) => { state.load = Number(e.target.value); showOverview(root); } },
           kLoadChoices.map((n) => el('option', { value: n, selected: n === state.load }, n))))),
    el('p', { class: 'note', 'data-testid': 'charts-basis' },
       basisText(page, perDay)),
    el('div', { class: 'chart-grid' },
      barChart({ id: 'chart-day-count', title: 'Number of sales per day',
                 rows: perDay.map((g) => ({ label: g.key, value: g.count })) }),
      barChart({ id: 'chart-day-total', title: 'Total of sales per day',
                 rows: perDay.map((g) => ({ label: g.key, value: g.total })), format: formatMoney }),
      barChart({ id: 'chart-type-count', title: 'Number of sales per checkout type',
                 rows: perType.map((g) => ({ label: g.key, value: g.count })) }),
      barChart({ id: 'chart-type-total', title: 'Total of sales per checkout type',
                 rows: perType.map((g) => ({ label: g.key, value: g.total })), format: formatMoney })));
}
