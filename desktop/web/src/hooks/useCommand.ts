import { useState } from 'react';
import { useStableCallback } from './useStableCallback';

/**
 * A command whose reply the page shows: `busy` while it runs, `data` its last
 * reply. A reply clears the page's error text; a failure shows it and keeps
 * the last reply.
 */
export function useCommand<T>(initial: T, call: () => Promise<T>, setErrorText: (text: string) => void) {
  const [data, setData] = useState<T>(initial);
  const [busy, setBusy] = useState(false);
  const run = useStableCallback(() => {
    void (async () => {
      setBusy(true);
      try {
        setData(await call());
        setErrorText('');
      } catch (e) {
        setErrorText(String(e));
      } finally {
        setBusy(false);
      }
    })();
  });
  return { data, busy, run };
}
