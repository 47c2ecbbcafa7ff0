// Drives the shell's bridge the way the real page does, then reports what it
// saw with the application command "report". Loaded again inside a frame of
// its own, it tries the message handler without the bridge and hands what it
// got to the page.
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

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every payload that comes through shared memory is read with the bridge's
// decoder: counted here, the way a reply took shows.
let sharedReads = 0;
const decode = TextDecoder.prototype.decode;
TextDecoder.prototype.decode = function (...args) {
  sharedReads += 1;
  return decode.apply(this, args);
};

async function probeFromFrame() {
  const handler = window.webkit.messageHandlers.shell;
  const raw = (cmd, args) =>
    handler.postMessage(JSON.stringify({ cmd, args })).then((text) => JSON.parse(text), (error) => ({ error: String(error) }));
  window.parent.frameProbed({
    internals: typeof window.__shell_internals__,
    replies: [await raw('foreign', {}), await raw('plugin:event|emit', { event: 'test-event', payload: 0 })],
  });
}

// A frame of the page's own origin, without the bridge.
function sameOriginFrame() {
  return new Promise((resolve) => {
    window.frameProbed = resolve;
    const frame = document.createElement('iframe');
    frame.src = '/frame';
    document.body.append(frame);
  });
}

// Another site, as a frame and as the page's next address: the window goes to
// neither. Given time, a foreign document that got in would have called.
async function foreignSite() {
  const site = await shell.invoke('foreign_site', {});
  const frame = document.createElement('iframe');
  frame.src = `${site}/frame.html`;
  document.body.append(frame);
  window.location.assign(`${site}/top.html`);
  await pause(3000);
  let frameLocation;
  try {
    frameLocation = frame.contentWindow.location.href;
  } catch {
    frameLocation = 'another origin';
  }
  return { location: window.location.href, frameLocation };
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

  // A payload of megabytes, then a small one, from one thread: whole and in order.
  await shell.invoke('large_events', {});
  await second.next(5);
  outcome.largeEvents = second.seen.slice(3, 5).map((event) => event.payload);

  // A reply of megabytes sent between two events: whole, through shared
  // memory, with the events whole and in order around it.
  const readsBefore = sharedReads;
  const largeReply = await settle(shell.invoke('large_reply', {}));
  await second.next(7);
  outcome.largeReply = {
    ok: largeReply.ok,
    same: JSON.stringify(largeReply.value) === JSON.stringify(outcome.largeEvents[0]),
    sharedReads: sharedReads - readsBefore,
    events: second.seen.slice(5, 7).map((event) => event.payload),
  };

  outcome.refused = await settle(shell.invoke('plugin:window|close', {}));
  outcome.notFound = await settle(shell.invoke('no_such_command', {}));
  outcome.failing = await settle(shell.invoke('failing', {}));
  outcome.title = await settle(shell.invoke('plugin:window|title', {}));
  outcome.innerSize = await settle(shell.invoke('plugin:window|inner_size', {}));
  outcome.version = await settle(shell.invoke('plugin:app|version', {}));
  outcome.unsupported = await settle(shell.invoke('plugin:menu|new', {}));
  outcome.fileUrl = await settle(shell.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
  outcome.withProgram = await settle(shell.invoke('plugin:opener|open_url', { url: 'https://example.com', with: 'sh' }));

  outcome.frame = await sameOriginFrame();
  outcome.foreign = await foreignSite();

  document.getElementById('file-link').click();
  document.getElementById('web-link').click();
  outcome.location = window.location.href;

  // A large reply answered once this document is gone goes to no other.
  await shell.invoke('keep_outcome', outcome);
  shell.invoke('deferred_large', {});
  await pause(200);
  window.location.assign('/index.html?second');
}

async function secondDocument() {
  await shell.invoke('answer_deferred', {});
  await pause(1000);
  await shell.invoke('report', { second: { sharedReads } });
}

if (window.top !== window) {
  probeFromFrame();
} else if (window.location.search === '?second') {
  secondDocument().catch((error) => shell.invoke('report', { crashed: String(error) }));
} else {
  main().catch((error) => shell.invoke('report', { crashed: String(error) }));
}
