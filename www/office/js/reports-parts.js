// What every report on the Reports screen shares: its frame (heading, choices, figures, the
// "Download CSV" and "Print" buttons), the download itself, printing one report alone, and the
// shop's words for periods, payment types, categories and rates.

import { el } from './ui.js';

// The stylesheet of the reports (their print styles above all), loaded once with the screen.
export function loadStyles() {
  if (document.getElementById('reports-styles')) return;
  document.head.append(el('link', { id: 'reports-styles', rel: 'stylesheet', href: 'css/reports.css' }));
}

// A report's frame. `id` names it (the section's id is `report-<id>`), `choices` are the controls
// above the figures, `csv()` answers { path, query, name } of the download.
export function reportFrame({ id, title, choices = [], csv }) {
  const headingId = `report-${id}-title`;
  const body = el('div', { class: 'report-body' });
  const download = el('button', { type: 'button', class: 'report-csv' }, 'Download CSV');
  const print = el('button', { type: 'button', class: 'report-print' }, 'Print');
  const section = el('section', { id: `report-${id}`, class: 'report', 'aria-labelledby': headingId },
    el('div', { class: 'report-head' },
      el('h2', { id: headingId }, title),
      el('div', { class: 'report-actions' }, download, print)),
    choices.length ? el('div', { class: 'report-choices' }, choices) : [],
    body);
  download.addEventListener('click', () => downloadCsv(download, csv()));
  print.addEventListener('click', () => printAlone(section));
  return { section, body };
}

// Fills a report's body with what `render()` makes of its figures, showing that it loads
// meanwhile; an error is written in the report itself.
export async function fill(body, load, render) {
  body.replaceChildren(el('p', { class: 'loading' }, 'Loading…'));
  body.setAttribute('aria-busy', 'true');
  try {
    const figures = await load();
    body.replaceChildren(render(figures));
  } catch (error) {
    body.replaceChildren(el('p', { class: 'report-error' }, problemText(error)));
  } finally {
    body.removeAttribute('aria-busy');
  }
}

export function problemText(error) {
  if (error?.status === 403) return 'Only a manager or the owner may see the reports.';
  if (error?.status >= 500) return 'The server could not read the figures. Please try again.';
  return `The figures could not be loaded: ${error?.body?.error ?? error?.message ?? 'no answer'}.`;
}

// The report as the server writes it in CSV (`Accept: text/csv`), saved under `name`. The
// signed-in session's cookie goes with the request, as with every other call.
async function downloadCsv(button, { path, query, name }) {
  button.disabled = true;
  try {
    const url = `/api/v1/${path}?${new URLSearchParams(query)}`;
    const answer = await fetch(url, { headers: { Accept: 'text/csv' }, credentials: 'same-origin' });
    if (!answer.ok) throw new Error(`the server answered ${answer.status}`);
    const file = URL.createObjectURL(new Blob([await answer.text()], { type: 'text/csv' }));
    const link = el('a', { href: file, download: name, hidden: '' });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(file), 60_000);
  } catch (error) {
    button.closest('.report').querySelector('.report-body')
      .prepend(el('p', { class: 'report-error', role: 'alert' }, `The CSV file could not be made: ${error.message}.`));
  } finally {
    button.disabled = false;
  }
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

// A rate stored as a fraction of one, shown as a percentage: 0.07 -> "7 %".
export function percentText(fraction) {
  const percent = Math.round(fraction * 1e6) / 1e4;
  return `${percent.toLocaleString('en-GB', { maximumFractionDigits: 4 })} %`;
}

// A tax as the shop names it; a rate that is no longer set up is named by its identifier.
export function taxText({ taxIdent, name }) {
  return name === null ? `Tax ${taxIdent} (no longer set up)` : name;
}

export function quantityText(quantity) {
  return quantity.toLocaleString('en-GB', { maximumFractionDigits: 3 });
}

export function countText(count) {
  return count.toLocaleString('en-GB');
}
