// A product's stock changes: a delivery adds, waste removes, a count sets what was found, a
// correction adds or removes; each is sent as a signed change with its reason and added by the
// server to the stock as it stands, so that the sales the tills book meanwhile stay booked.

import { el, list, openDialog, field } from './ui.js';
import { dateTimeText } from './format.js';
import { parseAmount, quantityText } from './product-parts.js';

const kReasons = [
  { value: 'delivery', label: 'Delivery (adds to the stock)', amount: 'Quantity delivered' },
  { value: 'count', label: 'Count (sets the stock to what was counted)', amount: 'Quantity counted' },
  { value: 'waste', label: 'Waste (removes from the stock)', amount: 'Quantity wasted' },
  { value: 'correction', label: 'Correction (adds or, with a minus, removes)', amount: 'Change, such as 3 or -3' },
];

const kReasonWords = { delivery: 'Delivery', count: 'Count', waste: 'Waste', correction: 'Correction' };

// Opens the dialog; `after()` runs once the change is stored.
export function adjustStock(ctx, current, after) {
  const p = current.product;
  const reason = field({ name: 'reason', label: 'Reason', value: 'delivery', options: kReasons });
  const amount = field({ name: 'amount', label: kReasons[0].amount, inputmode: 'decimal', required: true });
  const note = field({ name: 'note', label: 'Note (optional)', hint: 'Such as the supplier or what was wasted.' });
  const body = el('div', { class: 'form-grid' },
    el('p', {}, `In stock now: ${quantityText(p.stock)}.`), reason, amount, note);
  const select = reason.querySelector('select');
  select.addEventListener('change', () => {
    amount.querySelector('label').textContent = kReasons.find((r) => r.value === select.value).amount;
  });
  openDialog({
    title: `Change the stock of ${p.title}`,
    body,
    submitLabel: 'Save the change',
    async onSubmit(form) {
      const why = form.elements.reason.value;
      const typed = parseAmount(form.elements.amount.value,
        { signed: why === 'correction', what: why === 'correction' ? 'the change' : 'the quantity' });
      if (typed.error) throw fieldError('amount', typed.error);
      let delta = typed.text;
      if (why === 'waste') delta = `-${typed.text}`;
      if (why === 'count') {
        // What was counted against the stock as stored now, sales booked so far included.
        const now = await ctx.api.get(`products/${encodeURIComponent(p.id)}`);
        delta = differenceText(typed.text, now.stock);
      }
      const answer = await ctx.api.send('POST', `products/${encodeURIComponent(p.id)}/adjustments`,
        { delta: Number(delta), reason: why, note: form.elements.note.value.trim() });
      const kept = answer.json;
      await after(kept);
      ctx.message(`${kReasonWords[why]} of ${signed(kept.delta)} saved: ${p.title} has ${quantityText(kept.after)} in stock now.`);
    },
  });
}

// counted - stock, exactly, as a decimal text.
function differenceText(counted, stock) {
  const micros = (text) => {
    const [whole, part = ''] = String(text).split('.');
    const sign = whole.startsWith('-') ? -1n : 1n;
    return sign * (BigInt(whole.replace('-', '') || '0') * 1000000n + BigInt((part + '000000').slice(0, 6)));
  };
  const stockText = typeof stock === 'number' ? stock.toFixed(6) : String(stock);
  const d = micros(counted) - micros(stockText);
  const sign = d < 0n ? '-' : '';
  const abs = d < 0n ? -d : d;
  const frac = String(abs % 1000000n).padStart(6, '0').replace(/0+$/, '');
  return `${sign}${abs / 1000000n}${frac ? `.${frac}` : ''}`;
}

function signed(value) {
  return Number(value) > 0 ? `+${quantityText(value)}` : quantityText(value);
}

// The latest stock changes of a product, newest first.
export async function adjustmentList(api, id) {
  let page;
  try {
    page = await api.get(`products/${encodeURIComponent(id)}/adjustments`, { limit: 10 });
  } catch (e) {
    return el('p', {}, `The stock changes could not be loaded: ${e.message}`);
  }
  if (page.items.length === 0) return el('p', {}, 'No stock changes yet.');
  return el('div', {}, el('h3', {}, 'Latest stock changes'), list({
    label: 'Stock changes',
    rows: page.items,
    columns: [
      { key: 'at', title: 'When', render: (a) => whenText(a.at) },
      { key: 'reason', title: 'Reason', important: true, render: (a) => kReasonWords[a.reason] ?? a.reason },
      { key: 'delta', title: 'Change', align: 'right', important: true, render: (a) => signed(a.delta) },
      { key: 'after', title: 'Stock after', align: 'right', important: true, render: (a) => quantityText(a.after) },
      { key: 'user', title: 'By' },
      { key: 'note', title: 'Note' },
    ],
  }));
}

// The server's UTC time as the local day and time.
function whenText(at) {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return at;
  const pad = (n) => String(n).padStart(2, '0');
  return dateTimeText(`${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
                      `${pad(date.getHours())}:${pad(date.getMinutes())}`);
}

function fieldError(name, message) {
  return Object.assign(new Error(message), { field: name });
}
