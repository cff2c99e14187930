// The back office's shell: sign-in and sign-out, the navigation by role, the date-range
// picker, the message bar and routing by the hash (#today, #sales/123, ...). Each screen is a
// module of its own (see screens.js) whose show(view, ctx) fills an emptied <div>.

import { api, ApiError, whenUnauthorised } from './api.js';
import { kRangeKinds, loadPick, rangeOf, savePick } from './range.js';
import { kDefaultScreen, roleAllows, screenById, screens } from './screens.js';
import { setShopTimeZone } from './format.js';
import { el, field } from './ui.js';

const state = { user: null, pick: loadPick(), showing: 0 };

const main = document.getElementById('screen');
const nav = document.getElementById('nav');
const account = document.getElementById('account');
const picker = document.getElementById('range');

// The message bar: one message at a time; data-seq counts them so a test can wait for the next.
export function message(text, kind = 'ok') {
  const bar = document.getElementById('message');
  bar.className = `message ${kind}`;
  bar.querySelector('.message-text').textContent = text;
  bar.hidden = false;
  bar.dataset.seq = String(Number(bar.dataset.seq ?? 0) + 1);
}

function clearMessage() {
  const bar = document.getElementById('message');
  bar.hidden = true;
  bar.querySelector('.message-text').textContent = '';
}

function can(least) {
  return state.user !== null && roleAllows(state.user.role, least);
}

// "#sales/123" -> { id: 'sales', params: ['123'] }.
function route() {
  const parts = decodeURIComponent(location.hash.replace(/^#/, '')).split('/').filter(Boolean);
  return { id: parts[0] ?? kDefaultScreen, params: parts.slice(1) };
}

// A fresh view for a screen; data-ready is set once its show() has finished, for the tests.
function newView(id = 'sign-in') {
  const view = el('div', { class: 'view', 'data-screen': id });
  main.querySelector('.view')?.remove();
  main.append(view);
  return view;
}

// ---- signing in and out ----

function showSignIn(problem) {
  state.user = null;
  document.body.classList.add('signed-out');
  nav.hidden = true;
  account.hidden = true;
  picker.hidden = true;
  clearMessage();
  document.title = 'Sign in · possum';
  const view = newView();
  const error = el('p', { class: 'form-error', role: 'alert', id: 'sign-in-error' }, problem ?? '');
  const form = el('form', { class: 'sign-in', 'aria-labelledby': 'sign-in-title', novalidate: true },
    field({ name: 'name', label: 'User name', autocomplete: 'username', required: true }),
    field({ name: 'password', label: 'Password', type: 'password', autocomplete: 'current-password', required: true }),
    error,
    el('button', { type: 'submit', class: 'primary' }, 'Sign in'));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const name = form.elements.name.value.trim();
    const password = form.elements.password.value;
    if (!name || !password) {
      error.textContent = 'Please give your user name and password.';
      (name ? form.elements.password : form.elements.name).focus();
      return;
    }
    const button = form.querySelector('button[type=submit]');
    button.disabled = true;
    try {
      const user = await api.session.signIn(name, password);
      // The session's own answer names the shop's time zone as well.
      const session = await api.session.who().catch(() => null);
      signedIn(session ?? user);
    } catch (failure) {
      form.elements.password.value = '';
      if (failure instanceof ApiError && failure.status === 401) error.textContent = 'Wrong user name or password.';
      else if (failure instanceof ApiError && failure.status === 429) {
        error.textContent = `Too many failed sign-ins. Please wait ${failure.retryAfter ?? 'a few'} seconds and try again.`;
      } else error.textContent = failure.message;
      form.elements.password.focus();
    } finally {
      button.disabled = false;
    }
  });
  view.append(el('section', { id: 'sign-in' },
    el('h1', { id: 'sign-in-title' }, 'Sign in'),
    el('p', {}, 'Sign in with the name and password the shop\'s owner gave you.'),
    form));
  view.dataset.ready = '';
  form.elements.name.focus();
}

function signedIn(user) {
  state.user = user;
  setShopTimeZone(user.timeZone);
  syncPicker();
  document.getElementById('user-name').title = user.timeZone ? `The shop's time zone: ${user.timeZone}` : '';
  document.body.classList.remove('signed-out');
  document.getElementById('user-name').textContent = `${user.name} (${user.role})`;
  account.hidden = false;
  buildNav();
  nav.hidden = false;
  show();
}

async function signOut() {
  await api.session.signOut().catch(() => {});
  showSignIn();
  message('You are signed out.');
}

// ---- navigation and the range picker ----

function buildNav() {
  const items = screens.filter((s) => can(s.role)).map((s) => el('li', {},
    el('a', { href: `#${s.id}`, 'data-screen': s.id }, s.title)));
  nav.querySelector('ul').replaceChildren(...items);
}

function markNav(id) {
  for (const link of nav.querySelectorAll('a')) {
    if (link.dataset.screen === id) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
}

// Shows the picked range in the picker; again once the shop's time zone is known.
let syncPicker = () => {};

function buildPicker() {
  const kind = picker.elements.kind;
  kind.replaceChildren(...kRangeKinds.map((k) => el('option', { value: k.value }, k.label)));
  const sync = () => {
    const range = rangeOf(state.pick);
    kind.value = range.kind;
    picker.elements.from.value = range.from;
    picker.elements.to.value = range.to;
    picker.querySelector('.custom').hidden = range.kind !== 'custom';
    document.getElementById('range-text').textContent = range.label;
  };
  syncPicker = sync;
  kind.addEventListener('change', () => {
    if (kind.value === 'custom') {
      const now = rangeOf(state.pick);
      state.pick = { kind: 'custom', from: now.from, to: now.to };
    } else {
      state.pick = { kind: kind.value };
    }
    savePick(state.pick);
    sync();
    show();
  });
  picker.addEventListener('submit', (event) => {
    event.preventDefault();
    const from = picker.elements.from.value;
    const to = picker.elements.to.value;
    if (!from || !to) {
      message('Please pick the first and the last day.', 'error');
      return;
    }
    state.pick = { kind: 'custom', from, to };
    savePick(state.pick);
    sync();
    show();
  });
  sync();
}

// ---- showing a screen ----

// A refresh keeps the message bar (it says what the change that led to it did); going to
// another screen or range clears it.
async function show({ keepMessage = false } = {}) {
  if (state.user === null) return;
  const { id, params } = route();
  const screen = screenById(id);
  const ticket = ++state.showing;
  const view = newView(id);
  markNav(screen?.id);
  if (!keepMessage) clearMessage();
  if (screen === null) {
    document.title = 'Not found · possum';
    view.append(el('h1', {}, 'No such screen'), el('p', {}, 'Pick a screen from the list above.'));
    picker.hidden = true;
    view.dataset.ready = '';
    return;
  }
  document.title = `${screen.title} · possum`;
  picker.hidden = !screen.range;
  if (!can(screen.role)) {
    view.append(el('h1', {}, screen.title),
      el('p', {}, `This screen needs the role ${screen.role}; you are signed in as ${state.user.role}.`));
    view.dataset.ready = '';
    return;
  }
  let module;
  try {
    module = await screen.load();
  } catch (error) {
    console.error(`the screen ${screen.id} could not be loaded`, error);
    if (ticket !== state.showing) return;
    view.append(el('h1', {}, screen.title), el('p', {}, 'This screen is not built yet.'));
    view.dataset.ready = '';
    return;
  }
  if (ticket !== state.showing) return;
  const ctx = {
    api,
    user: { ...state.user },
    can,
    range: rangeOf(state.pick),
    params,
    navigate: (hash) => { location.hash = hash.startsWith('#') ? hash : `#${hash}`; },
    message,
    refresh: () => show({ keepMessage: true }),
  };
  try {
    await module.show(view, ctx);
    view.dataset.ready = '';
  } catch (error) {
    if (ticket !== state.showing) return;
    if (error instanceof ApiError && error.status === 401) return;  // the sign-in page is up
    console.error(error);
    for (const note of view.querySelectorAll('.loading')) note.remove();
    if (!view.querySelector('h1')) view.prepend(el('h1', {}, screen.title));
    message(error instanceof ApiError && error.status === 403
      ? 'Your role may not see this.' : `This screen could not be shown: ${error.message}`, 'error');
    view.dataset.ready = '';
  }
}

// ---- start ----

whenUnauthorised(() => {
  if (state.user !== null) showSignIn('Your session has ended. Please sign in again.');
});
document.getElementById('sign-out').addEventListener('click', signOut);
document.querySelector('#message .dismiss').addEventListener('click', clearMessage);
window.addEventListener('hashchange', () => show());
buildPicker();

try {
  const user = await api.session.who();
  if (user) signedIn(user);
  else showSignIn();
} catch (error) {
  showSignIn(`The server could not say who is signed in: ${error.message}`);
}
