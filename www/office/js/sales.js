// The Sales screen: the sales of the picked days, newest first, a page at a time, filtered by
// payment type; a sale found by its number; and from here a new sale recorded. `#sales/{number}`
// shows one sale (sales-sale.js).

import { el, list, money } from './ui.js';
import { dateWords, errorWords, kPaymentTypes, paymentWords } from './sales-parts.js';

const kPageSize = 25;

// Kept while the office is open, so that coming back from a sale shows the same filter.
const remembered = { type: '' };

export async function show(view, ctx) {
  await styled();
  if (ctx.params.length > 0) {
    const { showSale } = await import('./sales-sale.js');
    return showSale(view, ctx, ctx.params[0]);
  }
  return showList(view, ctx);
}

// The Sales screens' own stylesheet, loaded once before the first of them is drawn.
let stylesheet = null;
function styled() {
  stylesheet ??= new Promise((resolve) => {
    const link = el('link', { rel: 'stylesheet', href: 'css/sales.css' });
    link.addEventListener('load', resolve);
    link.addEventListener('error', resolve);
    document.head.append(link);
  });
  return stylesheet;
}

async function showList(view, ctx) {
  // A till reads the sales of today only; the server picks the day for it.
  const everyDay = ctx.can('manager');
  const pages = [null];  // the cursor of each page seen, the first page's being none
  let at = 0;
  let next = null;

  const rows = el('div', { class: 'sales-rows' });
  const pageText = el('span', { class: 'page-number', 'aria-live': 'polite' });
  const newer = el('button', { type: 'button', onclick: () => turn(-1) }, 'Newer');
  const older = el('button', { type: 'button', onclick: () => turn(1) }, 'Older');
  const typeSelect = el('select', { id: 'sales-type', name: 'checkoutType', onchange: () => {
    remembered.type = typeSelect.value;
    pages.length = 1;
    at = 0;
    load();
  } });
  fillTypes(typeSelect, kPaymentTypes);

  const numberInput = el('input', { id: 'sales-number', name: 'number', inputmode: 'numeric',
                                    autocomplete: 'off', size: 8 });
  const find = el('form', { class: 'sales-find', role: 'search', onsubmit: async (event) => {
    event.preventDefault();
    const text = numberInput.value.trim();
    if (!/^\d+$/.test(text)) {
      ctx.message('Type the number of a sale, digits only.', 'error');
      numberInput.focus();
      return;
    }
    try {
      await ctx.api.get(`sales/${text}`);
      ctx.navigate(`#sales/${text}`);
    } catch (error) {
      ctx.message(error.status === 404 ? `No sale has the number ${text}.` : errorWords(error), 'error');
    }
  } },
  el('label', { for: 'sales-number' }, 'Sale number'), numberInput,
  el('button', { type: 'submit' }, 'Open'));

  const record = el('button', { type: 'button', class: 'primary', onclick: async () => {
    const { recordSale } = await import('./sales-record.js');
    recordSale(ctx);
  } }, 'Record a sale');

  view.append(
    el('h1', {}, 'Sales'),
    el('p', { class: 'screen-note' }, everyDay
      ? `Sales of ${ctx.range.label}, newest first.`
      : 'Sales of today, newest first: a till sees the sales of today only.'),
    el('div', { class: 'toolbar' },
      find,
      el('div', { class: 'sales-filter' }, el('label', { for: 'sales-type' }, 'Payment type'), typeSelect),
      record),
    rows,
    el('nav', { class: 'pager', 'aria-label': 'Pages of sales' }, newer, pageText, older));

  if (everyDay) addUsedTypes(ctx, typeSelect);
  await load();

  function turn(step) {
    if (step > 0 && next) {
      pages[at + 1] = next;
      at += 1;
    } else if (step < 0 && at > 0) {
      at -= 1;
    } else {
      return;
    }
    load();
  }

  async function load() {
    const query = { limit: kPageSize };
    if (everyDay) Object.assign(query, { from: ctx.range.from, to: ctx.range.to });
    if (remembered.type) query.checkoutType = remembered.type;
    if (pages[at]) query.after = pages[at];
    rows.replaceChildren(el('p', { class: 'loading' }, 'Loading sales…'));
    let page;
    try {
      page = await ctx.api.get('sales', query);
    } catch (error) {
      rows.replaceChildren(el('p', { class: 'error' }, `The sales could not be read: ${errorWords(error)}`));
      return;
    }
    next = page.next;
    for (const sale of page.items) {
      if (sale.checkoutType && ![...typeSelect.options].some((o) => o.value === sale.checkoutType)) {
        typeSelect.append(el('option', { value: sale.checkoutType }, paymentWords(sale.checkoutType)));
      }
    }
    rows.replaceChildren(page.items.length === 0
      ? el('p', { class: 'empty' }, remembered.type
        ? `No sales paid by ${paymentWords(remembered.type).toLowerCase()} on these days.`
        : 'No sales on these days.')
      : salesList(page.items));
    newer.disabled = at === 0;
    older.disabled = !next;
    pageText.textContent = `Page ${at + 1}`;
  }
}

function salesList(sales) {
  return list({
    label: 'Sales',
    columns: [
      { key: 'number', title: 'Number', important: true,
        render: (sale) => el('a', { href: `#sales/${sale.number}` }, `Sale ${sale.number}`) },
      { key: 'date', title: 'Date and time', important: true, render: (sale) => dateWords(sale) },
      { key: 'checkoutType', title: 'Payment', render: (sale) => paymentWords(sale.checkoutType) },
      { key: 'total', title: 'Total', align: 'end', important: true, render: (sale) => money(sale.total) },
      { key: 'refundOf', title: 'Refund', render: (sale) => refundMarker(sale) },
    ],
    rows: sales,
    rowId: (sale) => sale.number,
  });
}

function refundMarker(sale) {
  if (sale.refundOf === null || sale.refundOf === undefined) return null;
  return el('span', { class: 'refund-marker' }, 'Refund of ',
            el('a', { href: `#sales/${sale.refundOf}` }, `sale ${sale.refundOf}`));
}

function fillTypes(select, types) {
  select.replaceChildren(el('option', { value: '' }, 'All payment types'),
    ...types.map((type) => el('option', { value: type }, paymentWords(type))));
  if (remembered.type && !types.includes(remembered.type)) {
    select.append(el('option', { value: remembered.type }, paymentWords(remembered.type)));
  }
  select.value = remembered.type;
}

// The payment types used on the picked days join the usual ones in the filter.
async function addUsedTypes(ctx, select) {
  try {
    const report = await ctx.api.get('reports/payment-types', { from: ctx.range.from, to: ctx.range.to });
    for (const { checkoutType } of report.types) {
      if (checkoutType && ![...select.options].some((o) => o.value === checkoutType)) {
        select.append(el('option', { value: checkoutType }, paymentWords(checkoutType)));
      }
    }
  } catch {
    // The usual types are offered still.
  }
}
