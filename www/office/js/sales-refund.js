// The refund of a sale: the whole sale or a quantity of some lines, up to what earlier refunds
// left of each, with a reason. The server records the refund as a sale of its own and gives the
// stock back; the message says so, with each product's stock as it is now.

import { el, field, money, openDialog } from './ui.js';
import {
  amountOf, decimalText, errorWords, goAndSay, kPaymentTypes, lineTitle, micros, paymentWords,
  readQuantity,
} from './sales-parts.js';

export function refundSale(sale, left, ctx) {
  const inputs = [];
  const rows = sale.lines.map((line, index) => {
    const id = `refund-quantity-${index}`;
    const input = el('input', { id, name: `quantity-${index}`, inputmode: 'decimal', autocomplete: 'off',
                                size: 6, value: '0', disabled: left[index] === 0n,
                                'aria-describedby': `refund-left-${index}` });
    inputs.push(input);
    return el('tr', {},
      el('th', { scope: 'row' }, el('label', { for: id }, lineTitle(line))),
      el('td', { class: 'num', id: `refund-left-${index}` },
         left[index] === 0n ? 'all refunded' : `${decimalText(left[index])} of ${decimalText(micros(line.quantity))} left`),
      el('td', { class: 'num' }, input));
  });
  const whole = el('input', { type: 'checkbox', id: 'refund-whole', name: 'whole', onchange: () => {
    inputs.forEach((input, index) => { if (!input.disabled) input.value = whole.checked ? decimalText(left[index]) : '0'; });
  } });
  inputs.forEach((input) => input.addEventListener('input', () => {
    whole.checked = inputs.every((each, index) => each.disabled || readQuantity(each.value) === left[index]);
  }));

  const body = el('div', { class: 'refund-form' },
    el('p', {}, `Choose what goes back of sale ${sale.number}: the stock of each refunded quantity `
      + 'is given back, and the refund is kept as a sale of its own.'),
    el('p', { class: 'check' }, whole, el('label', { for: 'refund-whole' }, 'Refund everything that is left')),
    el('table', { class: 'refund-lines' },
      el('caption', { class: 'visually-hidden' }, `Quantities to refund of sale ${sale.number}`),
      el('thead', {}, el('tr', {},
        el('th', { scope: 'col' }, 'Product'), el('th', { scope: 'col' }, 'Left to refund'),
        el('th', { scope: 'col' }, 'Quantity to refund'))),
      el('tbody', {}, rows)),
    field({ name: 'reason', label: 'Reason', type: 'textarea', required: true,
            hint: 'Required: why the money goes back, e.g. "burnt" or "wrong order".' }),
    field({ name: 'checkoutType', label: 'Money goes back by', value: sale.checkoutType,
            options: [...new Set([sale.checkoutType, ...kPaymentTypes])]
              .filter(Boolean).map((type) => ({ value: type, label: paymentWords(type) })) }));

  openDialog({
    title: `Refund sale ${sale.number}`,
    body,
    submitLabel: 'Refund',
    async onSubmit(form) {
      const reason = form.elements.reason.value.trim();
      const lines = [];
      for (const [index, input] of inputs.entries()) {
        if (input.disabled) continue;
        const quantity = readQuantity(input.value);
        const title = lineTitle(sale.lines[index]);
        if (quantity === null) throw fieldError(input, `${title}: type a quantity such as 1 or 0.5.`);
        if (quantity > left[index]) {
          throw fieldError(input, `${title}: at most ${decimalText(left[index])} is left to refund.`);
        }
        if (quantity > 0n) lines.push({ line: index, quantity: amountOf(quantity) });
      }
      if (lines.length === 0) {
        throw fieldError(inputs.find((input) => !input.disabled), 'Choose a quantity to refund of at least one line.');
      }
      if (!reason) throw fieldError(form.elements.reason, 'Say why the sale is refunded.');
      const everything = lines.length === inputs.filter((input) => !input.disabled).length
        && lines.every(({ line, quantity }) => micros(quantity) === left[line]);
      const request = { reason, checkoutType: form.elements.checkoutType.value };
      if (!everything) request.lines = lines;
      let answer;
      try {
        answer = await ctx.api.send('POST', `sales/${sale.number}/refunds`, request);
      } catch (error) {
        if (error.status === 401) throw error;
        // With a field, what is left of that line's quantity; without, of the sale's total.
        const left = error.body?.left;
        const more = left === undefined ? ''
          : error.body.field ? ` Left to refund: ${left}.` : ` Left of what the sale was paid: ${money(left)}.`;
        throw new Error(`The refund was not recorded: ${errorWords(error)}.${more}`);
      }
      const refund = answer.json;
      goAndSay(ctx, `#sales/${sale.number}`, `Refund ${refund.number} recorded: ${money(-refund.total)} goes back. `
        + `Stock given back: ${await stockWords(refund, ctx)}.`);
      return true;
    },
  });
}

// An error that names the input to fix: openDialog marks it and shows the text.
function fieldError(input, text) {
  const error = new Error(text);
  error.field = input?.name;
  return error;
}

// "Croissant +2 (now 14), Latte +1 (now 30)": each refunded product's stock as it is now.
async function stockWords(refund, ctx) {
  const parts = await Promise.all(refund.lines.map(async (line) => {
    const back = decimalText(-micros(line.quantity));
    try {
      const product = await ctx.api.get(`products/${encodeURIComponent(line.productId)}`);
      if (!product.stockCounted) return `${lineTitle(line)} +${back} (not stock-counted)`;
      return `${lineTitle(line)} +${back} (now ${decimalText(micros(product.stock))})`;
    } catch {
      return `${lineTitle(line)} +${back}`;
    }
  }));
  return parts.join(', ');
}
