// People: the users the owner added (the owner named in the configuration is not among them),
// adding one, changing a role, setting a new password, disabling and enabling.

import { el, field, list, loading, openDialog, confirmDialog } from './ui.js';

const kRoles = [
  { value: 'till', label: 'Till: records sales, reads products and rates' },
  { value: 'manager', label: 'Manager: also changes products and rates, refunds, reports' },
  { value: 'owner', label: 'Owner: everything, with the people and the journal' },
];
const roleName = (role) => ({ till: 'Till', manager: 'Manager', owner: 'Owner' })[role] ?? role;

function hidden(text) {
  return el('span', { class: 'visually-hidden' }, text);
}

function checkPassword(form, name = 'password') {
  const value = form.elements.namedItem(name).value;
  if (value.length < 8) {
    const error = new Error('A password has at least 8 characters.');
    error.field = name;
    throw error;
  }
  return value;
}

async function allUsers(api) {
  const users = [];
  let after;
  do {
    const page = await api.get('users', { limit: 500, after });
    users.push(...page.items);
    after = page.next ?? undefined;
  } while (after);
  return users;
}

function addUser(ctx) {
  return openDialog({
    title: 'Add a user',
    submitLabel: 'Add the user',
    body: [
      field({ name: 'name', label: 'Name', required: true, hint: 'What they type to sign in.' }),
      field({ name: 'role', label: 'Role', options: kRoles, value: 'till' }),
      field({ name: 'password', label: 'Password', type: 'password', required: true, autocomplete: 'new-password', hint: 'At least 8 characters.' }),
    ],
    onSubmit: async (form) => {
      const name = form.elements.name.value.trim();
      if (!name) throw Object.assign(new Error('Please give a name.'), { field: 'name' });
      const password = checkPassword(form);
      const answer = await ctx.api.send('POST', 'users', { name, role: form.elements.role.value, password });
      return answer.json;
    },
  });
}

function changeRole(ctx, user) {
  return openDialog({
    title: `The role of ${user.name}`,
    submitLabel: 'Change the role',
    body: field({ name: 'role', label: 'Role', options: kRoles, value: user.role }),
    onSubmit: async (form) => (await ctx.api.send('PATCH', `users/${encodeURIComponent(user.name)}`, { role: form.elements.role.value })).json,
  });
}

function newPassword(ctx, user) {
  return openDialog({
    title: `A new password for ${user.name}`,
    submitLabel: 'Set the password',
    body: [
      el('p', {}, `${user.name} is signed out everywhere and signs in with the new password.`),
      field({ name: 'password', label: 'New password', type: 'password', required: true, autocomplete: 'new-password', hint: 'At least 8 characters.' }),
    ],
    onSubmit: async (form) => {
      const password = checkPassword(form);
      return (await ctx.api.send('PATCH', `users/${encodeURIComponent(user.name)}`, { password })).json;
    },
  });
}

async function setDisabled(ctx, user, disabled) {
  if (disabled) {
    const sure = await confirmDialog({
      title: `Disable ${user.name}?`,
      text: `${user.name} is signed out at once and can no longer sign in. The journal keeps the name; you can enable the user again.`,
      confirmLabel: 'Disable',
      danger: true,
    });
    if (!sure) return null;
  }
  return (await ctx.api.send('PATCH', `users/${encodeURIComponent(user.name)}`, { disabled })).json;
}

export async function show(view, ctx) {
  view.append(el('h1', {}, 'People'),
    el('p', { class: 'note' }, 'The people who sign in to the tills and this back office, and what their role lets them do. The owner named in the server\'s configuration is not listed.'));
  const act = async (work, said) => {
    try {
      const changed = await work();
      if (changed) {
        ctx.message(said(changed));
        await ctx.refresh();
      }
    } catch (error) {
      ctx.message(error.message, 'error');
    }
  };
  view.append(el('div', { class: 'toolbar' },
    el('button', { type: 'button', class: 'primary', onclick: () => act(() => addUser(ctx), (u) => `${u.name} was added as ${roleName(u.role).toLowerCase()}.`) }, 'Add a user')));
  const done = loading(view);
  const users = await allUsers(ctx.api);
  done();
  const columns = [
    { key: 'name', title: 'Name', important: true },
    { key: 'role', title: 'Role', render: (u) => roleName(u.role) },
    { key: 'disabled', title: 'Can sign in', render: (u) => (u.disabled ? 'No: disabled' : 'Yes') },
    {
      key: 'actions', title: 'Changes',
      render: (u) => el('div', { class: 'row-buttons' },
        el('button', { type: 'button', onclick: () => act(() => changeRole(ctx, u), (c) => `${c.name} is now ${roleName(c.role).toLowerCase()}.`) },
          'Change role', hidden(` of ${u.name}`)),
        el('button', { type: 'button', onclick: () => act(() => newPassword(ctx, u), (c) => `${c.name} has a new password.`) },
          'New password', hidden(` for ${u.name}`)),
        u.disabled
          ? el('button', { type: 'button', onclick: () => act(() => setDisabled(ctx, u, false), (c) => `${c.name} can sign in again.`) }, 'Enable', hidden(` ${u.name}`))
          : el('button', { type: 'button', class: 'danger-outline', onclick: () => act(() => setDisabled(ctx, u, true), (c) => `${c.name} is disabled.`) }, 'Disable', hidden(` ${u.name}`))),
    },
  ];
  view.append(list({ label: 'Users', columns, rows: users, rowId: (u) => u.name, empty: 'No users yet: add one for each person at the till.' }));
}
