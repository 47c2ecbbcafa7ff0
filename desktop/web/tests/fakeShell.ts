// A stand-in for what the window shell injects into the page. Every command
// call stays pending until the test settles it, so tests decide the order in
// which replies arrive; `answer` sets a standing reply for a command instead.
import { act } from '@testing-library/react';
import type { ShellInternals } from '../src/lib/bridge';
import type { AppSnapshot, Settings } from '../src/types';
import defaultSettings from './settings.json';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value: unknown): Promise<void>;
  reject(error: unknown): Promise<void>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export class FakeShell implements ShellInternals {
  calls: Call[] = [];
  callbacks = new Map<number, (value: unknown) => void>();
  subscriptions = new Map<number, { event: string; handler: number }>();
  unlistened: { event: string; eventId: number }[] = [];
  private answers = new Map<string, Answer>();
  private nextCallback = 1;
  private nextEvent = 100;
  /** When false, the event-listen command stays pending like any other. */
  autoListen = true;

  constructor() {
    this.answer('plugin:event|unlisten', (args) => {
      this.unlistened.push(args as { event: string; eventId: number });
      this.subscriptions.delete(args.eventId as number);
      return null;
    });
  }

  answer(cmd: string, fn: Answer) {
    this.answers.set(cmd, fn);
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd === 'plugin:event|listen' && this.autoListen) {
      this.calls.push({ cmd, args, settled: true, resolve: async () => {}, reject: async () => {} });
      return Promise.resolve(this.subscribe(args));
    }
    return new Promise((resolve, reject) => {
      const call: Call = {
        cmd,
        args,
        settled: false,
        resolve: (value) => this.settle(call, () => resolve(value)),
        reject: (error) => this.settle(call, () => reject(error)),
      };
      this.calls.push(call);
      const fn = this.answers.get(cmd);
      if (fn) {
        call.settled = true;
        try {
          resolve(fn(args));
        } catch (e) {
          reject(e);
        }
      }
    });
  }

  transformCallback(fn: (value: unknown) => void): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number) {
    this.callbacks.delete(id);
  }

  /** The reply the shell gives to the event-listen command. */
  subscribe(args: Record<string, unknown>): number {
    const eventId = this.nextEvent++;
    this.subscriptions.set(eventId, { event: args.event as string, handler: args.handler as number });
    return eventId;
  }

  /** Delivers an event to every live subscription, inside act(). */
  async emit(event: string, payload: unknown) {
    await act(async () => {
      for (const [id, sub] of this.subscriptions) {
        if (sub.event === event) this.callbacks.get(sub.handler)?.({ event, id, payload });
      }
    });
  }

  /** The unsettled calls of a command, oldest first. */
  pending(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd && !call.settled);
  }

  /** The oldest unsettled call of a command; fails the test when there is none. */
  next(cmd: string): Call {
    const call = this.pending(cmd)[0];
    if (!call) throw new Error(`no pending call of ${cmd}; calls: ${this.calls.map((c) => c.cmd).join(', ')}`);
    return call;
  }

  names(): string[] {
    return this.calls.map((call) => call.cmd);
  }

  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  private async settle(call: Call, done: () => void) {
    if (call.settled) throw new Error(`${call.cmd} settled twice`);
    call.settled = true;
    await act(async () => done());
  }
}

export function makeSettings(changes: Partial<Settings> = {}): Settings {
  return { ...(defaultSettings as Settings), ...changes };
}

export function makeSnapshot(changes: Partial<AppSnapshot> = {}, settings: Partial<Settings> = {}): AppSnapshot {
  return {
    product_name: 'Vantelo',
    status: 'idle',
    status_message: 'Idle and ready for local dictation.',
    storage_path: '/home/user/.local/share/app/quillet/state.json',
    settings: makeSettings(settings),
    transcript_history: [],
    ...changes,
  };
}
