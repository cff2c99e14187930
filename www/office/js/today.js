// Today: what the shop took on the picked day beside the same weekday a week earlier, the best
// sellers and the takings per payment type over the picked range, the cash that should be in
// the drawer, and the products that run low or below zero.

import { addDays, dayText, difference, quantity, todayKey, weekdayName } from './format.js';
import { el, figure, list, loading, money } from './ui.js';

// "card" -> "Card": payment types as the tills name them, with a capital.
function paymentName(type) {
  return type ? type.charAt(0).toUpperCase() + type.slice(1) : '(none given)';
}

// A comparison note: "a week earlier €80.00, +€20.00".
function comparedNote(now, before, asMoney) {
  const beforeText = asMoney ? money(before) : quantity(before);
  const change = difference(now - before, asMoney);
  return el('span', {}, `A week earlier ${beforeText}, `,
    el('span', { class: now > before ? 'up' : (now < before ? 'down' : '') }, change));
}

function dayFigures(day, now, before, endOfDay) {
  const earlier = addDays(day, -7);
  return el('section', { 'aria-labelledby': 'today-day' },
    el('h2', { id: 'today-day' }, dayText(day)),
    el('p', { class: 'note' }, `Beside ${weekdayName(earlier)} a week earlier, ${dayText(earlier)}.`),
    el('div', { class: 'figures' },
      figure('Takings', money(now.gross), comparedNote(now.gross, before.gross, true)),
      figure('Sales', quantity(now.sales), comparedNote(now.sales, before.sales, false)),
      figure('Average sale', now.sales ? money(now.average) : '–',
        before.sales ? comparedNote(now.sales ? now.average : 0, before.average, true) : 'A week earlier no sales'),
      endOfDay ? figure('Cash expected in the drawer', money(endOfDay.cash.expected),
        `Cash sales ${money(endOfDay.cash.sales)}, cash refunds ${money(endOfDay.cash.refunds)}`) : null,
      endOfDay ? figure('Refunds', quantity(endOfDay.refunds.sales), endOfDay.refunds.sales ? `Together ${money(endOfDay.refunds.gross)}` : null) : null));
}

function productLink(id, title) {
  return el('a', { href: `#products/${encodeURIComponent(id)}` }, title ?? `${id} (no longer a product)`);
}

function bestSellers(byRevenue, byQuantity) {
  const columns = [
    { key: 'title', title: 'Product', important: true, render: (r) => productLink(r.productId, r.title) },
    { key: 'qty', title: 'Quantity', align: 'end', render: (r) => quantity(r.qty) },
    { key: 'revenue', title: 'Revenue', align: 'end', render: (r) => money(r.revenue) },
  ];
  return el('section', { 'aria-labelledby': 'today-best' },
    el('h2', { id: 'today-best' }, 'Best sellers'),
    el('div', { class: 'sections' },
      el('div', {}, el('h3', {}, 'By revenue'),
        list({ label: 'Best sellers by revenue', columns, rows: byRevenue.items, empty: 'No sales in these days.', rowId: (r) => r.productId })),
      el('div', {}, el('h3', {}, 'By quantity'),
        list({ label: 'Best sellers by quantity', columns, rows: byQuantity.items, empty: 'No sales in these days.', rowId: (r) => r.productId }))));
}

function paymentTypes(report) {
  const rows = report.types;
  const columns = [
    { key: 'checkoutType', title: 'Payment type', important: true, render: (r) => paymentName(r.checkoutType) },
    { key: 'sales', title: 'Sales', align: 'end', render: (r) => quantity(r.sales) },
    { key: 'gross', title: 'Takings', align: 'end', render: (r) => money(r.gross) },
    { key: 'tax', title: 'Tax', align: 'end', render: (r) => money(r.tax) },
  ];
  return el('section', { 'aria-labelledby': 'today-payments' },
    el('h2', { id: 'today-payments' }, 'Takings by payment type'),
    list({ label: 'Takings by payment type', columns, rows, empty: 'No sales in these days.', rowId: (r) => r.checkoutType }),
    rows.length ? el('p', { class: 'total' }, `All payment types: ${quantity(report.total.sales)} sales, ${money(report.total.gross)}.`) : null);
}

function stockLists(low, negative) {
  const columns = [
    { key: 'title', title: 'Product', important: true, render: (p) => productLink(p.id, p.title) },
    { key: 'category', title: 'Category', render: (p) => p.category || '–' },
    { key: 'stock', title: 'In stock', align: 'end', render: (p) => quantity(p.stock) },
    { key: 'reorderLevel', title: 'Reorder level', align: 'end', render: (p) => (p.reorderLevel === null ? '–' : quantity(p.reorderLevel)) },
  ];
  const more = (page) => (page.next ? el('p', { class: 'note' }, 'More on the Products screen.') : null);
  return el('section', { 'aria-labelledby': 'today-stock' },
    el('h2', { id: 'today-stock' }, 'Stock to see to'),
    el('div', { class: 'sections' },
      el('div', {}, el('h3', {}, 'Below zero'),
        list({ label: 'Products below zero', columns, rows: negative.items, empty: 'No product is below zero.', rowId: (p) => p.id }),
        more(negative)),
      el('div', {}, el('h3', {}, 'Low: at or below the reorder level'),
        list({ label: 'Products running low', columns, rows: low.items, empty: 'No product runs low.', rowId: (p) => p.id }),
        more(low))));
}

export async function show(view, ctx) {
  const { from, to } = ctx.range;
  const day = to;
  const single = from === to;
  view.append(el('h1', {}, day === todayKey() ? 'Today' : dayText(day)));
  const done = loading(view);
  const { api } = ctx;
  const stock = Promise.all([
    api.get('products', { stock: 'low', sort: 'stock', limit: 20 }),
    api.get('products', { stock: 'negative', sort: 'stock', limit: 20 }),
  ]);
  let reports = null;
  if (ctx.can('manager')) {
    reports = await Promise.all([
      api.get('reports/takings', { from: day, to: day }),
      api.get('reports/takings', { from: addDays(day, -7), to: addDays(day, -7) }),
      api.get('reports/end-of-day', { day }),
      api.get('reports/best-sellers', { from, to, by: 'revenue', limit: 5 }),
      api.get('reports/best-sellers', { from, to, by: 'quantity', limit: 5 }),
      api.get('reports/payment-types', { from, to }),
    ]);
  }
  const [low, negative] = await stock;
  // Below zero is low too; each product is listed once, under the worse.
  low.items = low.items.filter((p) => !(p.stock < 0));
  done();
  if (reports) {
    const [now, before, endOfDay, byRevenue, byQuantity, payments] = reports;
    view.append(dayFigures(day, now.total, before.total, endOfDay));
    if (now.undated > 0) {
      view.append(el('p', { class: 'note' }, `${quantity(now.undated)} sales have a date the tills did not write as a day; no day's figures hold them.`));
    }
    if (!single) view.append(el('p', { class: 'note range-note' }, `Best sellers and payment types: ${ctx.range.label}.`));
    view.append(bestSellers(byRevenue, byQuantity), paymentTypes(payments));
  } else {
    view.append(el('p', { class: 'note' }, 'The takings are shown to managers and the owner.'));
  }
  view.append(stockLists(low, negative));
}
