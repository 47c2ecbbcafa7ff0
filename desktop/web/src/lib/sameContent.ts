import type { TranscriptEntry } from '../types';

// Records arrive as fresh objects with every snapshot, so identity says nothing
// about change: the panels compare what they show instead.

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Same keys holding identical values. */
export function sameFields(a: object, b: object): boolean {
  if (a === b) return true;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.is(left[key], right[key]));
}

/** Lists of records with the same fields, item by item. */
export function sameItems(a: readonly object[], b: readonly object[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (!sameFields(a[i], b[i])) return false;
  }
  return true;
}

/**
 * Props compared one level deep: a record prop counts as unchanged when its
 * fields are, a list prop when its items are; everything else (callbacks
 * included) by identity.
 */
export function sameProps<P extends object>(prev: Readonly<P>, next: Readonly<P>): boolean {
  const left = prev as Record<string, unknown>;
  const right = next as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => {
    const a = left[key];
    const b = right[key];
    if (Object.is(a, b)) return true;
    if (Array.isArray(a) && Array.isArray(b)) return sameItems(a, b);
    return isRecord(a) && isRecord(b) && sameFields(a, b);
  });
}

/** Entries compare by what they show; a fresh copy of the same entry is the same row. */
export function sameEntry(a: TranscriptEntry, b: TranscriptEntry): boolean {
  return (
    a === b ||
    (a.id === b.id &&
      a.transcript === b.transcript &&
      a.created_at === b.created_at &&
      a.duration_ms === b.duration_ms &&
      a.mode === b.mode &&
      a.inserted === b.inserted)
  );
}
