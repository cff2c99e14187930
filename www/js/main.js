// The back office's shell: one screen at a time, chosen by the address's #fragment, so that
// the browser's back button and bookmarks work.

import { showOverview } from './overview.js';
import { showRates } from './rates.js';
import { showSales } from './sales.js';
import { showStock } from './stock.js';
import { clearMessage } from './ui.js';

const kScreens = {
  overview: showOverview,
  stock: showStock,
  sales: showSales,
  rates: showRates,
};

function currentScreen() {
  const name = location.hash.replace(/^#/, '');
  return name in kScreens ? name : 'overview';
}

function show() {
  const name = currentScreen();
  for (const link of document.querySelectorAll('nav.screens a')) {
    if (link.getAttribute('href') === `#${name}`) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  const main = document.getElementById('screen');
  main.dataset.screen = name;
  kScreens[name](main);
}

document.querySelector('#message .dismiss').addEventListener('click', clearMessage);
window.addEventListener('hashchange', () => {
  for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close();
  clearMessage();
  show();
});
show();
