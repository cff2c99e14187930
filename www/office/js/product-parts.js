// What the Products screens share: reading every product, the state of a product's stock in
// words, amounts typed by a person.

import { el } from './ui.js';

// Every product, a page of 500 at a time (for counting the products that use a rate).
export async function everyProduct(api) {
  const all = [];
  let after;
  do {
    const query = { limit: 500 };
    if (after) query.after = after;
    const page = await api.get('products', query);
    all.push(...page.items);
    after = page.next;
  } while (after);
  return all;
}

// 'negative', 'low', 'ok' or 'uncounted' (made to order: sales book no stock).
export function stockState(product) {
  if (!product.stockCounted) return 'uncounted';
  if (product.stock === null) return 'ok';
  if (product.stock < 0) return 'negative';
  if (product.reorderLevel !== null && product.stock <= product.reorderLevel) return 'low';
  return 'ok';
}

// A quantity as a shop writes it: 12, 2.5, -3 (no trailing zeros).
export function quantityText(value) {
  if (value === null || value === undefined) return 'unknown';
  return Number(value).toLocaleString('en-GB', { maximumFractionDigits: 6 });
}

// The stock cell: the quantity with its state in words beside it, so that it does not rest on
// colour alone.
export function stockCell(product) {
  const state = stockState(product);
  if (state === 'uncounted') return el('span', { class: 'stock-uncounted' }, 'made to order');
  const flag = { negative: 'below zero', low: 'low' }[state];
  return el('span', { class: `stock stock-${state}` }, quantityText(product.stock),
            flag ? el('span', { class: `stock-flag stock-flag-${state}` }, flag) : null);
}

// Reads an amount as typed ("2.50", "2,5", "-3") into its JSON text; { error } when it is no
// number of at most six decimals. `signed` allows a minus.
export function parseAmount(text, { signed = false, what = 'an amount' } = {}) {
  const typed = String(text).trim().replace(',', '.').replace(/^\+/, '');
  const pattern = signed ? /^-?\d+(\.\d{1,6})?$/ : /^\d+(\.\d{1,6})?$/;
  if (!pattern.test(typed)) {
    return { error: `Type ${what} as a number${signed ? '' : ' of zero or more'}, with at most six decimals.` };
  }
  return { value: Number(typed), text: typed };
}

// The stylesheet of these screens, linked once beside the shell's.
export function useStyles() {
  if (document.querySelector('link[data-screen="products"]')) return;
  document.head.append(el('link', { rel: 'stylesheet', href: new URL('../css/products.css', import.meta.url).href,
                                    'data-screen': 'products' }));
}

// Opens `hash` and says `text` on the message bar there (the shell clears the bar as it shows
// a screen, so the text goes up once the new screen has begun).
export function navigateSaying(ctx, hash, text, kind = 'ok') {
  if (location.hash === hash) {
    Promise.resolve(ctx.refresh()).then(() => ctx.message(text, kind));
    return;
  }
  window.addEventListener('hashchange', () => ctx.message(text, kind), { once: true });
  ctx.navigate(hash);
}
