// The form of a product's details: what is typed read back into the fields that changed, each
// checked, errors shown beside their field and cleared as soon as the field is edited.

import { el, field, fieldError } from './ui.js';
import { rateOf, rateOptions, noRateId } from './rate-text.js';
import { parseAmount } from './product-parts.js';

// The select's value for a product's rate: the rate's id, or the "none" entry's when the
// product names no rate of the list.
function rateValue(list, id) {
  return rateOf(list, id) ? String(id) : String(noRateId(list));
}

// An amount as the form shows it: prices with their cents ("3.10"), other amounts as they are.
function amountValue(value, cents = false) {
  if (value === null || value === undefined) return '';
  return cents && Math.abs(value * 100 - Math.round(value * 100)) < 1e-9
    ? Number(value).toFixed(2) : String(value);
}

// The form's fields and how each is read back.
function fieldsOf(product, rates) {
  return [
    { name: 'title', label: 'Title', value: product.title, required: true,
      read: (text) => (text.trim() ? { value: text.trim() } : { error: 'A product needs a title.' }) },
    { name: 'description', label: 'Description', type: 'textarea', value: product.description,
      read: (text) => ({ value: text }) },
    { name: 'price', label: 'Net price (without tax)', inputmode: 'decimal', value: amountValue(product.price, true),
      read: (text) => parseAmount(text, { what: 'the price' }) },
    { name: 'costPrice', label: 'Cost price', inputmode: 'decimal', value: amountValue(product.costPrice, true),
      read: (text) => parseAmount(text, { what: 'the cost price' }) },
    { name: 'category', label: 'Category', value: product.category,
      hint: 'Pick one from the list or type a new one.', read: (text) => ({ value: text.trim() }) },
    { name: 'taxId', label: 'Tax', value: rateValue(rates.taxes, product.taxId),
      options: rateOptions(rates.taxes, 'No tax'), read: (text) => ({ value: Number(text) }) },
    { name: 'discountId', label: 'Discount', value: rateValue(rates.discounts, product.discountId),
      options: rateOptions(rates.discounts, 'No discount'), read: (text) => ({ value: Number(text) }) },
    { name: 'reorderLevel', label: 'Reorder level', inputmode: 'decimal', value: amountValue(product.reorderLevel),
      hint: 'At or below it the product is listed as low. Leave empty for none.',
      read: (text) => (text.trim() === '' ? { value: null } : parseAmount(text, { what: 'the reorder level' })) },
  ];
}

// The form; `save(form, notice)` answers a list of {name, text} errors to show.
export function detailsForm(product, rates, categories, save) {
  const form = el('form', { class: 'form-grid product-form', novalidate: true });
  const fields = fieldsOf(product, rates);
  for (const f of fields) {
    const node = field({ name: f.name, label: f.label, value: f.value, hint: f.hint, type: f.type,
                         options: f.options, inputmode: f.inputmode, required: f.required });
    form.append(node);
  }
  const categoryInput = form.elements.category;
  const listId = `product-categories-${Math.random().toString(36).slice(2)}`;
  categoryInput.setAttribute('list', listId);
  form.append(el('datalist', { id: listId }, categories.filter(Boolean).map((c) => el('option', { value: c }))));
  const counted = el('input', { type: 'checkbox', id: 'product-counted', name: 'stockCounted',
                                'aria-describedby': 'product-counted-hint' });
  counted.checked = product.stockCounted;
  form.append(el('div', { class: 'field field-check' },
    counted, el('label', { for: 'product-counted' }, 'Counted in stock'),
    el('small', { id: 'product-counted-hint', class: 'hint' },
       'Turn off for products made to order: their sales then book no stock.')));
  const notice = el('div', { class: 'notice conflict', role: 'alert', hidden: true });
  const submit = el('button', { type: 'submit', class: 'primary' }, 'Save changes');
  form.append(notice, el('p', { class: 'form-actions' }, submit));

  form.addEventListener('input', (event) => showError(form, event.target.name, ''));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    for (const f of fields) showError(form, f.name, '');
    submit.disabled = true;
    let errors;
    try {
      errors = await save(form, notice);
    } finally {
      submit.disabled = false;
    }
    for (const e of errors ?? []) showError(form, e.name, e.text);
    if (errors?.length) form.elements[errors[0].name]?.focus?.();
  });
  return form;
}

// The changed fields of the form, as the PATCH body, and the errors of the fields refused.
export function readDetails(form, product, rates) {
  const changes = {};
  const errors = [];
  for (const f of fieldsOf(product, rates)) {
    const input = form.elements[f.name];
    if (input.value === f.value) continue;
    const read = f.read(input.value);
    if (read.error) {
      errors.push({ name: f.name, text: read.error });
      continue;
    }
    changes[f.name] = read.value;
  }
  if (form.elements.stockCounted.checked !== product.stockCounted) {
    changes.stockCounted = form.elements.stockCounted.checked;
  }
  return { changes, errors };
}

// Shows (or with '' clears) the error of a field.
function showError(form, name, text) {
  if (name) fieldError(form, name, text || null);
}
