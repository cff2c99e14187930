// The date-range picker's ranges: today, yesterday, this week (Monday first), this month, or a
// custom range of whole days. The pick is kept in sessionStorage, so that a reload keeps it;
// the named ranges are worked out afresh each time, so "today" stays today.

import { addDays, dayText, isDay, mondayOf, todayKey } from './format.js';

const kKey = 'possum-office-range';

export const kRangeKinds = [
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
  { value: 'week', label: 'This week' },
  { value: 'month', label: 'This month' },
  { value: 'custom', label: 'Custom range' },
];

// { kind, from, to, label } for a pick, `today` being the shop's day (YYYY-MM-DD).
export function rangeOf(pick, today = todayKey()) {
  const kind = pick?.kind ?? 'today';
  let from = today;
  let to = today;
  if (kind === 'yesterday') from = to = addDays(today, -1);
  else if (kind === 'week') from = mondayOf(today);
  else if (kind === 'month') from = `${today.slice(0, 8)}01`;
  else if (kind === 'custom' && isDay(pick.from) && isDay(pick.to)) {
    [from, to] = pick.from <= pick.to ? [pick.from, pick.to] : [pick.to, pick.from];
  } else if (kind === 'custom') {
    return rangeOf({ kind: 'today' }, today);
  }
  const name = kRangeKinds.find((k) => k.value === kind)?.label ?? 'Today';
  const span = from === to ? dayText(from) : `${dayText(from)} to ${dayText(to)}`;
  return { kind, from, to, label: kind === 'custom' ? span : `${name}: ${span}` };
}

export function loadPick() {
  try {
    const pick = JSON.parse(sessionStorage.getItem(kKey) ?? 'null');
    if (pick && kRangeKinds.some((k) => k.value === pick.kind)) return pick;
  } catch {
    // a damaged entry counts as none
  }
  return { kind: 'today' };
}

export function savePick(pick) {
  sessionStorage.setItem(kKey, JSON.stringify(pick));
}
