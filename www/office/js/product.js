// One product (#products/{id}): its details changed field by field on the version read (a
// change made meanwhile, a sale included, is never overwritten: the server refuses the save
// and the screen offers to reload), its stock changed only by adjustments added to the stock
// as it stands, its picture, and deleting it. A till user reads it only.

import { el, money, loading, confirmDialog } from './ui.js';
import { loadRates, priceWithTax, rateOf, percentText } from './rate-text.js';
import { navigateSaying, quantityText, stockCell } from './product-parts.js';
import { detailsForm, readDetails } from './product-form.js';
import { adjustStock, adjustmentList } from './product-stock.js';
import { pictureSection } from './product-picture.js';

// Reads the product with its ETag; null when there is no such product.
export async function readProduct(api, id) {
  try {
    const answer = await api.send('GET', `products/${encodeURIComponent(id)}`);
    return { product: answer.json, etag: answer.headers.get('ETag') };
  } catch (e) {
    if (e.status === 404) return null;
    throw e;
  }
}

export async function showProduct(view, ctx, id) {
  const heading = el('h1', {}, 'Product');
  view.append(heading);
  const wait = loading(view);
  let read;
  let rates;
  let categories;
  try {
    [read, rates, categories] = await Promise.all([
      readProduct(ctx.api, id), loadRates(ctx.api), ctx.api.get('categories').then((a) => a.items)]);
  } catch (e) {
    wait();
    view.append(el('p', {}, `The product could not be loaded: ${e.message}`), backLink());
    return;
  }
  wait();
  if (!read) {
    heading.textContent = 'No such product';
    view.append(el('p', {}, `No product has the barcode ${id}; it may have been deleted.`), backLink());
    return;
  }
  // What this screen last read of the product: its fields and the ETag a save must match.
  const current = { product: read.product, etag: read.etag };
  heading.textContent = current.product.title;

  const summary = el('section', { class: 'product-summary', 'aria-label': 'At a glance' });
  const showSummary = () => {
    const p = current.product;
    const tax = rateOf(rates.taxes, p.taxId);
    heading.textContent = p.title;
    summary.replaceChildren(el('dl', { class: 'facts' },
      el('dt', {}, 'Barcode'), el('dd', {}, p.id),
      el('dt', {}, 'Price'), el('dd', {},
        p.price === null ? 'unknown' : [money(priceWithTax(p.price, tax)),
          tax ? ` incl. ${tax.name} (${percentText(tax.percentage)})` : ' (no tax)',
          el('span', { class: 'price-net' }, ` ${money(p.price)} net`)]),
      el('dt', {}, 'Stock'), el('dd', { id: 'product-stock' }, stockCell(p)),
      el('dt', {}, 'Reorder level'), el('dd', {}, p.reorderLevel === null ? 'none' : quantityText(p.reorderLevel))));
  };
  showSummary();

  view.append(backLink(), summary);
  const manager = ctx.can('manager');

  // The details: a form for managers, read-only facts for a till user.
  const details = el('section', { class: 'product-details', 'aria-labelledby': 'product-details-title' },
                     el('h2', { id: 'product-details-title' }, 'Details'));
  view.append(details);
  const showDetails = () => {
    details.replaceChildren(details.firstChild);
    if (manager) {
      details.append(detailsForm(current.product, rates, categories, save));
    } else {
      details.append(readOnlyDetails(current.product, rates),
                     el('p', { class: 'hint' }, 'Managers change products and their stock.'));
    }
  };

  // Saves the fields the form changed on the version read; a 412 leaves the stored product as
  // it is and offers to reload it.
  async function save(form, notice) {
    const { changes, errors } = readDetails(form, current.product, rates);
    if (errors.length > 0) return errors;
    if (Object.keys(changes).length === 0) {
      ctx.message('Nothing was changed.');
      return [];
    }
    let answer;
    try {
      answer = await ctx.api.send('PATCH', `products/${encodeURIComponent(current.product.id)}`, changes,
                                  { headers: { 'If-Match': current.etag } });
    } catch (e) {
      answer = { status: e.status, json: e.body, error: e };
    }
    if (answer.status === 412) {
      notice.replaceChildren(
        el('p', {}, 'Someone changed this product after you opened it (an edit, a sale or a stock change). ' +
                    'Your changes were not saved, so that theirs are kept.'),
        el('button', { type: 'button', class: 'primary', onclick: async () => {
          await ctx.refresh();
          ctx.message('This is the product as it is stored now. Make your change again if it is still needed.');
        } }, 'Reload the product'));
      notice.hidden = false;
      notice.querySelector('button').focus();
      ctx.message('Not saved: the product was changed meanwhile.', 'error');
      return [];
    }
    if (answer.status !== 200) {
      const field = answer.json?.field ?? answer.error?.field;
      const text = answer.json?.error ?? answer.error?.message ?? `the server answered ${answer.status}`;
      if (field && form.elements.namedItem(field)) return [{ name: field, text }];
      ctx.message(`Not saved: ${text}`, 'error');
      return [];
    }
    current.product = answer.json;
    current.etag = answer.headers.get('ETag');
    showSummary();
    showDetails();
    ctx.message(`${current.product.title} is saved.`);
    return [];
  }
  showDetails();

  // Stock: adjustments only, each added to the stock as it stands at that moment.
  const history = el('div', { class: 'adjustments' });
  const stock = el('section', { class: 'product-stock', 'aria-labelledby': 'product-stock-title' },
                   el('h2', { id: 'product-stock-title' }, 'Stock'));
  if (!current.product.stockCounted) {
    stock.append(el('p', {}, 'Made to order: sales book no stock. Turn on "Counted in stock" to keep its stock.'));
  } else if (manager) {
    stock.append(el('p', {}, 'The stock changes by deliveries, counts, waste and corrections; sales book it as they are made.'),
      el('button', { type: 'button', class: 'primary', onclick: () => adjustStock(ctx, current, async () => {
        await adopt(['stock']);
        await showHistory();
      }) },
         'Change the stock'));
  }
  if (manager) stock.append(history);
  view.append(stock);
  const showHistory = async () => {
    if (manager) history.replaceChildren(await adjustmentList(ctx.api, current.product.id));
  };

  // After a stock change or a new picture the product's ETag moved: the form keeps what is
  // typed in it and takes the new ETag only when nothing but `fields` changed, so that a save
  // still refuses to overwrite anybody else's edit.
  async function adopt(fields) {
    const fresh = await readProduct(ctx.api, current.product.id);
    if (!fresh) return;
    const taken = Object.fromEntries(fields.map((name) => [name, fresh.product[name]]));
    if (sameExcept(fresh.product, current.product, fields)) current.etag = fresh.etag;
    current.product = { ...current.product, ...taken };
    showSummary();
  }

  view.append(pictureSection(ctx, current, adopt));

  if (manager) {
    view.append(el('section', { class: 'product-remove', 'aria-labelledby': 'product-remove-title' },
      el('h2', { id: 'product-remove-title' }, 'Delete'),
      el('p', {}, 'Deleting a product removes it from the tills. Its sales and stock changes stay on record.'),
      el('button', { type: 'button', class: 'danger', onclick: () => remove(ctx, current) }, 'Delete the product')));
  }
  await showHistory();
}

function sameExcept(a, b, fields) {
  const strip = (p) => JSON.stringify(Object.keys(p).filter((k) => !fields.includes(k) && k !== 'etag').sort()
    .map((k) => [k, p[k]]));
  return strip(a) === strip(b);
}

function backLink() {
  return el('p', { class: 'back' }, el('a', { href: '#products' }, 'All products'));
}

function readOnlyDetails(p, rates) {
  const tax = rateOf(rates.taxes, p.taxId);
  const discount = rateOf(rates.discounts, p.discountId);
  return el('dl', { class: 'facts' },
    el('dt', {}, 'Title'), el('dd', {}, p.title),
    el('dt', {}, 'Description'), el('dd', {}, p.description || 'none'),
    el('dt', {}, 'Category'), el('dd', {}, p.category || 'none'),
    el('dt', {}, 'Net price'), el('dd', {}, p.price === null ? 'unknown' : money(p.price)),
    el('dt', {}, 'Tax'), el('dd', {}, tax ? `${tax.name} (${percentText(tax.percentage)})` : 'none'),
    el('dt', {}, 'Discount'), el('dd', {}, discount ? `${discount.name} (${percentText(discount.percentage)})` : 'none'),
    el('dt', {}, 'Counted in stock'), el('dd', {}, p.stockCounted ? 'yes' : 'no, made to order'));
}

async function remove(ctx, current) {
  const p = current.product;
  const sure = await confirmDialog({
    title: `Delete ${p.title}?`,
    text: `${p.title} (barcode ${p.id}) will no longer be sold or listed. Its past sales and stock changes stay on record.`,
    confirmLabel: 'Delete the product', danger: true });
  if (!sure) return;
  let status;
  try {
    status = (await ctx.api.send('DELETE', `products/${encodeURIComponent(p.id)}`, undefined,
                                 { headers: { 'If-Match': current.etag } })).status;
  } catch (e) {
    status = e.status;
    if (status !== 412) {
      ctx.message(`${p.title} was not deleted: ${e.message}`, 'error');
      return;
    }
  }
  if (status === 412) {
    ctx.message(`${p.title} was not deleted: someone changed it after you opened it. Reload it and look again.`, 'error');
    return;
  }
  navigateSaying(ctx, '#products', `${p.title} is deleted.`);
}
