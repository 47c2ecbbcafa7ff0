import { useRef, useState, type ChangeEvent } from 'react';

/**
 * What an edited field shows. While the field has the focus and the user has
 * typed into it, it keeps showing the typed text: each keystroke's save is
 * followed by a refresh with the stored (trimmed, defaulted) value, which would
 * otherwise replace the text under the caret before the next key. When the
 * focus leaves, the stored value shows again.
 */
export function useTypedText(stored: string, save: (text: string) => void) {
  const [typed, setTyped] = useState<string | null>(null);
  return {
    value: typed ?? stored,
    onChange(event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) {
      const text = event.target.value;
      if (event.target === document.activeElement) setTyped(text);
      save(text);
    },
    onBlur() {
      setTyped(null);
    },
  };
}

const largestStoredNumber = 4294967295;

/**
 * The number that a number setting's text stands for, when it is one the
 * backend can store: a whole number from 0 to 4294967295 written in digits.
 * Anything else (a fraction, a sign, an exponent, nothing) gives null.
 */
export function storableNumber(text: string): number | null {
  if (!/^[0-9]+$/.test(text)) return null;
  const value = Number(text);
  return value <= largestStoredNumber ? value : null;
}

export const notStorableHint = `Not saved: enter a whole number from 0 to ${largestStoredNumber}.`;

/**
 * A number field as `useTypedText` edits it, saving only texts that the
 * backend can store: a save it refused would leave its value on screen and in
 * every later save of the whole record. Text that is no such number is marked
 * `invalid` and saves nothing; when the focus then leaves, the field and the
 * stored value go back to what they were when the edit began, so a prefix
 * saved on the way ("1" of "1.5") does not stay.
 */
export function useTypedNumber(stored: number, save: (value: number) => void) {
  const [typed, setTyped] = useState<string | null>(null);
  const atStart = useRef(stored);
  const invalid = typed !== null && storableNumber(typed) === null;
  return {
    invalid,
    field: {
      value: typed ?? String(stored),
      'aria-invalid': invalid ? true : undefined,
      onChange(event: ChangeEvent<HTMLInputElement>) {
        // A number field reports text it cannot read as empty, so "1." and
        // "-" count as not valid too.
        const text = event.target.value;
        if (event.target === document.activeElement) {
          if (typed === null) atStart.current = stored;
          setTyped(text);
        }
        const value = storableNumber(text);
        if (value !== null) save(value);
      },
      onBlur() {
        if (invalid && stored !== atStart.current) save(atStart.current);
        setTyped(null);
      },
    },
  };
}
