import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invoke, listen } from '../src/lib/bridge';
import { FakeShell } from './fakeShell';

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  window.__shell_internals__ = shell;
});

afterEach(() => {
  delete window.__shell_internals__;
});

describe('invoke', () => {
  it('sends the name with an empty object by default and passes result and error text through', async () => {
    shell.answer('get_app_snapshot', () => ({ product_name: 'Vantelo' }));
    shell.answer('save_settings', () => {
      throw 'invalid args `settings` for command `save_settings`: bad';
    });

    await expect(invoke('get_app_snapshot')).resolves.toEqual({ product_name: 'Vantelo' });
    await expect(invoke('save_settings', { settings: {} })).rejects.toBe(
      'invalid args `settings` for command `save_settings`: bad',
    );
    expect(shell.argsOf('get_app_snapshot')).toEqual([{}]);
    expect(shell.argsOf('save_settings')).toEqual([{ settings: {} }]);
  });

  it('rejects with a text when the shell has injected nothing', async () => {
    delete window.__shell_internals__;
    await expect(invoke('get_app_snapshot')).rejects.toBe('The window shell bridge is not available.');
    await expect(listen('app-snapshot', () => {})).rejects.toBe('The window shell bridge is not available.');
  });
});

describe('listen', () => {
  it('registers a lasting callback, subscribes to any target and ends the subscription once', async () => {
    const payloads: unknown[] = [];
    const unlisten = await listen<number>('app-snapshot', (event) => payloads.push(event));

    const [args] = shell.argsOf('plugin:event|listen');
    expect(args).toEqual({ event: 'app-snapshot', target: { kind: 'Any' }, handler: expect.any(Number) });
    const eventId = [...shell.subscriptions.keys()][0];

    await shell.emit('app-snapshot', 42);
    expect(payloads).toEqual([{ event: 'app-snapshot', id: eventId, payload: 42 }]);

    await unlisten();
    await unlisten();
    expect(shell.callbacks.size).toBe(0);
    expect(shell.argsOf('plugin:event|unlisten')).toEqual([{ event: 'app-snapshot', eventId }]);
  });

  it('drops the callback when the shell refuses the subscription', async () => {
    shell.autoListen = false;
    shell.answer('plugin:event|listen', () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    });
    await expect(listen('app-snapshot', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(shell.callbacks.size).toBe(0);
  });
});
