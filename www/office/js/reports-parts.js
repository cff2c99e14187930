// What every report on the Reports screen shares: its frame (heading, choices, figures, the
// "Download CSV" and "Print" buttons), loading its figures, printing one report alone, and the
// shop's words for periods, payment types, categories and rates.

import { percent } from './format.js';
import { el } from './ui.js';

// The stylesheet of the reports (their print styles above all), loaded once with the screen;
// resolves when it applies, so that the screen is shown as it is meant to look.
export function loadStyles() {
  const present = document.getElementById('reports-styles');
  if (present) return present.sheet ? Promise.resolve() : new Promise((done) => present.addEventListener('load', done, { once: true }));
  return new Promise((done) => {
    const link = el('link', { id: 'reports-styles', rel: 'stylesheet', href: 'css/reports.css' });
    link.addEventListener('load', done, { once: true });
    link.addEventListener('error', done, { once: true });
    document.head.append(link);
  });
}

// A report's frame. `id` names it (the section's id is `report-<id>`), `choices` are the controls
// above the figures, `csv()` answers { path, query, name } of the download; `problem(text)`
// says what went wrong.
export function reportFrame({ id, title, choices = [], csv, api, problem }) {
  const headingId = `report-${id}-title`;
  const body = el('div', { class: 'report-body' });
  const download = el('button', { type: 'button', class: 'report-csv', 'aria-describedby': headingId }, 'Download CSV');
  const print = el('button', { type: 'button', class: 'report-print', 'aria-describedby': headingId }, 'Print');
  const section = el('section', { id: `report-${id}`, class: 'report', 'aria-labelledby': headingId },
    el('div', { class: 'report-head' },
      el('h2', { id: headingId }, title),
      el('div', { class: 'report-actions' }, download, print)),
    choices.length ? el('div', { class: 'report-choices' }, choices) : [],
    body);
  download.addEventListener('click', async () => {
    const { path, query, name } = csv();
    download.disabled = true;
    try {
      await api.downloadCsv(path, query, name);
    } catch (error) {
      problem(`The CSV file of “${title}” could not be made: ${error.message}`);
    } finally {
      download.disabled = false;
    }
  });
  print.addEventListener('click', () => printAlone(section));
  return { section, body };
}

// Fills a report's body with what `render()` makes of its figures, showing that it loads
// meanwhile; an error is written in the report itself. Of loads that overlap (a choice changed
// twice quickly), only the last one's figures are shown.
const lastLoad = new WeakMap();

export async function fill(body, load, render) {
  const ticket = (lastLoad.get(body) ?? 0) + 1;
  lastLoad.set(body, ticket);
  body.replaceChildren(el('p', { class: 'loading' }, 'Loading…'));
  body.setAttribute('aria-busy', 'true');
  let content;
  try {
    content = render(await load());
  } catch (error) {
    content = el('p', { class: 'report-error' }, problemText(error));
  }
  if (lastLoad.get(body) !== ticket) return;
  body.replaceChildren(content);
  body.removeAttribute('aria-busy');
}

export function problemText(error) {
  if (error?.status === 403) return 'Only a manager or the owner may see the reports.';
  if (error?.status >= 500) return 'The server could not read the figures. Please try again.';
  return `The figures could not be loaded: ${error?.body?.error ?? error?.message ?? 'no answer'}.`;
}

// Prints one report alone: the page is marked with the report to print until the browser says
// printing is over, and the print styles hide everything else.
function printAlone(section) {
  for (const other of document.querySelectorAll('.report.print-this')) other.classList.remove('print-this');
  section.classList.add('print-this');
  document.body.classList.add('printing-report');
  window.addEventListener('afterprint', () => {
    section.classList.remove('print-this');
    document.body.classList.remove('printing-report');
  }, { once: true });
  window.print();
}

// --- the shop's words -----------------------------------------------------------------------

const kMonths = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
  'September', 'October', 'November', 'December'];

// "2026-12" -> "December 2026", "2026-W50" -> "Week 50, 2026"; days are left to dayText.
export function monthText(period) {
  const [year, month] = period.split('-');
  return `${kMonths[Number(month) - 1]} ${year}`;
}

export function weekText(period) {
  const [year, week] = period.split('-W');
  return `Week ${Number(week)}, ${year}`;
}

// The till names payment types in its own letters ("cash", "CARD"); shown with a capital.
export function paymentText(type) {
  if (!type) return 'Not given';
  return type.charAt(0).toUpperCase() + type.slice(1);
}

// Categories are paths ("/Drinks/Hot"); shown as "Drinks › Hot".
export function categoryText(category) {
  if (category === null) return 'Products no longer in the shop';
  const parts = category.split('/').filter((part) => part !== '');
  return parts.length ? parts.join(' › ') : 'No category';
}

// A tax as the shop names it, with its rate as a percentage ("Reduced 7 %") unless the name
// already says it; a rate that is no longer set up is named by its identifier.
export function taxText({ taxIdent, name, percentage }) {
  if (name === null) return `Tax ${taxIdent} (no longer set up)`;
  if (percentage === null) return name;
  const rate = rateText(percentage);
  const number = rate.replace(' %', '').replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`(^|[^\\d.,])${number}\\s?%`).test(name) ? name : `${name} ${rate}`;
}

// A rate stored as a fraction of one, as a percentage: 0.07 -> "7 %".
export function rateText(fraction) {
  return percent(Math.round(fraction * 1e8) / 1e6);
}

export function countText(count) {
  return count.toLocaleString('en-GB');
}
