// A new product (managers and owners): its barcode scanned or typed, its title, price,
// category, tax and whether it is counted in stock; the stock it starts with is booked as a
// count, so that it shows among its stock changes like every other.

import { el, field, openDialog } from './ui.js';
import { rateOptions, noRateId } from './rate-text.js';
import { navigateSaying, parseAmount } from './product-parts.js';

export function newProduct(ctx, categories, rates) {
  const category = field({ name: 'category', label: 'Category', hint: 'Pick one from the list or type a new one.' });
  const listId = 'new-product-categories';
  category.querySelector('input').setAttribute('list', listId);
  const counted = el('input', { type: 'checkbox', id: 'new-product-counted', name: 'stockCounted', checked: true,
                                'aria-describedby': 'new-product-counted-hint' });
  const body = el('div', { class: 'form-grid' },
    field({ name: 'id', label: 'Barcode', inputmode: 'numeric',
            hint: 'Scan or type it. Left empty, the product is given a number.' }),
    field({ name: 'title', label: 'Title', required: true }),
    field({ name: 'price', label: 'Net price (without tax)', inputmode: 'decimal', required: true }),
    category,
    el('datalist', { id: listId }, categories.filter(Boolean).map((c) => el('option', { value: c }))),
    field({ name: 'taxId', label: 'Tax', value: String(rates.taxes[0]?.id ?? noRateId(rates.taxes)),
            options: rateOptions(rates.taxes, 'No tax') }),
    el('div', { class: 'field field-check' }, counted,
       el('label', { for: 'new-product-counted' }, 'Counted in stock'),
       el('small', { id: 'new-product-counted-hint', class: 'hint' }, 'Turn off for products made to order.')),
    field({ name: 'stock', label: 'In stock now', inputmode: 'decimal', hint: 'Leave empty for none yet.' }));
  openDialog({
    title: 'New product',
    body,
    submitLabel: 'Add the product',
    async onSubmit(form) {
      const f = form.elements;
      const title = f.title.value.trim();
      if (!title) throw fieldError('title', 'A product needs a title.');
      const price = parseAmount(f.price.value, { what: 'the price' });
      if (price.error) throw fieldError('price', price.error);
      let stock = null;
      if (f.stock.value.trim() !== '') {
        stock = parseAmount(f.stock.value, { signed: true, what: 'the stock' });
        if (stock.error) throw fieldError('stock', stock.error);
      }
      const id = f.id.value.trim() || givenNumber();
      const product = {
        id, title, price: price.value, category: f.category.value.trim(), taxId: Number(f.taxId.value),
        // A new product has no discount until one is chosen for it.
        discountId: noRateId(rates.discounts), stockCounted: f.stockCounted.checked,
      };
      try {
        await ctx.api.send('POST', 'products', product);
      } catch (e) {
        if (e.status === 409) throw fieldError('id', `A product with the barcode ${id} exists already.`);
        throw e;
      }
      if (stock && stock.value !== 0 && product.stockCounted) {
        await ctx.api.send('POST', `products/${encodeURIComponent(id)}/adjustments`,
                           { delta: stock.value, reason: 'count', note: 'Stock when the product was added' });
      }
      navigateSaying(ctx, `#products/${encodeURIComponent(id)}`, `${title} is added.`);
    },
  });
}

// A number for a product without a barcode: 13 digits starting with 2, the range barcodes
// keep for a shop's own numbers, so it meets no maker's code; the rest from the clock. A number
// taken already is refused by the server and told.
function givenNumber() {
  return `2${String(Date.now()).slice(-12)}`;
}

function fieldError(name, message) {
  return Object.assign(new Error(message), { field: name });
}
