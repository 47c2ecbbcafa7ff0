// Page side of the window shell's command bridge. The shell injects
// `window.__shell_internals__` at document start; nothing else of it is used.

export interface ShellInternals {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __shell_internals__?: ShellInternals;
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => Promise<void>;

const missingBridge = 'The window shell bridge is not available.';

function shell(): ShellInternals {
  const internals = window.__shell_internals__;
  if (!internals) throw missingBridge;
  return internals;
}

/** Calls a backend command; rejects with the command's error text. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return shell().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a backend event; resolves to the function that ends the subscription. */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
  const internals = shell();
  const handlerId = internals.transformCallback((value) => handler(value as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = (await internals.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handlerId,
    })) as number;
  } catch (e) {
    internals.unregisterCallback(handlerId);
    throw e;
  }
  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    internals.unregisterCallback(handlerId);
    await internals.invoke('plugin:event|unlisten', { event, eventId });
  };
}
