// The Stock screen: products a page at a time, in the order of their ids; add, edit, delete;
// pictures.

import { ApiError, api, kPictureTypes } from './api.js';
import { rateKinds, rateLabel } from './rates.js';
import { readForm } from './validate.js';
import {
  el, field, formatMoney, labelCells, openDialog, pager, reportFormErrors, showError, showFormError, showSuccess,
} from './ui.js';

const state = { pageNumber: 1, pageSize: 20, taxes: null, discounts: null };
// Picture names uploaded in this session, with a token that makes the browser fetch them anew.
const pictureVersions = new Map();

const kFields = [
  { name: 'id', label: 'Id (barcode)', kind: 'productId' },
  { name: 'title', label: 'Title', kind: 'text' },
  { name: 'description', label: 'Description', kind: 'text' },
  { name: 'price', label: 'Price', kind: 'number' },
  { name: 'costprice', label: 'Cost price', kind: 'number' },
  { name: 'taxid', label: 'Tax', kind: 'integer' },
  { name: 'discountid', label: 'Discount', kind: 'integer' },
  { name: 'stockqty', label: 'In stock', kind: 'number' },
  { name: 'category', label: 'Category', kind: 'text' },
  { name: 'attribute', label: 'Attribute', kind: 'integer' },
  { name: 'image', label: 'Picture name', kind: 'imageName' },
];

// The shop API's names of the fields a change sends; the stock changes by adjustments only.
const kApiNames = {
  title: 'title', description: 'description', price: 'price', costprice: 'costPrice', taxid: 'taxId',
  discountid: 'discountId', category: 'category', attribute: 'attribute', image: 'image',
};

// An amount as a whole number of millionths, the server's precision.
function toMicros(value) {
  const [whole, fraction = ''] = Number(value).toFixed(6).split('.');
  const sign = whole.startsWith('-') ? -1n : 1n;
  return sign * (BigInt(whole.replace('-', '')) * 1000000n + BigInt(fraction.padEnd(6, '0')));
}

function microsText(micros) {
  const sign = micros < 0n ? '-' : '';
  const abs = micros < 0n ? -micros : micros;
  return `${sign}${abs / 1000000n}.${String(abs % 1000000n).padStart(6, '0')}`;
}

// A new product starts with the first tax and no discount: a discount is given only when chosen.
const kEmptyProduct = {
  id: '', title: '', description: '', price: 0, costprice: 0, taxid: 0, discountid: -1,
  stockqty: 0, category: '/', attribute: 0, image: '',
};

// The server lists products in the order they were last stored, so that a product saved moves
// to the end. The screen reads them all and orders them by id, digits as numbers (9 before 10),
// so that a product stays where it was.
const byId = new Intl.Collator(undefined, { numeric: true });

async function loadProductsPage(pageNumber, pageSize) {
  const { products } = await api.loadAllProducts();
  products.sort((a, b) => byId.compare(a.id, b.id));
  const from = (pageNumber - 1) * pageSize;
  return { products: products.slice(from, from + pageSize), totalNrProducts: products.length };
}

export async function showStock(root) {
  root.replaceChildren(el('h1', {}, 'Stock'), el('p', { class: 'loading' }, 'Loading the products…'));
  const [stock] = await Promise.all([
    loadProductsPage(state.pageNumber, state.pageSize).catch((e) => e),
    loadRateNames(),
  ]);
  if (stock instanceof Error) {
    root.replaceChildren(el('h1', {}, 'Stock'), retryButton(root));
    showError(stock.message);
    return;
  }
  const pages = Math.max(1, Math.ceil(stock.totalNrProducts / state.pageSize));
  if (state.pageNumber > pages && stock.products.length === 0 && stock.totalNrProducts > 0) {
    state.pageNumber = pages;  // the last page emptied by a delete
    return showStock(root);
  }
  const reload = () => showStock(root);
  root.replaceChildren(
    el('div', { class: 'screen-head' },
       el('h1', {}, 'Stock'),
       el('button', { type: 'button', class: 'primary', onclick: () => editProduct(null, reload) }, 'Add a product')),
    pager({ pageNumber: state.pageNumber, pageSize: state.pageSize, total: stock.totalNrProducts, noun: 'products',
            onChange: (p, s) => { state.pageNumber = p; state.pageSize = s; reload(); } }),
    stock.products.length === 0
      ? el('p', { class: 'empty' }, stock.totalNrProducts === 0 ? 'No products yet. Add the first one.' : 'This page is empty.')
      : productTable(stock.products, reload));
}

function retryButton(root) {
  return el('button', { type: 'button', onclick: () => showStock(root) }, 'Try again');
}

// The tax and discount names for the product table and form; without them ids are shown.
async function loadRateNames() {
  const [taxes, discounts] = await Promise.all([
    api.loadRates(rateKinds.tax).then((r) => r.taxes).catch(() => null),
    api.loadRates(rateKinds.discount).then((r) => r.discounts).catch(() => null),
  ]);
  state.taxes = taxes;
  state.discounts = discounts;
}

// The rate's name in the table (its percentage on hover); the form shows both. An id that
// names no rate gives none.
function rateCell(list, id, noun) {
  const rate = list?.find((r) => String(r.id) === String(id));
  if (!list) return el('td', { class: 'rate' }, `id ${id}`);
  if (!rate) return el('td', { class: 'rate muted', title: `id ${id}: no such ${noun}` }, 'none');
  return el('td', { class: 'rate', title: rateLabel(rate) }, rate.name);
}

// The id a product gets for "no tax" or "no discount": one that names no rate, -1 unless a
// rate has taken it.
function noRateId(list) {
  let id = -1;
  while (list.some((r) => String(r.id) === String(id))) id -= 1;
  return id;
}

export function picture(name, size) {
  if (!name) return el('span', { class: 'no-picture' }, 'no picture');
  const img = el('img', { src: api.pictureUrl(name, pictureVersions.get(name)), alt: `Picture ${name}`,
                          class: `picture ${size}`, loading: 'lazy' });
  img.addEventListener('error', () => img.replaceWith(
    el('span', { class: 'no-picture', title: `${name} is not uploaded` },
       el('span', { class: 'visually-hidden' }, `${name}: `), 'not uploaded')));
  return img;
}

function productTable(products, reload) {
  return el('div', { class: 'table-wrap' }, labelCells(
    el('table', { class: 'records', 'aria-label': 'Products' },
      el('thead', {}, el('tr', {}, ['Picture', 'Id', 'Title', 'Description', 'Price', 'Cost', 'Tax', 'Discount',
                                    'In stock', 'Category', 'Attribute', 'Actions'].map((h) => el('th', { scope: 'col' }, h)))),
      el('tbody', {}, products.map((p) => el('tr', { 'data-id': p.id },
        el('td', {}, picture(p.image, 'thumb')),
        el('td', {}, p.id),
        el('td', {}, p.title),
        el('td', { class: 'wide' }, p.description),
        el('td', { class: 'num' }, formatMoney(p.price)),
        el('td', { class: 'num' }, formatMoney(p.costprice)),
        rateCell(state.taxes, p.taxid, 'tax'),
        rateCell(state.discounts, p.discountid, 'discount'),
        el('td', { class: 'num' }, String(p.stockqty)),
        el('td', {}, p.category),
        el('td', { class: 'num' }, String(p.attribute)),
        el('td', { class: 'row-actions' },
           el('button', { type: 'button', onclick: () => editProduct(p, reload), 'aria-label': `Edit ${p.title || p.id}` }, 'Edit'),
           el('button', { type: 'button', class: 'danger', onclick: () => removeProduct(p, reload),
                          'aria-label': `Delete ${p.title || p.id}` }, 'Delete'))))))));
}

async function removeProduct(product, reload) {
  if (!window.confirm(`Delete product ${product.id} "${product.title}"? Its picture stays in the upload folder.`)) return;
  try {
    await api.deleteProduct(product.id);
    showSuccess(`Product ${product.id} "${product.title}" deleted.`);
  } catch (e) {
    showError(e.message);
  }
  reload();
}

// The rates to choose from, "No tax" or "No discount" first. A product whose id names no rate
// keeps that id under "No ...".
function rateOptions(list, current, noun) {
  if (!list) return null;  // not loaded: the id is typed instead
  const options = list.map((r) => ({ value: r.id, label: rateLabel(r) }));
  const none = list.some((r) => String(r.id) === String(current)) ? noRateId(list) : current;
  options.unshift({ value: none, label: `No ${noun}` });
  return options;
}

function editProduct(product, reload) {
  const p = product ?? { ...kEmptyProduct, discountid: noRateId(state.discounts ?? []) };
  const value = (name) => (p[name] === undefined ? '' : String(p[name]));
  const previewHolder = el('div', { class: 'preview' }, picture(p.image, 'large'));
  const fileField = field({ name: 'picture', label: 'Upload a picture', type: 'file',
                            hint: 'A PNG, JPEG, GIF or WebP picture. The server stores it under a name of this ' +
                                  'product\'s own, so no other product\'s picture is replaced, and sets the picture name to it.' });
  const fileInput = fileField.querySelector('input');
  fileInput.accept = kPictureTypes.join(',');
  fileInput.addEventListener('change', () => {
    const file = fileInput.files[0];
    if (!file) return;
    previewHolder.replaceChildren(el('img', { src: URL.createObjectURL(file), alt: 'Chosen picture', class: 'picture large' }));
  });
  const body = el('div', { class: 'form-grid' },
    field({ name: 'id', label: 'Id (barcode)', value: value('id'), required: true,
            hint: product ? 'Changing it stores the product under the new id and removes the old one.' : null }),
    field({ name: 'title', label: 'Title', value: value('title') }),
    field({ name: 'description', label: 'Description', type: 'textarea', value: value('description') }),
    field({ name: 'price', label: 'Price', value: value('price'), inputmode: 'decimal' }),
    field({ name: 'costprice', label: 'Cost price', value: value('costprice'), inputmode: 'decimal' }),
    field({ name: 'stockqty', label: 'In stock', value: value('stockqty'), inputmode: 'decimal' }),
    field({ name: 'taxid', label: 'Tax', value: value('taxid'), inputmode: 'numeric',
            options: rateOptions(state.taxes, p.taxid, 'tax') }),
    field({ name: 'discountid', label: 'Discount', value: value('discountid'), inputmode: 'numeric',
            options: rateOptions(state.discounts, p.discountid, 'discount') }),
    field({ name: 'category', label: 'Category', value: value('category'), hint: 'A path such as /Sweets' }),
    field({ name: 'attribute', label: 'Attribute', value: value('attribute'), inputmode: 'numeric',
            hint: 'A whole number the till keeps with the product' }),
    field({ name: 'image', label: 'Picture name', value: value('image'), hint: 'A file name such as cake.png' }),
    fileField,
    previewHolder);

  const dialog = openDialog({
    title: product ? `Edit product ${product.id}` : 'Add a product',
    body,
    submitLabel: product ? 'Save changes' : 'Add product',
    async onSubmit(form, summary) {
      const { record, errors } = readForm(form, kFields);
      const file = fileInput.files[0];
      if (file && !kPictureTypes.includes(file.type)) {
        errors.push({ input: fileInput, text: `Upload a picture: ${file.name} is no PNG, JPEG, GIF or WebP picture.` });
      }
      if (errors.length) {
        reportFormErrors(errors, summary);
        return false;
      }
      const typed = (name) => form.elements[name].value !== shown[name];
      try {
        if (!product) {
          await api.storeProducts([record]);
        } else if (record.id !== product.id) {
          await moveProduct(product, record, typed('stockqty'));
        } else {
          await saveChanges(product, record, Object.keys(kApiNames).filter(typed), typed('stockqty'));
        }
        if (file) {
          const changed = await api.storePicture(record.id, file);
          pictureVersions.set(changed.image, Date.now());
        }
      } catch (e) {
        showFormError(summary, e.message);
        return false;
      }
      showSuccess(`Product ${record.id} "${record.title}" ${product ? 'saved' : 'added'}` +
                  `${file ? ` with the picture ${file.name}` : ''}.`);
      reload();
      return true;
    },
  });
  // What the form showed when it opened: only the fields typed over are saved.
  const form = dialog.querySelector('form');
  const shown = Object.fromEntries(kFields.map((f) => [f.name, form.elements[f.name].value]));
}

// Saves the fields typed over through the shop API, each only if nobody changed that field
// since the form was opened: sales booked by the tills meanwhile, or someone else's change to
// other fields, stay as they are. A stock typed over is booked as a count: the difference
// between what was typed and what the form showed is added to the stock as it stands.
async function saveChanges(product, record, names, stockTyped) {
  if (names.length) await changeFields(product, record, names);
  if (stockTyped) {
    const delta = toMicros(record.stockqty) - toMicros(product.stockqty);
    if (delta !== 0n) await api.adjustStock(product.id, microsText(delta), 'count');
  }
}

async function changeFields(product, record, names) {
  const fields = Object.fromEntries(names.map((n) => [kApiNames[n], record[n]]));
  // A sale between reading the product and writing it changes its tag: read again and retry.
  for (let attempt = 0; attempt < 3; attempt++) {
    const { product: now, etag } = await api.loadProduct(product.id);
    const overtaken = names.filter((n) => String(now[kApiNames[n]]) !== String(product[n] ?? '') &&
                                          String(now[kApiNames[n]]) !== String(record[n]));
    if (overtaken.length) {
      const labels = overtaken.map((n) => kFields.find((f) => f.name === n).label).join(', ');
      throw new ApiError(`Product ${product.id} was changed by someone else while this form was open ` +
                         `(${labels}). Nothing was saved: close the form and edit the product as it is now.`, 412);
    }
    if ((await api.changeProduct(product.id, fields, etag)).status === 200) return;
  }
  throw new ApiError(`Saving product ${product.id} was refused: the product kept changing while it was saved ` +
                     '(412 Precondition Failed). Nothing of it was stored; save again.', 412);
}

// A new id stores the product anew and removes the old one. Its stock is the stock as it
// stands now, with the difference typed over the form's added: what the tills sold while the
// form was open stays booked.
async function moveProduct(product, record, stockTyped) {
  const { product: now } = await api.loadProduct(product.id);
  let stock = toMicros(now.stock);
  if (stockTyped) stock += toMicros(record.stockqty) - toMicros(product.stockqty);
  await api.storeProducts([{ ...record, stockqty: Number(microsText(stock)) }]);
  await api.deleteProduct(product.id);
}
