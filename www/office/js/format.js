// How the back office writes amounts, quantities, rates and days: one place, so that every
// screen says them alike.

// The shop's currency, written before every amount.
export const kCurrency = '€';

const kAmount = new Intl.NumberFormat('en-GB', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const kQuantity = new Intl.NumberFormat('en-GB', { maximumFractionDigits: 3 });
const kPercent = new Intl.NumberFormat('en-GB', { maximumFractionDigits: 2 });

// 1234.5 -> "€1,234.50", -3 -> "−€3.00"; null or a non-number -> "–".
export function money(amount) {
  if (amount === null || amount === undefined || amount === '' || !Number.isFinite(Number(amount))) return '–';
  const value = Number(amount);
  const text = `${kCurrency}${kAmount.format(Math.abs(value))}`;
  return value < 0 && text !== `${kCurrency}0.00` ? `−${text}` : text;
}

// 2 -> "2", 1.5 -> "1.5", 1250.5 -> "1,250.5".
export function quantity(value) {
  if (value === null || value === undefined || !Number.isFinite(Number(value))) return '–';
  return kQuantity.format(Number(value));
}

// 19 -> "19 %" (rates are typed and shown as percentages).
export function percent(value) {
  if (value === null || value === undefined || !Number.isFinite(Number(value))) return '–';
  return `${kPercent.format(Number(value))} %`;
}

// A signed difference: +€3.00 / −€1.50 / ±€0.00, or for counts +2 / −1 / ±0.
export function difference(value, asMoney = true) {
  const number = Number(value);
  if (!Number.isFinite(number)) return '–';
  const text = asMoney ? money(Math.abs(number)) : kQuantity.format(Math.abs(number));
  if (Math.abs(number) < 0.005) return `±${text}`;
  return `${number > 0 ? '+' : '−'}${text}`;
}

// The shop's time zone as the server names it (GET /api/v1/session): "today" is the shop's
// day, wherever the browser is. Until it is known, and for a name this browser does not know,
// the browser's own.
let shopZone;
export function setShopTimeZone(zone) {
  shopZone = typeof zone === 'string' && zone !== '' ? zone : undefined;
}

// Now on the shop's clock: { day: 'YYYY-MM-DD', time: 'HH:MM' }.
export function shopNow(now = new Date()) {
  try {
    const parts = {};
    for (const part of new Intl.DateTimeFormat('en-CA', {
      timeZone: shopZone, year: 'numeric', month: '2-digit', day: '2-digit',
      hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
    }).formatToParts(now)) parts[part.type] = part.value;
    return { day: `${parts.year}-${parts.month}-${parts.day}`, time: `${parts.hour}:${parts.minute}` };
  } catch {
    const pad = (n) => String(n).padStart(2, '0');
    return { day: dayKey(now), time: `${pad(now.getHours())}:${pad(now.getMinutes())}` };
  }
}

// Today on the shop's clock, as YYYY-MM-DD.
export function todayKey(now = new Date()) {
  return shopNow(now).day;
}

// The local calendar day of a Date as YYYY-MM-DD.
export function dayKey(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// YYYY-MM-DD -> a Date at local noon (safe across daylight saving changes).
export function parseDay(day) {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d, 12);
}

export function isDay(text) {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text ?? '')) return false;
  return dayKey(parseDay(text)) === text;
}

export function addDays(day, count) {
  const date = parseDay(day);
  date.setDate(date.getDate() + count);
  return dayKey(date);
}

// The Monday of the week of `day` (weeks begin on Monday).
export function mondayOf(day) {
  const weekday = (parseDay(day).getDay() + 6) % 7;  // Monday 0 ... Sunday 6
  return addDays(day, -weekday);
}

const kDayText = new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' });
const kWeekday = new Intl.DateTimeFormat('en-GB', { weekday: 'long' });

// "2026-12-18" -> "Fri, 18 Dec 2026"; any other text is given back as it is.
export function dayText(day) {
  return isDay(day) ? kDayText.format(parseDay(day)) : String(day ?? '');
}

export function weekdayName(day) {
  return kWeekday.format(parseDay(day));
}

// A till's date text ("2026-12-18 09:30", ISO times) shown as a day and a time where it has them.
export function dateTimeText(text) {
  const match = /^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}))?/.exec(text ?? '');
  if (!match || !isDay(match[1])) return String(text ?? '');
  return match[2] ? `${dayText(match[1])}, ${match[2]}` : dayText(match[1]);
}
