// The Reports screen: takings per day, week or month, per payment type, best sellers, tax per
// rate and the end of one day, each over the picked range in whole days, each downloadable as
// the server's CSV and printable alone.

import { quantity } from './format.js';
import { el, money, dayText, figure, list } from './ui.js';
import {
  categoryText, countText, fill, loadStyles, monthText, paymentText, reportFrame,
  taxText, weekText,
} from './reports-parts.js';

// The choices made on the screen, kept while the browser stays on the page, so that another
// range shows the same reports.
const kept = { per: 'day', group: 'product', by: 'quantity', limit: '10' };

export async function show(view, ctx) {
  await loadStyles();
  view.append(el('h1', {}, 'Reports'));
  const reports = [takings, paymentTypes, bestSellers, taxes, endOfDay].map((make) => make(ctx));
  view.append(...reports.map((report) => report.section));
  await Promise.all(reports.map((report) => report.load()));
}

// A labelled pick-list whose change reloads its report.
function choice({ name, label, options, value, onChange }) {
  const id = `report-choice-${name}`;
  const select = el('select', { name, id },
    options.map(([key, text]) => el('option', { value: key, selected: key === value }, text)));
  select.addEventListener('change', () => onChange(select.value));
  return el('div', { class: 'report-choice' }, el('label', { for: id }, label), select);
}

const kSums = [
  { key: 'sales', title: 'Sales', align: 'end', render: (r) => countText(r.sales), important: true },
  { key: 'gross', title: 'Takings', align: 'end', render: (r) => money(r.gross), important: true },
  { key: 'tax', title: 'Tax', align: 'end', render: (r) => money(r.tax) },
  { key: 'net', title: 'Net', align: 'end', render: (r) => money(r.net) },
];

// The table of a report with its total as the last row, set apart.
function tableWithTotal(options, total) {
  const table = list({ ...options, rows: [...options.rows, { ...total, isTotal: true }] });
  const rows = table.querySelectorAll('tbody tr');
  rows[rows.length - 1]?.classList.add('report-total');
  return table;
}

// What every report's frame needs of the screen: the API for its CSV, the message bar.
function frameOf(ctx) {
  return { api: ctx.api, problem: (text) => ctx.message(text, 'error') };
}

function nothing(text) {
  return el('p', { class: 'report-empty' }, text);
}

function rangeName(ctx) {
  return `${ctx.range.from}-${ctx.range.to}`;
}

// --- takings per day, week or month ----------------------------------------------------------

const kPer = { day: 'Day', week: 'Week', month: 'Month' };

function periodText(row, per) {
  if (row.isTotal) return 'Total';
  if (per === 'day') return dayText(row.period);
  if (per === 'month') return monthText(row.period);
  return `${weekText(row.period)} (${dayText(row.first)} to ${dayText(row.last)})`;
}

function takings(ctx) {
  const csv = () => ({
    path: 'reports/takings',
    query: { from: ctx.range.from, to: ctx.range.to, per: kept.per },
    name: `takings${kept.per === 'day' ? '' : `-per-${kept.per}`}-${rangeName(ctx)}.csv`,
  });
  const perChoice = choice({
    name: 'per', label: 'Takings per', value: kept.per,
    options: Object.entries(kPer),
    onChange: (value) => { kept.per = value; load(); },
  });
  const { section, body } = reportFrame({ ...frameOf(ctx), id: 'takings', title: 'Takings', choices: [perChoice], csv });
  const render = (report) => {
    const { per } = report;
    const undated = report.undated === 1 ? 'One sale has no date the reports can read; it is'
      : `${countText(report.undated)} sales have no date the reports can read; they are`;
    return el('div', {},
      report.periods.length ? tableWithTotal({
        label: `Takings per ${per}`,
        columns: [
          { key: 'period', title: kPer[per], render: (r) => periodText(r, per), important: true },
          ...kSums,
          { key: 'average', title: 'Average sale', align: 'end', render: (r) => money(r.average), important: true },
        ],
        rows: report.periods,
      }, report.total) : nothing('No sales in this range.'),
      report.undated ? el('p', { class: 'report-note' }, `${undated} in no range.`) : []);
  };
  const load = () => fill(body, () => ctx.api.get('reports/takings', csv().query), render);
  return { section, load };
}

// --- takings per payment type ------------------------------------------------------------------

function paymentTypes(ctx) {
  const csv = () => ({
    path: 'reports/payment-types',
    query: { from: ctx.range.from, to: ctx.range.to },
    name: `payment-types-${rangeName(ctx)}.csv`,
  });
  const { section, body } = reportFrame({ ...frameOf(ctx), id: 'payment-types', title: 'Takings per payment type', csv });
  const render = (report) => {
    if (!report.types.length) return nothing('No sales in this range.');
    return tableWithTotal({
      label: 'Takings per payment type',
      columns: [
        { key: 'checkoutType', title: 'Payment type', render: (r) => (r.isTotal ? 'Total' : paymentText(r.checkoutType)), important: true },
        ...kSums,
      ],
      rows: report.types,
    }, report.total);
  };
  const load = () => fill(body, () => ctx.api.get('reports/payment-types', csv().query), render);
  return { section, load };
}

// --- best sellers ------------------------------------------------------------------------------

const kGroups = { product: 'Products', category: 'Categories' };
const kRanks = { quantity: 'Quantity sold', revenue: 'Takings' };
const kHowMany = ['10', '25', '50', '100'];

function bestSellers(ctx) {
  const csv = () => ({
    path: 'reports/best-sellers',
    query: { from: ctx.range.from, to: ctx.range.to, group: kept.group, by: kept.by, limit: kept.limit },
    name: `best-sellers-${kept.group === 'product' ? 'products' : 'categories'}-by-${kept.by}-${rangeName(ctx)}.csv`,
  });
  const choices = [
    choice({ name: 'group', label: 'Best selling', value: kept.group, options: Object.entries(kGroups),
      onChange: (value) => { kept.group = value; load(); } }),
    choice({ name: 'by', label: 'Ranked by', value: kept.by, options: Object.entries(kRanks),
      onChange: (value) => { kept.by = value; load(); } }),
    choice({ name: 'limit', label: 'How many', value: kept.limit, options: kHowMany.map((n) => [n, `Top ${n}`]),
      onChange: (value) => { kept.limit = value; load(); } }),
  ];
  const { section, body } = reportFrame({ ...frameOf(ctx), id: 'best-sellers', title: 'Best sellers', choices, csv });
  const render = (report) => {
    if (!report.items.length) return nothing('Nothing was sold in this range.');
    const products = report.group === 'product';
    const rows = report.items.map((item, index) => ({ ...item, rank: index + 1 }));
    const byQuantity = { key: 'qty', title: 'Quantity sold', align: 'end', render: (r) => quantity(r.qty), important: true };
    const byRevenue = { key: 'revenue', title: 'Takings', align: 'end', render: (r) => money(r.revenue), important: true };
    return list({
      label: `Best selling ${products ? 'products' : 'categories'} by ${kRanks[report.by].toLowerCase()}`,
      columns: [
        { key: 'rank', title: 'Rank', align: 'end', render: (r) => String(r.rank), important: true },
        products
          ? { key: 'title', title: 'Product', render: (r) => r.title ?? `${r.productId} (no longer in the shop)`, important: true }
          : { key: 'category', title: 'Category', render: (r) => categoryText(r.category), important: true },
        ...(report.by === 'quantity' ? [byQuantity, byRevenue] : [byRevenue, byQuantity]),
        { key: 'lines', title: 'Times on a sale', align: 'end', render: (r) => countText(r.lines) },
      ],
      rows,
    });
  };
  const load = () => fill(body, () => ctx.api.get('reports/best-sellers', csv().query), render);
  return { section, load };
}

// --- tax per rate ------------------------------------------------------------------------------

function taxes(ctx) {
  const csv = () => ({
    path: 'reports/taxes',
    query: { from: ctx.range.from, to: ctx.range.to },
    name: `tax-per-rate-${rangeName(ctx)}.csv`,
  });
  const { section, body } = reportFrame({ ...frameOf(ctx), id: 'taxes', title: 'Tax per rate', csv });
  const render = (report) => {
    if (!report.rates.length) return nothing('No taxed sales in this range.');
    return tableWithTotal({
      label: 'Tax per rate',
      columns: [
        { key: 'name', title: 'Tax rate', render: (r) => (r.isTotal ? 'Total' : taxText(r)), important: true },
        { key: 'net', title: 'Net', align: 'end', render: (r) => money(r.net), important: true },
        { key: 'tax', title: 'Tax', align: 'end', render: (r) => money(r.tax), important: true },
        { key: 'gross', title: 'Gross', align: 'end', render: (r) => money(r.gross), important: true },
      ],
      rows: report.rates,
    }, report.total);
  };
  const load = () => fill(body, () => ctx.api.get('reports/taxes', csv().query), render);
  return { section, load };
}

// --- the end of one day ------------------------------------------------------------------------

function endOfDay(ctx) {
  let day = ctx.range.to;
  const csv = () => ({ path: 'reports/end-of-day', query: { day }, name: `end-of-day-${day}.csv` });
  const picker = el('input', { type: 'date', id: 'report-choice-day', name: 'day', value: day, required: '' });
  picker.addEventListener('change', () => {
    if (!/^\d{4}-\d{2}-\d{2}$/.test(picker.value)) return;
    day = picker.value;
    load();
  });
  const dayChoice = el('div', { class: 'report-choice' }, el('label', { for: 'report-choice-day' }, 'Day'), picker);
  const { section, body } = reportFrame({ ...frameOf(ctx), id: 'end-of-day', title: 'End of day', choices: [dayChoice], csv });
  const load = () => fill(body, () => ctx.api.get('reports/end-of-day', { day }), endOfDayFigures);
  return { section, load };
}

// The cash figure that matters most, set apart.
function expected(node) {
  node.classList.add('report-expected');
  return node;
}

function endOfDayFigures(report) {
  const heading = (text) => el('h3', {}, text);
  if (!report.sales) return nothing(`No sales on ${dayText(report.day)}.`);
  const parts = [
    el('div', { class: 'figures report-figures' },
      figure('Sales', countText(report.sales)),
      figure('Takings', money(report.gross)),
      figure('Tax', money(report.tax)),
      figure('Net', money(report.net))),
    heading('Per payment type'),
    tableWithTotal({
      label: 'The day per payment type',
      columns: [
        { key: 'checkoutType', title: 'Payment type', render: (r) => (r.isTotal ? 'Total' : paymentText(r.checkoutType)), important: true },
        ...kSums,
      ],
      rows: report.types,
    }, { sales: report.sales, gross: report.gross, tax: report.tax, net: report.net }),
    heading('Refunds'),
  ];
  if (report.refunds.items.length) {
    parts.push(tableWithTotal({
      label: 'The day’s refunds',
      columns: [
        { key: 'number', title: 'Refund', render: (r) => (r.isTotal ? 'Total' : saleLink(r.number)), important: true },
        { key: 'refundOf', title: 'Of sale', render: (r) => (r.isTotal ? '' : saleLink(r.refundOf)) },
        { key: 'checkoutType', title: 'Paid back by', render: (r) => (r.isTotal ? '' : paymentText(r.checkoutType)) },
        { key: 'gross', title: 'Amount', align: 'end', render: (r) => money(r.gross), important: true },
        { key: 'tax', title: 'Tax', align: 'end', render: (r) => money(r.tax) },
        { key: 'reason', title: 'Reason', render: (r) => r.reason ?? '', important: true },
      ],
      rows: report.refunds.items,
    }, { gross: report.refunds.gross, tax: report.refunds.tax }));
  } else {
    parts.push(el('p', { class: 'report-empty' }, 'No refunds on this day.'));
  }
  const cash = report.cash;
  parts.push(
    heading('Cash drawer'),
    el('div', { class: 'figures report-figures report-cash' },
      figure('Cash sales', money(cash.sales)),
      figure('Cash refunds', money(cash.refunds)),
      expected(figure('Cash that should be in the drawer', money(cash.expected))),
      figure('Cash handed over', money(cash.given)),
      figure('Change given back', money(cash.returned))),
    el('p', { class: 'report-note' }, 'The cash in the drawer beyond its float: cash sales less cash refunds.'));
  return el('div', {}, parts);
}

function saleLink(number) {
  return el('a', { href: `#sales/${number}` }, `Sale ${number}`);
}
