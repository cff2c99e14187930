// The Sales screen: invoices a page at a time, newest first; delete one; record a sale by hand.

import { api } from './api.js';
import { rateKinds } from './rates.js';
import { change, saleLine, saleTotals } from './till.js';
import { parseNumber, readForm } from './validate.js';
import {
  el, field, formatMoney, labelCells, openDialog, pager, reportFormErrors, showError, showFormError, showSuccess,
} from './ui.js';

const state = { pageNumber: 1, pageSize: 20 };
const kProductsForSale = 500;
export const kCheckoutTypes = ['cash', 'card', 'voucher'];

const kInvoiceFields = [
  { name: 'id', label: 'Invoice number', kind: 'integer' },
  { name: 'date', label: 'Date', kind: 'text' },
  { name: 'table', label: 'Table', kind: 'text' },
  { name: 'checkoutStatus', label: 'Checkout status', kind: 'text' },
  { name: 'checkoutType', label: 'Checkout type', kind: 'text' },
  { name: 'customerName', label: 'Customer name', kind: 'text' },
  { name: 'customerAddress', label: 'Customer address', kind: 'text' },
  { name: 'customerEmail', label: 'Customer email', kind: 'text' },
  { name: 'givenCash', label: 'Cash given', kind: 'number' },
];

export async function showSales(root) {
  root.replaceChildren(el('h1', {}, 'Sales'), el('p', { class: 'loading' }, 'Loading the sales…'));
  let page;
  try {
    page = await api.loadInvoices(state.pageNumber, state.pageSize);
  } catch (e) {
    root.replaceChildren(el('h1', {}, 'Sales'), el('button', { type: 'button', onclick: () => showSales(root) }, 'Try again'));
    showError(e.message);
    return;
  }
  const pages = Math.max(1, Math.ceil(page.totalNrInvoices / state.pageSize));
  if (state.pageNumber > pages && page.invoices.length === 0 && page.totalNrInvoices > 0) {
    state.pageNumber = pages;
    return showSales(root);
  }
  const reload = () => showSales(root);
  root.replaceChildren(
    el('div', { class: 'screen-head' },
       el('h1', {}, 'Sales'),
       el('button', { type: 'button', class: 'primary', onclick: () => recordSale(page.invoices, reload) }, 'Record a sale')),
    el('p', { class: 'note', id: 'positions-note' },
       'Each sale\'s lines (its positions) are kept on the server and their quantities were booked off the stock, ' +
       'but the sales listing does not return them, so they are not shown here.'),
    pager({ pageNumber: state.pageNumber, pageSize: state.pageSize, total: page.totalNrInvoices, noun: 'sales',
            onChange: (p, s) => { state.pageNumber = p; state.pageSize = s; reload(); } }),
    page.invoices.length === 0
      ? el('p', { class: 'empty' }, page.totalNrInvoices === 0 ? 'No sales recorded yet.' : 'This page is empty.')
      : invoiceTable(page.invoices, reload));
}

function invoiceTable(invoices, reload) {
  const headers = ['Number', 'Date', 'Customer', 'Table', 'Status', 'Type', 'Cost', 'Discount', 'Tax', 'Total',
                   'Given', 'Returned', 'Lines', 'Actions'];
  return el('div', { class: 'table-wrap' }, labelCells(
    el('table', { class: 'records', 'aria-label': 'Sales, newest first' },
      el('thead', {}, el('tr', {}, headers.map((h) => el('th', { scope: 'col' }, h)))),
      el('tbody', {}, invoices.map((inv) => el('tr', { 'data-id': String(inv.id) },
        el('td', { class: 'num' }, String(inv.id)),
        el('td', { class: 'date' }, inv.date),
        el('td', {}, customerCell(inv.customer)),
        el('td', {}, inv.table),
        el('td', {}, inv.checkoutStatus),
        el('td', {}, inv.checkoutType),
        el('td', { class: 'num' }, formatMoney(inv.costPrice)),
        el('td', { class: 'num' }, formatMoney(inv.discount)),
        el('td', { class: 'num' }, formatMoney(inv.tax)),
        el('td', { class: 'num total' }, formatMoney(inv.total)),
        el('td', { class: 'num' }, formatMoney(inv.givenCash)),
        el('td', { class: 'num' }, formatMoney(inv.returnedCash)),
        el('td', { class: 'positions', 'aria-describedby': 'positions-note' },
           inv.positions === null ? 'kept, not listed' : `${inv.positions.length} listed`),
        el('td', { class: 'row-actions stacked' },
           el('button', { type: 'button', onclick: () => refundInvoice(inv, reload),
                          'aria-label': `Refund sale ${inv.id}` }, 'Refund'),
           el('button', { type: 'button', class: 'danger', onclick: () => removeInvoice(inv, reload),
                          'aria-label': `Delete sale ${inv.id}` }, 'Delete'))))))));
}

// Name, address and email one under the other: a flat list of texts and line breaks.
function customerCell(customer) {
  const parts = [customer.name, customer.address, customer.email].filter((t) => t !== '');
  return parts.length ? parts.flatMap((t, i) => (i ? [el('br'), t] : [t])) : el('span', { class: 'muted' }, '—');
}

async function removeInvoice(invoice, reload) {
  if (!window.confirm(`Delete sale ${invoice.id} of ${invoice.date} with its lines? ` +
                      'The stock it booked is not given back, and its takings vanish from the records. ' +
                      'To take a sale back, choose Refund instead: it gives the stock back and keeps both ' +
                      'the sale and the refund on record.')) return;
  try {
    await api.deleteInvoice(invoice.id);
    showSuccess(`Sale ${invoice.id} deleted.`);
  } catch (e) {
    showError(e.message);
  }
  reload();
}

// The correct way to take a sale back: a refund of everything left of it, recorded as a sale
// of its own with the reason, its stock given back; the sale itself stays as it was.
function refundInvoice(invoice, reload) {
  const body = el('div', {},
    el('p', {}, `Sale ${invoice.id} of ${invoice.date}, total ${formatMoney(invoice.total)}: everything not yet ` +
                'refunded of it is given back, and its stock is booked back. The refund is recorded as a sale of ' +
                'its own under the next free number; this sale stays as it is.'),
    el('div', { class: 'form-grid' },
      field({ name: 'reason', label: 'Reason', value: '', hint: 'Why the sale is taken back, for the records: "wrong order", "returned".' })));
  openDialog({
    title: `Refund sale ${invoice.id}`,
    body,
    submitLabel: 'Refund the sale',
    async onSubmit(form, summary) {
      const { record, errors } = readForm(form, [{ name: 'reason', label: 'Reason', kind: 'text' }]);
      const reason = (record.reason ?? '').trim();
      if (!reason) errors.push({ input: form.elements.reason, text: 'Reason: say why the sale is refunded.' });
      if (errors.length) {
        reportFormErrors(errors, summary);
        return false;
      }
      let refund;
      try {
        refund = await api.refundSale(invoice.id, reason);
      } catch (e) {
        showFormError(summary, e.message);
        return false;
      }
      const amount = typeof refund.total === 'number' ? Math.abs(refund.total) : refund.total;
      showSuccess(`Sale ${invoice.id} refunded as sale ${refund.number}: ${formatMoney(amount)} given back ` +
                  'and its stock booked back.');
      reload();
      return true;
    },
  });
}

function nextInvoiceId(listed) {
  if (state.pageNumber !== 1 || listed.length === 0) return listed.length ? '' : '1';
  return String(BigInt(listed[0].id) + 1n);  // the listing is newest (highest number) first
}

function nowText() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

async function recordSale(listed, reload) {
  let products, taxes, discounts;
  try {
    [products, taxes, discounts] = await Promise.all([
      api.loadProducts(1, kProductsForSale),
      api.loadRates(rateKinds.tax).then((r) => r.taxes),
      api.loadRates(rateKinds.discount).then((r) => r.discounts),
    ]);
  } catch (e) {
    showError(e.message);
    return;
  }
  if (products.products.length === 0) {
    showError('There are no products to sell: add some on the Stock screen first.');
    return;
  }
  const rate = (list, id) => list.find((r) => String(r.id) === String(id))?.percentage ?? 0;
  const byId = new Map(products.products.map((p) => [p.id, p]));

  const lines = el('tbody');
  const totalsOut = el('output', { class: 'sale-totals', 'aria-live': 'polite' });
  let lineCounter = 0;
  let cashInput = null;  // the form's "Cash given", for the change shown as it is typed

  // The line's product, quantity and the till's amounts, or an error text.
  function lineOf(row) {
    const product = byId.get(row.querySelector('select').value);
    const qty = parseNumber(row.querySelector('.qty').value);
    if (qty.error) return { error: qty.error, input: row.querySelector('.qty') };
    if (qty.value === 0) return { error: 'A line needs a quantity other than 0.', input: row.querySelector('.qty') };
    const amounts = saleLine(product, qty.value, rate(taxes, product.taxid), rate(discounts, product.discountid));
    return { product, qty: qty.value, comment: row.querySelector('.comment').value, amounts };
  }

  function update() {
    const made = [...lines.rows].map((row) => {
      const line = lineOf(row);
      row.querySelector('.line-total').textContent = line.error ? '—' : formatMoney(line.amounts.total);
      return line;
    }).filter((l) => !l.error);
    const t = saleTotals(made.map((l) => l.amounts));
    let text = `Subtotal ${formatMoney(t.subtotal)} · discount ${formatMoney(t.discount)} · ` +
               `tax ${formatMoney(t.tax)} · total ${formatMoney(t.total)}`;
    const given = parseNumber(cashInput?.value ?? '0');
    if (!given.error && given.value !== 0) {
      const cash = change(given.value, t.total);
      text += cash.error ? ` · ${cash.error}` : ` · change ${formatMoney(cash.returnedCash)}`;
    }
    totalsOut.textContent = text;
  }

  function addLine() {
    const n = ++lineCounter;
    const row = el('tr', {},
      el('td', {}, el('label', { class: 'visually-hidden', for: `line-product-${n}` }, `Product of line ${n}`),
         el('select', { id: `line-product-${n}`, onchange: update },
            products.products.map((p) => el('option', { value: p.id }, `${p.title} (${p.id}) · ${formatMoney(p.price)}`)))),
      el('td', {}, el('label', { class: 'visually-hidden', for: `line-qty-${n}` }, `Quantity of line ${n}`),
         el('input', { id: `line-qty-${n}`, class: 'qty', inputmode: 'decimal', value: '1', size: 4, oninput: update })),
      el('td', {}, el('label', { class: 'visually-hidden', for: `line-comment-${n}` }, `Comment on line ${n}`),
         el('input', { id: `line-comment-${n}`, class: 'comment', placeholder: 'comment' })),
      el('td', { class: 'num line-total' }),
      el('td', {}, el('button', { type: 'button', 'aria-label': `Remove line ${n}`,
                                  onclick: () => { row.remove(); update(); } }, 'Remove')));
    lines.append(row);
    update();
    row.querySelector('select').focus();
  }

  const body = el('div', {},
    el('div', { class: 'form-grid' },
      field({ name: 'id', label: 'Invoice number', value: nextInvoiceId(listed), inputmode: 'numeric',
              hint: 'A number not used before: a sale sent again under the same number books its stock a second time.' }),
      field({ name: 'date', label: 'Date', value: nowText() }),
      field({ name: 'table', label: 'Table', value: '' }),
      field({ name: 'checkoutStatus', label: 'Checkout status', value: 'paid' }),
      field({ name: 'checkoutType', label: 'Checkout type', value: 'cash',
              options: kCheckoutTypes.map((t) => ({ value: t, label: t })) }),
      field({ name: 'customerName', label: 'Customer name', value: '' }),
      field({ name: 'customerAddress', label: 'Customer address', value: '' }),
      field({ name: 'customerEmail', label: 'Customer email', value: '', type: 'email' }),
      field({ name: 'givenCash', label: 'Cash given', value: '0', inputmode: 'decimal',
              hint: '0 when not paid in cash; otherwise the change is worked out.' })),
    el('h3', {}, 'Lines'),
    el('p', { class: 'hint' }, 'Prices are net: each line\'s discount comes off its subtotal and tax is charged on the rest, rounded to the cent.'),
    el('div', { class: 'table-wrap' }, el('table', { class: 'lines' },
      el('thead', {}, el('tr', {}, ['Product', 'Quantity', 'Comment', 'Total'].map((h) => el('th', { scope: 'col' }, h)),
                         el('th', { scope: 'col' }, el('span', { class: 'visually-hidden' }, 'Remove the line')))),
      lines)),
    el('button', { type: 'button', onclick: addLine }, 'Add a line'),
    el('p', {}, totalsOut),
    products.totalNrProducts > products.products.length
      ? el('p', { class: 'hint' }, `Only the first ${products.products.length} of ${products.totalNrProducts} products can be chosen here.`)
      : null);

  cashInput = body.querySelector('input[name=givenCash]');
  cashInput.addEventListener('input', update);

  openDialog({
    title: 'Record a sale',
    body,
    submitLabel: 'Record sale',
    async onSubmit(form, summary) {
      const { record, errors } = readForm(form, kInvoiceFields);
      const made = [...lines.rows].map(lineOf);
      made.forEach((l, i) => { if (l.error) errors.push({ input: l.input, text: `Line ${i + 1}: ${l.error}` }); });
      if (made.length === 0) errors.push({ input: form.querySelector('button[type=button]'), text: 'Lines: add at least one line.' });
      const totals = saleTotals(made.filter((l) => !l.error).map((l) => l.amounts));
      let returnedCash = 0;
      if (!errors.length) {
        const cash = change(record.givenCash, totals.total);
        if (cash.error) errors.push({ input: form.elements.givenCash, text: `Cash given: ${cash.error}` });
        returnedCash = cash.returnedCash;
      }
      if (!errors.length && listed.some((inv) => String(inv.id) === String(record.id))) {
        errors.push({ input: form.elements.id, text: `Invoice number: sale ${record.id} exists already.` });
      }
      // The till's route stores a sale over any other of its number: ask the server whether the
      // number is taken, on whatever page its sale is listed.
      if (!errors.length) {
        let stored;
        try {
          stored = await api.findSale(record.id);
        } catch (e) {
          showFormError(summary, e.message);
          return false;
        }
        if (stored) {
          const reason = `sale ${record.id} exists already (${stored.date}, total ${formatMoney(stored.total)}); ` +
                         'choose a number not used before.';
          form.elements.id.setAttribute('aria-invalid', 'true');
          form.querySelector(`#${form.elements.id.id}-error`).textContent = reason;
          errors.push({ input: form.elements.id, text: `Invoice number: ${reason}` });
        }
      }
      if (errors.length) {
        reportFormErrors(errors, summary);
        return false;
      }
      const invoice = {
        id: record.id, date: record.date, checkoutStatus: record.checkoutStatus, checkoutType: record.checkoutType,
        costPrice: totals.costPrice, discount: totals.discount, givenCash: record.givenCash, returnedCash,
        total: totals.total, tax: totals.tax, table: record.table,
        customer: { name: record.customerName, address: record.customerAddress, email: record.customerEmail },
        positions: made.map((l) => ({
          productId: l.product.id, productName: l.product.title, costPrice: l.amounts.costPrice,
          posTitle: l.product.title, discount: l.amounts.discount, qty: l.qty, tax: l.amounts.tax,
          subtotal: l.amounts.subtotal, total: l.amounts.total, ordercomment: l.comment,
          taxIdent: String(l.product.taxid), productAttrs: l.product.attribute,
        })),
      };
      try {
        await api.recordSales([invoice]);
      } catch (e) {
        showFormError(summary, e.message);
        return false;
      }
      showSuccess(`Sale ${invoice.id} recorded: the server answered "true". Total ${formatMoney(invoice.total)}.`);
      state.pageNumber = 1;
      reload();
      return true;
    },
  });
  addLine();
}

