// The few days of a small shop that the Reports screen's tests read back: two tax rates as the
// shop names them, two products in two categories, sales paid in cash, by card and by voucher
// over three days, and a cash refund on the last day. Stored through the API with the owner's
// Basic credentials; the tests compare the screen with what the server then lists.

import assert from 'node:assert/strict';

export const kDays = ['2025-03-10', '2025-03-11', '2025-03-12'];
export const kRefundReason = 'Dropped on the floor';

const kTaxes = [
  { id: 71, name: 'Reduced 7 %', percentage: 0.07 },
  { id: 72, name: 'Standard 19 %', percentage: 0.19 },
];

const kProducts = [
  { id: 'rep-cheesecake', title: 'Cheesecake', price: 3.5, stock: 100, category: '/Cakes' },
  { id: 'rep-filter', title: 'Filter coffee', price: 2.38, stock: 100, category: '/Drinks/Hot' },
];

const cake = (quantity, total, tax) => ({ productId: 'rep-cheesecake', quantity, total, tax, taxIdent: '71' });
const coffee = (quantity, total, tax) => ({ productId: 'rep-filter', quantity, total, tax, taxIdent: '72' });

const kSales = [
  { date: '2025-03-10 09:15', checkoutType: 'cash', total: 9.38, tax: 0.84, givenCash: 10, returnedCash: 0.62,
    lines: [cake(2, 7, 0.46), coffee(1, 2.38, 0.38)] },
  { date: '2025-03-10 11:30', checkoutType: 'card', total: 7.14, tax: 1.14, lines: [coffee(3, 7.14, 1.14)] },
  { date: '2025-03-11 10:00', checkoutType: 'cash', total: 3.5, tax: 0.23, givenCash: 5, returnedCash: 1.5,
    lines: [cake(1, 3.5, 0.23)] },
  { date: '2025-03-12 12:00', checkoutType: 'cash', total: 10.5, tax: 0.69, givenCash: 20, returnedCash: 9.5,
    lines: [cake(3, 10.5, 0.69)] },
  { date: '2025-03-12 16:45', checkoutType: 'voucher', total: 18.76, tax: 1.68,
    lines: [cake(4, 14, 0.92), coffee(2, 4.76, 0.76)] },
];

async function store(server, method, route, body) {
  const answer = await server.api(method, route, JSON.stringify(body));
  assert.ok(answer.status >= 200 && answer.status < 300, `${method} ${route}: ${answer.status} ${answer.text}`);
  return answer.text ? answer.json() : null;
}

// Stores the shop's days; answers the numbers of the sale refunded and of its refund.
export async function seedReportDays(server) {
  await store(server, 'POST', '/tax', { taxes: kTaxes });
  for (const product of kProducts) await store(server, 'POST', '/api/v1/products', product);
  const numbers = [];
  for (const sale of kSales) numbers.push((await store(server, 'POST', '/api/v1/sales', sale)).number);
  const refunded = numbers[2];
  const refund = await store(server, 'POST', `/api/v1/sales/${refunded}/refunds`,
    { reason: kRefundReason, date: '2025-03-12 17:30', checkoutType: 'cash' });
  return { refunded, refund: refund.number };
}

// Amounts as whole micro-units, so that sums are exact.
export function micros(amount) {
  const [whole, fraction = ''] = String(amount).replace('-', '').split('.');
  const value = Number(whole) * 1e6 + Number(fraction.padEnd(6, '0').slice(0, 6));
  return String(amount).startsWith('-') ? -value : value;
}

export function amountText(value) {
  const sign = value < 0 ? '-' : '';
  const abs = Math.abs(value);
  return `${sign}${Math.floor(abs / 1e6)}.${String(abs % 1e6).padStart(6, '0')}`.replace(/\.?0+$/, '');
}

// Every sale the server lists in the days, read a page at a time.
export async function storedSales(server, from, to) {
  const sales = [];
  let after = null;
  do {
    const query = new URLSearchParams({ from, to, limit: '500', ...(after ? { after } : {}) });
    const answer = await server.api('GET', `/api/v1/sales?${query}`);
    assert.equal(answer.status, 200, answer.text);
    const page = answer.json();
    sales.push(...page.items);
    after = page.next;
  } while (after);
  return sales;
}

// The takings of stored sales per day: { day: { sales, gross, tax } } in micro-units.
export function takingsPerDay(sales) {
  const days = {};
  for (const sale of sales) {
    const day = days[sale.day] ??= { sales: 0, gross: 0, tax: 0 };
    day.sales += 1;
    day.gross += micros(sale.total);
    day.tax += micros(sale.tax);
  }
  return days;
}
