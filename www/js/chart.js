// Horizontal bar charts drawn as SVG: one bar per row, its length proportional to the value,
// the label on the left and the value at the bar's end. Each chart carries its numbers as a
// table too, for screen readers and for anyone who wants the figures.

import { el } from './ui.js';

const kSvg = 'http://www.w3.org/2000/svg';
const kWidth = 560;
const kLabelWidth = 130;
const kValueWidth = 80;
const kRowHeight = 28;
const kBarHeight = 18;

function svg(tag, attributes = {}, ...children) {
  const node = document.createElementNS(kSvg, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  node.append(...children);
  return node;
}

// rows: [{ label, value }]; format turns a value into its text.
export function barChart({ id, title, rows, format = String }) {
  const titleId = `${id}-title`;
  const caption = el('figcaption', { id: titleId }, title);
  if (rows.length === 0) {
    return el('figure', { class: 'chart', id, 'aria-labelledby': titleId }, caption,
              el('p', { class: 'empty' }, 'No sales to draw.'));
  }
  const max = Math.max(...rows.map((r) => r.value), 0);
  const barSpace = kWidth - kLabelWidth - kValueWidth;
  const height = rows.length * kRowHeight + 4;
  const bars = rows.map((row, i) => {
    const y = i * kRowHeight + 2;
    const length = max > 0 ? Math.max(0, (row.value / max) * barSpace) : 0;
    return svg('g', { class: 'bar', 'data-label': row.label, 'data-value': row.value },
      svg('title', {}, `${row.label}: ${format(row.value)}`),
      svg('text', { x: kLabelWidth - 8, y: y + kBarHeight - 4, 'text-anchor': 'end', class: 'bar-label' }, row.label),
      svg('rect', { x: kLabelWidth, y, width: length.toFixed(2), height: kBarHeight, rx: 3 }),
      svg('text', { x: kLabelWidth + length + 6, y: y + kBarHeight - 4, class: 'bar-value' }, format(row.value)));
  });
  const drawing = svg('svg', { viewBox: `0 0 ${kWidth} ${height}`, role: 'img', 'aria-labelledby': titleId,
                               preserveAspectRatio: 'xMinYMin meet' }, ...bars);
  // Hidden by its wrapper: a table grows to its rows whatever height it is given, and would
  // stretch the page below its end.
  const table = el('div', { class: 'visually-hidden' }, el('table', {},
    el('caption', {}, title),
    el('tbody', {}, rows.map((r) => el('tr', {}, el('th', { scope: 'row' }, r.label), el('td', {}, format(r.value)))))));
  return el('figure', { class: 'chart', id, 'aria-labelledby': titleId }, caption, drawing, table);
}
