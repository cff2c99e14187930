// Checks a form's texts the way possum checks the JSON it receives, so that what passes here
// is what the server stores: integers are whole 64-bit numbers, numbers are finite doubles,
// texts are free. Each check returns { value } or { error } with the reason in words.

import { forgetFormError } from './ui.js';

const kMinInt64 = -(2n ** 63n);
const kMaxInt64 = 2n ** 63n - 1n;

// A whole number that fits the server's 64-bit integers. Small values come back as numbers,
// larger ones as BigInt so that no digit is lost.
export function parseInteger(text) {
  const t = text.trim();
  if (t === '') return { error: 'Enter a whole number, such as 0 or 7.' };
  if (!/^[+-]?\d+$/.test(t)) return { error: `"${t}" is not a whole number (no decimal point, no letters).` };
  const big = BigInt(t);
  if (big < kMinInt64 || big > kMaxInt64) {
    return { error: `${t} is outside the range the server can store (${kMinInt64} to ${kMaxInt64}).` };
  }
  const n = Number(big);
  return { value: Number.isSafeInteger(n) ? n : big };
}

// A decimal number the server can hold; a comma is taken as the decimal point.
export function parseNumber(text) {
  const t = text.trim().replace(',', '.');
  if (t === '') return { error: 'Enter a number, such as 2.99 or 0.' };
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) {
    return { error: `"${text.trim()}" is not a number; write it like 2.99.` };
  }
  const n = Number(t);
  if (!Number.isFinite(n)) return { error: `${t} is too large for the server to store.` };
  return { value: Object.is(n, -0) ? 0 : n };
}

// A rate typed in per cent, from 0 to 100, and kept as the fraction the till computes with
// (7.5 gives 0.075). The point is moved in the decimal text, so that no binary noise of a
// division reaches the server.
export function parsePercent(text) {
  const number = parseNumber(text);
  if (number.error) return { error: number.error.replace('like 2.99', 'like 20 or 7.5') };
  if (number.value < 0 || number.value > 100) {
    return { error: `${number.value} % is not a rate: type a per cent from 0 to 100, such as 20 for 20 %.` };
  }
  const digits = String(number.value);
  return { value: digits.includes('e') ? number.value / 100 : Number(`${digits}e-2`) };
}

export function parseText(text) {
  return { value: text };
}

// A product id is the last part of the address that deletes it, so it must be there and hold
// no slash.
export function parseProductId(text) {
  if (text === '') return { error: 'Enter the product id (its barcode, for example).' };
  if (text.includes('/')) return { error: 'A product id cannot hold a slash (/).' };
  return { value: text };
}

// A picture's name is a file name in the upload folder: empty means no picture.
export function parseImageName(text) {
  const t = text.trim();
  if (t === '') return { value: '' };
  if (/[/\\]/.test(t)) return { error: 'A picture name cannot hold / or \\; use a plain file name such as cake.png.' };
  if (t === '.' || t === '..') return { error: `"${t}" is no file name.` };
  return { value: t };
}

const kParsers = {
  integer: parseInteger, number: parseNumber, percent: parsePercent, text: parseText,
  productId: parseProductId, imageName: parseImageName,
};

// Checks one field, marks it and writes its error under it; returns the parser's result.
function checkField(form, field) {
  const input = form.elements[field.name];
  const result = kParsers[field.kind](input.value);
  const note = form.querySelector(`#${input.id}-error`);
  if (result.error) {
    input.setAttribute('aria-invalid', 'true');
    if (note) note.textContent = result.error;
  } else {
    input.removeAttribute('aria-invalid');
    if (note) note.textContent = '';
  }
  return result;
}

const watchedForms = new WeakSet();

// Once a field was found in error, each change to it is checked again as it is typed, so that
// an error goes as soon as it is corrected (and a new one shows in its place).
function watchCorrections(form, fields) {
  if (watchedForms.has(form)) return;
  watchedForms.add(form);
  const byName = new Map(fields.map((f) => [f.name, f]));
  const recheck = (event) => {
    const input = event.target;
    const field = byName.get(input.name);
    if (!field || form.elements[field.name] !== input || input.getAttribute('aria-invalid') !== 'true') return;
    const result = checkField(form, field);
    const summary = form.querySelector('.form-errors');
    const item = summary?.querySelector(`li[data-for="${CSS.escape(input.id)}"]`);
    if (!item) return;
    if (result.error) item.textContent = `${field.label}: ${result.error}`;
    else forgetFormError(summary, input);
  };
  form.addEventListener('input', recheck);
  form.addEventListener('change', recheck);
}

// Reads every field of a form described by [{ name, kind }] and marks the fields in error.
// Returns { record, errors } where errors is a list of "label: reason" texts.
export function readForm(form, fields) {
  const record = {};
  const errors = [];
  for (const field of fields) {
    const result = checkField(form, field);
    if (result.error) errors.push({ input: form.elements[field.name], text: `${field.label}: ${result.error}` });
    else record[field.key ?? field.name] = result.value;
  }
  watchCorrections(form, fields);
  return { record, errors };
}
