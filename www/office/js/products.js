// The Products screen (#products): found by name or barcode (a scanner types the barcode into
// the search box and presses Enter: a product with exactly that barcode opens), filtered by
// category and stock, sorted by title, price or stock, a page at a time by the server's cursor.
// #products/{id} is the product itself (product.js).

import { el, list, money, loading } from './ui.js';
import { loadRates, priceWithTax, rateOf, percentText } from './rate-text.js';
import { stockCell, stockState, useStyles } from './product-parts.js';
import { newProduct } from './product-new.js';

const kPage = 50;

const kSorts = [
  { value: 'title', label: 'Title, A to Z' },
  { value: 'title desc', label: 'Title, Z to A' },
  { value: 'price', label: 'Price, lowest first' },
  { value: 'price desc', label: 'Price, highest first' },
  { value: 'stock', label: 'Stock, lowest first' },
  { value: 'stock desc', label: 'Stock, highest first' },
];

const kStocks = [
  { value: '', label: 'All products' },
  { value: 'low', label: 'Low stock (at or below the reorder level)' },
  { value: 'negative', label: 'Below zero' },
];

// Kept while the back office is open, so that coming back from a product finds the list as left.
const state = { q: '', category: null, stock: '', sort: 'title', cursors: [] };

export async function show(view, ctx) {
  useStyles();
  if (ctx.params.length > 0) {
    const { showProduct } = await import('./product.js');
    return showProduct(view, ctx, ctx.params.join('/'));
  }
  return showList(view, ctx);
}

async function showList(view, ctx) {
  view.append(el('h1', {}, 'Products'));
  const wait = loading(view);
  let categories = [];
  let rates = { taxes: [], discounts: [] };
  try {
    [categories, rates] = await Promise.all([
      ctx.api.get('categories').then((answer) => answer.items), loadRates(ctx.api)]);
  } catch (e) {
    wait();
    view.append(el('p', {}, `The products could not be loaded: ${e.message}`));
    return;
  }
  wait();

  const search = el('input', { id: 'product-search', name: 'q', type: 'search', autocomplete: 'off',
                               enterkeyhint: 'search', 'aria-describedby': 'product-search-hint' });
  search.value = state.q;
  const category = el('select', { id: 'product-category', name: 'category' },
    el('option', { value: '' }, 'All categories'),
    categories.map((name, i) => el('option', { value: `c${i}` }, name === '' ? 'No category' : name)));
  const at = state.category === null ? -1 : categories.indexOf(state.category);
  category.value = at < 0 ? '' : `c${at}`;
  const stock = el('select', { id: 'product-stock', name: 'stock' },
    kStocks.map((s) => el('option', { value: s.value }, s.label)));
  stock.value = state.stock;
  const sort = el('select', { id: 'product-sort', name: 'sort' },
    kSorts.map((s) => el('option', { value: s.value }, s.label)));
  sort.value = state.sort;

  const results = el('div', { class: 'product-results', 'aria-live': 'polite' });
  const form = el('form', { class: 'filters product-filters', role: 'search', 'aria-label': 'Find products' },
    el('div', { class: 'field' }, el('label', { for: 'product-search' }, 'Name or barcode'),
       el('small', { id: 'product-search-hint', class: 'hint' }, 'Scan a barcode or type and press Enter.'),
       search),
    el('div', { class: 'field' }, el('label', { for: 'product-category' }, 'Category'), category),
    el('div', { class: 'field' }, el('label', { for: 'product-stock' }, 'Stock'), stock),
    el('div', { class: 'field' }, el('label', { for: 'product-sort' }, 'Sort by'), sort),
    el('button', { type: 'submit' }, 'Search'));
  view.append(form);
  if (ctx.can('manager')) {
    view.append(el('p', { class: 'screen-actions' },
      el('button', { type: 'button', class: 'primary', onclick: () => newProduct(ctx, categories, rates) },
         'New product')));
  }
  view.append(results);

  let generation = 0;
  const load = async () => {
    const mine = ++generation;
    const [key, order] = state.sort.split(' ');
    const query = { limit: kPage, sort: key, order: order ?? 'asc' };
    if (state.q) query.q = state.q;
    if (state.category !== null) query.category = state.category;
    if (state.stock) query.stock = state.stock;
    const after = state.cursors[state.cursors.length - 1];
    if (after) query.after = after;
    results.setAttribute('aria-busy', 'true');
    let page;
    try {
      page = await ctx.api.get('products', query);
    } catch (e) {
      if (mine === generation) {
        results.replaceChildren(el('p', {}, `The products could not be loaded: ${e.message}`));
        results.removeAttribute('aria-busy');
      }
      return;
    }
    if (mine !== generation) return;
    results.removeAttribute('aria-busy');
    results.replaceChildren(...pageOf(page, rates, () => {
      state.cursors.push(page.next);
      load();
    }, () => {
      state.cursors.pop();
      load();
    }));
  };
  const restart = () => {
    state.q = search.value.trim();
    state.category = category.value === '' ? null : categories[Number(category.value.slice(1))];
    state.stock = stock.value;
    state.sort = sort.value;
    state.cursors = [];
    load();
  };

  let typing;
  search.addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(restart, 300);
  });
  for (const select of [category, stock, sort]) select.addEventListener('change', restart);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    clearTimeout(typing);
    const typed = search.value.trim();
    // A scanned barcode: the product with exactly that id opens.
    if (typed && !/\s/.test(typed)) {
      try {
        await ctx.api.get(`products/${encodeURIComponent(typed)}`);
        generation++;
        ctx.navigate(`#products/${encodeURIComponent(typed)}`);
        return;
      } catch (e) {
        if (e.status !== 404) {
          ctx.message(`The barcode ${typed} could not be looked up: ${e.message}`, 'error');
        }
      }
    }
    restart();
  });
  await load();
  if (state.q === '' && ctx.params.length === 0) search.focus();
}

function pageOf(page, rates, next, previous) {
  if (page.items.length === 0) {
    return [el('p', { class: 'empty' }, state.cursors.length > 0 ? 'No more products.'
      : 'No product matches. Try another name, barcode, category or stock filter.')];
  }
  const columns = [
    { key: 'title', title: 'Product', important: true,
      render: (p) => el('a', { href: `#products/${encodeURIComponent(p.id)}` }, p.title) },
    { key: 'id', title: 'Barcode' },
    { key: 'category', title: 'Category', render: (p) => p.category || 'none' },
    { key: 'price', title: 'Price', align: 'end', important: true, render: (p) => priceCell(p, rates) },
    { key: 'stock', title: 'Stock', align: 'end', important: true, render: (p) => stockCell(p) },
  ];
  const table = list({ label: 'Products', columns, rows: page.items, rowId: (p) => p.id });
  table.querySelectorAll('tbody tr').forEach((tr, i) => { tr.dataset.stock = stockState(page.items[i]); });
  const pager = el('nav', { class: 'pager', 'aria-label': 'Pages of products' },
    state.cursors.length > 0 ? el('button', { type: 'button', onclick: previous }, 'Previous page') : null,
    el('span', {}, `Page ${state.cursors.length + 1}`),
    page.next ? el('button', { type: 'button', onclick: next }, 'Next page') : null);
  return [table, pager];
}

// The net price and, beside it, the price with tax, both with the currency.
function priceCell(product, rates) {
  if (product.price === null) return 'unknown';
  const tax = rateOf(rates.taxes, product.taxId);
  return el('span', { class: 'price' },
    el('span', { class: 'price-gross' }, money(priceWithTax(product.price, tax)),
       tax ? ` incl. ${percentText(tax.percentage)} tax` : ' no tax'),
    el('span', { class: 'price-net' }, `${money(product.price)} net`));
}
