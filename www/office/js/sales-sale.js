// One sale (`#sales/{number}`): its lines, totals, payment and customer, the refunds made of it
// (or, for a refund, the sale it refunds), and the refund and delete buttons for the roles that
// may use them.

import { el, list, money, openDialog } from './ui.js';
import {
  amountOf, dateWords, decimalText, errorWords, goAndSay, leftToRefund, lineTitle, micros, paymentWords,
} from './sales-parts.js';

export async function showSale(view, ctx, numberText) {
  if (!/^\d+$/.test(numberText)) {
    view.append(el('h1', {}, 'Sale not found'), el('p', {}, `"${numberText}" is not the number of a sale.`),
                backLink());
    return;
  }
  let sale;
  try {
    sale = await ctx.api.get(`sales/${numberText}`);
  } catch (error) {
    if (error.status !== 404 && error.status !== 403) throw error;
    view.append(el('h1', {}, `Sale ${numberText}`),
      el('p', {}, error.status === 404 ? `No sale has the number ${numberText}.`
                                       : 'A till sees the sales of today only.'),
      backLink());
    return;
  }
  // The refunds of a sale hold what is left to refund of its lines.
  const refunds = (await Promise.all(sale.refunds.map((number) => ctx.api.get(`sales/${number}`).catch((error) => {
    if (error.status === 403) return null;  // a till reads no refund made on another day
    throw error;
  })))).filter(Boolean);
  const isRefund = sale.refundOf !== null;
  const left = isRefund ? [] : leftToRefund(sale, refunds);

  // DOM's append writes null as text; the parts a sale lacks are left out first.
  view.append(...[
    el('h1', {}, isRefund ? `Refund ${sale.number}` : `Sale ${sale.number}`),
    isRefund
      ? el('p', { class: 'refund-of' }, 'This refund gives back part of ',
           el('a', { href: `#sales/${sale.refundOf}` }, `sale ${sale.refundOf}`),
           `. Reason: ${sale.reason}`)
      : null,
    facts(sale),
    el('h2', {}, 'Lines'),
    linesList(sale, refunds.length > 0 ? left : null),
    totals(sale),
    isRefund ? null : refundsPart(refunds),
    actions(sale, left, ctx),
    backLink()].filter(Boolean));
}

function backLink() {
  return el('p', { class: 'back' }, el('a', { href: '#sales' }, 'Back to the sales'));
}

function facts(sale) {
  const customer = [sale.customer.name, sale.customer.address, sale.customer.email].filter(Boolean);
  const rows = [
    ['Date and time', dateWords(sale)],
    ['Payment', paymentWords(sale.checkoutType)],
    sale.checkoutStatus ? ['Status', sale.checkoutStatus] : null,
    sale.table ? ['Table', sale.table] : null,
    // Each part of the customer on a line of its own.
    customer.length ? ['Customer', customer.map((part) => el('span', { class: 'customer-part' }, part))] : null,
  ].filter(Boolean);
  return el('dl', { class: 'sale-facts' }, rows.map(([term, value]) => [el('dt', {}, term), el('dd', {}, value)]));
}

function quantityWords(value) {
  return decimalText(value);
}

function linesList(sale, left) {
  const columns = [
    { key: 'product', title: 'Product', important: true, render: (line) => lineTitle(line) },
    { key: 'quantity', title: 'Quantity', align: 'end', important: true,
      render: (line) => quantityWords(micros(line.quantity)) },
    { key: 'price', title: 'Price', align: 'end', render: (line) => unitPrice(line) },
    { key: 'discount', title: 'Discount', align: 'end', render: (line) => money(line.discount) },
    { key: 'tax', title: 'Tax', align: 'end', render: (line) => money(line.tax) },
    { key: 'total', title: 'Line total', align: 'end', important: true, render: (line) => money(line.total) },
  ];
  if (left) {
    columns.push({ key: 'left', title: 'Left to refund', align: 'end',
                   render: (line) => quantityWords(left[line.line]) });
  }
  return list({ label: `Lines of sale ${sale.number}`, columns, rows: sale.lines });
}

// The price of one, before discount and tax, as the till charged it. A line recorded without
// its subtotal has it worked back from its total.
function unitPrice(line) {
  const quantity = micros(line.quantity);
  let subtotal = micros(line.subtotal);
  if (subtotal === 0n) subtotal = micros(line.total) - micros(line.tax) + micros(line.discount);
  if (quantity === 0n) return money(amountOf(subtotal));
  return money(amountOf((subtotal * 1_000_000n) / quantity));
}

function totals(sale) {
  const rows = [
    ['Discount', money(sale.discount)],
    ['Tax', money(sale.tax)],
    ['Total', money(sale.total)],
  ];
  if (micros(sale.givenCash) !== 0n) {
    rows.push(['Cash given', money(sale.givenCash)], ['Change', money(sale.returnedCash)]);
  }
  return el('dl', { class: 'sale-totals' }, rows.map(([term, value]) => [el('dt', {}, term), el('dd', {}, value)]));
}

function refundsPart(refunds) {
  if (refunds.length === 0) return el('p', { class: 'no-refunds' }, 'Nothing of this sale has been refunded.');
  return el('section', { 'aria-labelledby': 'sale-refunds' },
    el('h2', { id: 'sale-refunds' }, 'Refunds of this sale'),
    el('ul', { class: 'sale-refunds' }, refunds.map((refund) => el('li', {},
      el('a', { href: `#sales/${refund.number}` }, `Refund ${refund.number}`),
      `, ${dateWords(refund)}: ${money(refund.total)}. Reason: ${refund.reason}`))));
}

function actions(sale, left, ctx) {
  const buttons = [];
  const isRefund = sale.refundOf !== null;
  const refundable = !isRefund && left.some((quantity) => quantity > 0n);
  const refund = async () => {
    const { refundSale } = await import('./sales-refund.js');
    refundSale(sale, left, ctx);
  };
  if (ctx.can('manager') && refundable) {
    buttons.push(el('button', { type: 'button', class: 'primary', onclick: refund }, 'Refund…'));
  }
  if (ctx.can('owner')) {
    buttons.push(el('button', { type: 'button', class: 'danger', onclick: () =>
      deleteSale(sale, ctx, ctx.can('manager') && refundable ? refund : null) }, 'Delete…'));
  }
  if (buttons.length === 0) return null;
  return el('div', { class: 'actions' }, buttons);
}

// Deleting goes through the till's route, which keeps the sale's stock booked: the dialog says
// so and offers the refund, which gives the stock back and keeps the books.
async function deleteSale(sale, ctx, refund) {
  const body = el('div', { class: 'delete-warning' },
    el('p', {}, el('strong', {}, `Deleting sale ${sale.number} removes it and its lines from the books, `
      + 'but the stock it booked stays booked: nothing goes back into stock.')),
    el('p', {}, 'To correct a sale, refund it instead: a refund gives the stock back and keeps a record '
      + 'of what was corrected and why.'),
    refund ? el('button', { type: 'button', class: 'primary', onclick: (event) => {
      event.target.closest('dialog')?.close();
      refund();
    } }, 'Refund instead') : null);
  openDialog({
    title: `Delete sale ${sale.number}?`,
    body,
    submitLabel: `Delete sale ${sale.number}`,
    danger: true,
    async onSubmit() {
      try {
        await ctx.api.till('DELETE', `/invoice/${sale.number}`);
      } catch (error) {
        throw new Error(`Sale ${sale.number} was not deleted: ${errorWords(error)}`);
      }
      goAndSay(ctx, '#sales', `Sale ${sale.number} was deleted. Its stock stays booked.`);
      return true;
    },
  });
}
