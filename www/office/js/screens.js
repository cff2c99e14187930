// Every screen of the back office, in the order of the navigation: the hash that opens it, its
// title, the least role that may see it, whether the date-range picker applies to it, and its
// module (a screen whose module is missing says it is not built yet).
export const screens = [
  { id: 'today', title: 'Today', role: 'till', range: true, load: () => import('./today.js') },
  { id: 'sales', title: 'Sales', role: 'till', range: true, load: () => import('./sales.js') },
  { id: 'products', title: 'Products', role: 'till', range: false, load: () => import('./products.js') },
  { id: 'rates', title: 'Rates', role: 'till', range: false, load: () => import('./rates.js') },
  { id: 'reports', title: 'Reports', role: 'manager', range: true, load: () => import('./reports.js') },
  { id: 'people', title: 'People', role: 'owner', range: false, load: () => import('./people.js') },
  { id: 'journal', title: 'Journal', role: 'owner', range: false, load: () => import('./journal.js') },
];

export const kDefaultScreen = 'today';

const kRank = { till: 1, manager: 2, owner: 3 };

// Whether a user of `role` may do what needs `least`.
export function roleAllows(role, least) {
  return (kRank[role] ?? 0) >= (kRank[least] ?? 99);
}

export function screenById(id) {
  return screens.find((screen) => screen.id === id) ?? null;
}
