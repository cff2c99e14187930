// Taxes and discounts as a shop speaks of them: typed and shown as percentages, stored by the
// tills as the rate itself (5 % is 0.05). Shared by the Products and the Rates screens.

// The taxes and discounts from the till's routes: { taxes: [...], discounts: [...] }, each
// {id, name, percentage} with percentage the stored rate (0.2 for 20 %).
export async function loadRates(api) {
  const [taxes, discounts] = await Promise.all([api.till('GET', '/tax'), api.till('GET', '/discount')]);
  return { taxes: listOf(taxes, 'taxes'), discounts: listOf(discounts, 'discounts') };
}

// The till's routes answer JSON labelled as plain text: api.till hands it over as text.
function listOf(answer, key) {
  const json = typeof answer.json === 'string' ? JSON.parse(answer.json) : answer.json;
  const list = json?.[key];
  return Array.isArray(list) ? list : [];
}

// 0.2 -> 20, 0.07 -> 7, without the float noise of 0.07 * 100.
export function percentNumber(rate) {
  return Number((Number(rate) * 100).toPrecision(12));
}

// 0.2 -> "20 %"
export function percentText(rate) {
  return `${percentNumber(rate).toLocaleString('en-GB', { maximumFractionDigits: 4 })} %`;
}

export function rateLabel(rate) {
  return `${rate.name} (${percentText(rate.percentage)})`;
}

// Reads a percentage as typed ("5", "7.5", "7,5 %") into the stored rate (0.05, 0.075): the
// decimal point moved by text, so 14.3 gives 0.143 and not 0.14300000000000002.
// Returns { rate } or { error } for anything but a number from 0 to 100 with at most four
// decimals.
export function parsePercent(text) {
  const typed = String(text).trim().replace(/\s*%$/, '').replace(',', '.');
  const match = /^(\d{1,3})(?:\.(\d{1,4}))?$/.exec(typed);
  if (!match) return { error: 'Type the rate in percent, a number from 0 to 100 such as 5 or 7.5.' };
  const whole = match[1];
  const decimals = match[2] ?? '';
  if (Number(`${whole}.${decimals || '0'}`) > 100) {
    return { error: 'A rate is at most 100 %. Type 5 for 5 %.' };
  }
  const digits = whole.padStart(3, '0') + decimals;
  const point = digits.length - decimals.length - 2;
  return { rate: Number(`${digits.slice(0, point)}.${digits.slice(point)}`) };
}

// The price with the tax added, rounded to cents; null when the price is unknown.
export function priceWithTax(price, tax) {
  if (price === null || price === undefined) return null;
  const micros = Math.round(Number(price) * 1e6);
  const rate = tax ? Number(tax.percentage) : 0;
  return Math.round((micros * (1 + rate)) / 1e4) / 100;
}

// The rate of `list` with the id `id`, or undefined: a product naming no such rate has none.
export function rateOf(list, id) {
  return list.find((rate) => String(rate.id) === String(id));
}

// An id that names no rate of `list`, for "no tax" or "no discount": -1 unless taken.
export function noRateId(list) {
  let id = -1;
  while (list.some((rate) => String(rate.id) === String(id))) id -= 1;
  return id;
}

// The pick-list of rates with "No tax" / "No discount" first.
export function rateOptions(list, none) {
  return [{ value: String(noRateId(list)), label: none },
          ...list.map((rate) => ({ value: String(rate.id), label: rateLabel(rate) }))];
}
