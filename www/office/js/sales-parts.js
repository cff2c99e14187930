// What the Sales screens share: exact amounts in micro-units, a sale's lines as the till prices
// them, what is left to refund of each line, and the words and dates a shop uses for a sale.

import { dateTimeText, shopNow } from './format.js';

// Amounts travel as JSON numbers of at most six decimals; here they are BigInt micro-units, so
// that sums and shares never pass through binary fractions.
const kMicros = 1_000_000n;

export function micros(amount) {
  if (amount === null || amount === undefined) return 0n;
  const text = typeof amount === 'number' ? amount.toFixed(6) : String(amount);
  const match = /^(-?)(\d+)(?:\.(\d{0,6})\d*)?$/.exec(text.trim());
  if (!match) return 0n;
  const value = BigInt(match[2]) * kMicros + BigInt((match[3] ?? '').padEnd(6, '0'));
  return match[1] ? -value : value;
}

// Micro-units as the shortest decimal text ("2", "0.5", "-1.25"), which is also a JSON number.
export function decimalText(value) {
  const negative = value < 0n;
  const size = negative ? -value : value;
  const fraction = String(size % kMicros).padStart(6, '0').replace(/0+$/, '');
  return `${negative ? '-' : ''}${size / kMicros}${fraction ? `.${fraction}` : ''}`;
}

export function amountOf(value) {
  return Number(decimalText(value));
}

// `value` times `part` over `whole`, rounded half away from zero.
function share(value, part, whole) {
  const product = value * part;
  const negative = (product < 0n) !== (whole < 0n);
  const a = product < 0n ? -product : product;
  const b = whole < 0n ? -whole : whole;
  const rounded = (2n * a + b) / (2n * b);
  return negative ? -rounded : rounded;
}

const kCent = 10_000n;
const roundCents = (value) => share(value, 1n, kCent) * kCent;

// A quantity as typed: digits with at most six decimals, a comma taken for a point. Null for
// anything else.
export function readQuantity(text) {
  const clean = String(text).trim().replace(',', '.');
  if (!/^\d+(\.\d{1,6})?$/.test(clean) && !/^\.\d{1,6}$/.test(clean)) return null;
  return micros(clean.startsWith('.') ? `0${clean}` : clean);
}

// One line as the till prices it. Prices are net: the line's discount comes off its subtotal,
// its tax is charged on what remains, and each amount is rounded to the cent. Rates are the
// stored fractions of one (0.2 for 20 %).
export function priceLine(product, quantity, taxRate, discountRate) {
  const subtotal = roundCents(share(micros(product.price), quantity, kMicros));
  const discount = roundCents(share(subtotal, micros(discountRate), kMicros));
  const tax = roundCents(share(subtotal - discount, micros(taxRate), kMicros));
  const costPrice = roundCents(share(micros(product.costPrice), quantity, kMicros));
  return { subtotal, discount, tax, total: subtotal - discount + tax, costPrice };
}

export function sumLines(lines) {
  const sum = (key) => lines.reduce((total, line) => total + line[key], 0n);
  return { subtotal: sum('subtotal'), discount: sum('discount'), tax: sum('tax'),
           total: sum('total'), costPrice: sum('costPrice') };
}

// What is left to refund of each line of `sale`, in micro-units, given its refunds (whole
// sales, as GET sales/{number} answers them): a refund's lines carry negative quantities and
// name the line they give back.
export function leftToRefund(sale, refunds) {
  const left = sale.lines.map((line) => micros(line.quantity));
  for (const refund of refunds) {
    for (const line of refund.lines) {
      if (Number.isInteger(line.refundsLine) && line.refundsLine < left.length) {
        left[line.refundsLine] += micros(line.quantity);
      }
    }
  }
  return left.map((value) => (value < 0n ? 0n : value));
}

// A line's product as the shop named it when selling.
export function lineTitle(line) {
  return line.posTitle || line.productName || line.productId;
}

// The payment types the tills use; the listing's filter offers these and any other it meets.
export const kPaymentTypes = ['cash', 'card', 'voucher', 'account'];

export function paymentWords(type) {
  return type ? type.charAt(0).toUpperCase() + type.slice(1) : 'Not given';
}

// The till's date text as a shop reads it: "Thu, 17 Dec 2026, 09:30" for a dated one; any
// other text as it is, marked as undated, since it is never guessed at.
export function dateWords(sale) {
  if (!sale.day) return sale.date ? `${sale.date} (undated)` : 'No date';
  return dateTimeText(sale.date);
}

// A <input type=datetime-local> value ("2026-12-17T09:30") as the tills write dates
// ("2026-12-17 09:30:00"); and now in that input's form.
export function tillDate(localValue) {
  const [day, time = '00:00'] = localValue.split('T');
  return `${day} ${time.length === 5 ? `${time}:00` : time}`;
}

// Now on the shop's clock.
export function nowLocalValue(now = new Date()) {
  const { day, time } = shopNow(now);
  return `${day}T${time}`;
}

export function todayText(now = new Date()) {
  return nowLocalValue(now).slice(0, 10);
}

// An error of the API in words: its text, and the field it names in a shop's words.
export function errorWords(error) {
  const body = error?.body;
  const text = (body && typeof body === 'object' && body.error) || error?.message || 'The server refused.';
  const field = body?.field ?? error?.field;
  return field ? `${text} (${fieldWords(field)})` : text;
}

function fieldWords(field) {
  const line = /^lines\[(\d+)\]\.?(.*)$/.exec(field);
  if (line) return `line ${Number(line[1]) + 1}${line[2] ? `, ${line[2]}` : ''}`;
  return field === 'checkoutType' ? 'payment type' : field;
}

// Shows `hash` and then says `text`: the shell clears the message bar whenever it shows a
// screen, so the message waits for the shell's own handler of the change.
export function goAndSay(ctx, hash, text, kind = 'ok') {
  if (location.hash === hash) {
    ctx.refresh();
    ctx.message(text, kind);
    return;
  }
  window.addEventListener('hashchange', () => ctx.message(text, kind), { once: true });
  ctx.navigate(hash);
}
