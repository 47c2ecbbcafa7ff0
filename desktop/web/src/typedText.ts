import { useState, type ChangeEvent } from 'react';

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
