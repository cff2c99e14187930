// Recording a sale: products found by name or barcode (a scanner types the digits into the
// search box and presses Enter, which adds the product whose barcode it is at once), a quantity
// per line, the payment type and the date. The server gives the sale its number.

import { el, field, money, openDialog } from './ui.js';
import {
  amountOf, errorWords, goAndSay, kPaymentTypes, nowLocalValue, paymentWords, priceLine, readQuantity,
  sumLines, tillDate,
} from './sales-parts.js';

const kFound = 8;

export async function recordSale(ctx) {
  let rates;
  try {
    rates = await loadRates(ctx);
  } catch (error) {
    ctx.message(`The tax and discount rates could not be read, so no sale can be priced: ${errorWords(error)}`, 'error');
    return;
  }
  const lines = [];  // { product, input, totalCell, row }
  let counter = 0;
  let searchCount = 0;

  const tbody = el('tbody');
  const totalsOut = el('output', { class: 'record-totals', 'aria-live': 'polite' });
  const found = el('ul', { class: 'found-products', 'aria-label': 'Products found' });
  const searchInput = el('input', { id: 'record-search', name: 'search', type: 'search', autocomplete: 'off',
                                    'aria-describedby': 'record-search-hint' });
  const searchNote = el('p', { class: 'hint', id: 'record-search-hint', 'aria-live': 'polite' },
    'Type part of a name, or scan a barcode: a barcode adds its product at once.');

  let timer = null;
  searchInput.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => search(searchInput.value, false), 250);
  });
  // Enter in the search box adds, never sends the form: a scanner ends each barcode with it.
  searchInput.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    clearTimeout(timer);
    search(searchInput.value, true);
  });

  async function search(text, exact) {
    const wanted = text.trim();
    const mine = ++searchCount;
    if (!wanted) {
      found.replaceChildren();
      return;
    }
    let page;
    try {
      const product = exact ? await productById(ctx, wanted) : null;
      if (mine !== searchCount) return;
      if (product) {
        added(product);
        return;
      }
      page = await ctx.api.get('products', { q: wanted, limit: kFound });
    } catch (error) {
      searchNote.textContent = `The products could not be searched: ${errorWords(error)}`;
      return;
    }
    if (mine !== searchCount) return;
    if (exact && page.items.length === 1) {
      added(page.items[0]);
      return;
    }
    searchNote.textContent = page.items.length === 0 ? `No product matches "${wanted}".`
      : `${page.items.length}${page.next ? ' or more' : ''} products match "${wanted}"; pick one to add it.`;
    found.replaceChildren(...page.items.map((product) => el('li', {},
      el('button', { type: 'button', class: 'found-product', onclick: () => added(product) },
         `Add ${product.title} · ${money(product.price)}`,
         el('span', { class: 'barcode' }, ` (${product.id})`)))));
  }

  // A product picked or scanned: its line, and the search box empty for the next one.
  function added(product) {
    searchCount += 1;  // a search still under way is of no use now
    addLine(product);
    searchInput.value = '';
    found.replaceChildren();
    searchNote.textContent = `Added ${product.title}.`;
    searchInput.focus();
  }

  function addLine(product) {
    const already = lines.find((line) => line.product.id === product.id);
    if (already) {
      const quantity = readQuantity(already.input.value);
      if (quantity !== null) already.input.value = String(amountOf(quantity + 1_000_000n));
      update();
      return;
    }
    const n = ++counter;
    const input = el('input', { id: `record-quantity-${n}`, name: `quantity-${n}`, inputmode: 'decimal',
                                autocomplete: 'off', size: 5, value: '1', oninput: () => update() });
    // Enter here goes back to the search box rather than sending the sale: a barcode scanned
    // while a quantity has the focus must not record the sale with the digits as a quantity.
    input.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      searchInput.focus();
    });
    const totalCell = el('td', { class: 'num' });
    const line = { product, input, totalCell, row: null };
    line.row = el('tr', {},
      el('th', { scope: 'row' }, el('label', { for: input.id }, product.title)),
      el('td', { class: 'num price' }, money(product.price)),
      el('td', { class: 'num' }, input),
      totalCell,
      el('td', {}, el('button', { type: 'button', 'aria-label': `Remove ${product.title}`, onclick: () => {
        lines.splice(lines.indexOf(line), 1);
        line.row.remove();
        update();
        searchInput.focus();
      } }, 'Remove')));
    lines.push(line);
    tbody.append(line.row);
    update();
  }

  function priced(line) {
    const quantity = readQuantity(line.input.value);
    if (quantity === null || quantity === 0n) return null;
    return { quantity, amounts: priceLine(line.product, quantity, rates.tax(line.product.taxId),
                                          rates.discount(line.product.discountId)) };
  }

  function update() {
    const made = lines.map((line) => {
      const result = priced(line);
      line.totalCell.textContent = result ? money(amountOf(result.amounts.total)) : '—';
      return result;
    }).filter(Boolean);
    const sums = sumLines(made.map((line) => line.amounts));
    totalsOut.textContent = lines.length === 0 ? 'No lines yet.'
      : `Total ${money(amountOf(sums.total))}, of which tax ${money(amountOf(sums.tax))}`
        + (sums.discount ? `, after a discount of ${money(amountOf(sums.discount))}` : '') + '.';
  }

  const body = el('div', { class: 'record-form' },
    el('div', { class: 'record-search' },
      el('label', { for: 'record-search' }, 'Find a product'), searchInput, searchNote, found),
    el('table', { class: 'record-lines' },
      el('caption', {}, 'Lines of the sale'),
      el('thead', {}, el('tr', {},
        el('th', { scope: 'col' }, 'Product'), el('th', { scope: 'col', class: 'price' }, 'Price'),
        el('th', { scope: 'col' }, 'Quantity'), el('th', { scope: 'col' }, 'Line total'),
        el('th', { scope: 'col' }, el('span', { class: 'visually-hidden' }, 'Remove the line')))),
      tbody),
    el('p', {}, totalsOut),
    el('div', { class: 'form-grid' },
      field({ name: 'checkoutType', label: 'Payment type', value: 'cash',
              options: kPaymentTypes.map((type) => ({ value: type, label: paymentWords(type) })) }),
      field({ name: 'date', label: 'Date and time', type: 'datetime-local', value: nowLocalValue(),
              hint: 'Now, unless the sale was made earlier.' })),
    el('p', { class: 'hint' }, 'The sale gets the next free number from the server.'));
  update();

  openDialog({
    title: 'Record a sale',
    body,
    submitLabel: 'Record the sale',
    async onSubmit(form) {
      if (lines.length === 0) throw withInput(new Error('Add at least one product.'), searchInput);
      const made = [];
      for (const line of lines) {
        const result = priced(line);
        if (!result) {
          throw withInput(new Error(`${line.product.title}: type a quantity such as 1 or 0.5.`), line.input);
        }
        made.push({ line, ...result });
      }
      if (!form.elements.date.value) throw withInput(new Error('Pick the date of the sale.'), form.elements.date);
      const sums = sumLines(made.map((each) => each.amounts));
      const sale = {
        date: tillDate(form.elements.date.value),
        checkoutStatus: 'paid',
        checkoutType: form.elements.checkoutType.value,
        costPrice: amountOf(sums.costPrice),
        discount: amountOf(sums.discount),
        tax: amountOf(sums.tax),
        total: amountOf(sums.total),
        lines: made.map(({ line, quantity, amounts }) => ({
          productId: line.product.id,
          productName: line.product.title,
          posTitle: line.product.title,
          quantity: amountOf(quantity),
          discount: amountOf(amounts.discount),
          tax: amountOf(amounts.tax),
          subtotal: amountOf(amounts.subtotal),
          total: amountOf(amounts.total),
          taxIdent: String(line.product.taxId),
          productAttrs: line.product.attribute,
        })),
      };
      let answer;
      try {
        answer = await ctx.api.send('POST', 'sales', sale);
      } catch (error) {
        if (error.status === 401) throw error;
        const refused = new Error(`The sale was not recorded: ${errorWords(error)}.`);
        refused.field = ['date', 'checkoutType'].includes(error.field) ? error.field : undefined;
        throw refused;
      }
      goAndSay(ctx, `#sales/${answer.json.number}`, `Sale ${answer.json.number} recorded: ${money(answer.json.total)}.`);
      return true;
    },
  });
  searchInput.focus();
}

// An error that names the input to fix: openDialog marks it and shows the text.
function withInput(error, input) {
  error.field = input?.name;
  return error;
}

async function productById(ctx, id) {
  try {
    return await ctx.api.get(`products/${encodeURIComponent(id)}`);
  } catch (error) {
    if (error.status === 404) return null;
    throw error;
  }
}

// The tax and discount rates by id, as fractions of one. The till's routes label their JSON as
// plain text, so it is read here.
async function loadRates(ctx) {
  const read = async (path, key) => {
    const { json } = await ctx.api.till('GET', path);
    const rates = (typeof json === 'string' ? JSON.parse(json) : json)?.[key] ?? [];
    return new Map(rates.map((rate) => [rate.id, rate.percentage]));
  };
  const [taxes, discounts] = await Promise.all([read('/tax', 'taxes'), read('/discount', 'discounts')]);
  // A product whose rate is gone sells without it, as at the till.
  return { tax: (id) => taxes.get(id) ?? 0, discount: (id) => discounts.get(id) ?? 0 };
}
