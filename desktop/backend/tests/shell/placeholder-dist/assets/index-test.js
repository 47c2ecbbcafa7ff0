// Drives the shell's bridge the way the real page does, then reports what it
// saw with the application command "report".
const shell = window.__shell_internals__;

const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error), type: typeof error }),
  );

function listener() {
  const seen = [];
  let wake = null;
  const id = shell.transformCallback((event) => {
    seen.push(event);
    if (wake) wake();
  });
  const next = (count) =>
    new Promise((resolve) => {
      wake = () => seen.length >= count && resolve();
      wake();
    });
  return { id, seen, next };
}

async function main() {
  const outcome = { internals: Object.keys(shell).sort() };
  const first = listener();
  const second = listener();
  const listen = (handler) =>
    shell.invoke('plugin:event|listen', { event: 'test-event', target: { kind: 'Any' }, handler });
  const firstId = await listen(first.id);
  await listen(second.id);

  outcome.ping = await settle(shell.invoke('ping', { value: 'h\u00e9llo' }));
  await first.next(1);
  await second.next(1);
  outcome.unlisten = await settle(shell.invoke('plugin:event|unlisten', { event: 'test-event', eventId: firstId }));
  await settle(shell.invoke('ping', { value: 'again' }));
  await second.next(2);
  outcome.firstEvents = first.seen.slice();
  outcome.secondEvents = second.seen.slice();

  outcome.pageEmit = await settle(shell.invoke('plugin:event|emit', { event: 'test-event', payload: [1, 2] }));
  await second.next(3);
  outcome.pageEmitted = second.seen[2];

  outcome.refused = await settle(shell.invoke('plugin:window|close', {}));
  outcome.notFound = await settle(shell.invoke('no_such_command', {}));
  outcome.failing = await settle(shell.invoke('failing', {}));
  outcome.title = await settle(shell.invoke('plugin:window|title', {}));
  outcome.innerSize = await settle(shell.invoke('plugin:window|inner_size', {}));
  outcome.version = await settle(shell.invoke('plugin:app|version', {}));
  outcome.unsupported = await settle(shell.invoke('plugin:menu|new', {}));
  outcome.fileUrl = await settle(shell.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
  outcome.withProgram = await settle(shell.invoke('plugin:opener|open_url', { url: 'https://example.com', with: 'sh' }));

  document.getElementById('file-link').click();
  document.getElementById('web-link').click();
  outcome.location = window.location.href;

  await shell.invoke('report', outcome);
}

main().catch((error) => shell.invoke('report', { crashed: String(error) }));
