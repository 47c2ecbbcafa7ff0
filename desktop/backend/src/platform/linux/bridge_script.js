// The page's side of the bridge, put into the shell's own page's top document
// at document start. Replies come back as a JSON envelope so that a rejection
// carries the plain error text, as the page expects. The shell writes the
// run's token and the names its web process extension calls in place of the
// three upper-case names below, each as a JSON string; the token stays inside
// this closure.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__shell_internals__')) return;
  const token = __TOKEN__;
  const channel = window.webkit.messageHandlers.shell;
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }
  // Each call has an id no other document of the window can have had, so a
  // large reply read in for one (see runReply) never lands in another.
  const callPrefix = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(16)).join('');
  let nextCall = 1;
  const waiting = new Set();
  const sharedReplies = new Map();
  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = callPrefix + '-' + nextCall++;
      waiting.add(id);
      const done = () => {
        waiting.delete(id);
        const shared = sharedReplies.get(id);
        sharedReplies.delete(id);
        return shared;
      };
      channel.postMessage(JSON.stringify({ cmd, args, token, id })).then((text) => {
        const shared = done();
        const reply = JSON.parse(text);
        if (!reply.ok) reject(reply.error);
        else if (reply.shared !== true) resolve(reply.value);
        else if (shared === undefined) reject('the command\'s reply was lost on its way to the page');
        else resolve(JSON.parse(shared));
      }, (error) => {
        done();
        reject(String(error && error.message ? error.message : error));
      });
    });
  }

  // The shell's extension in the web process calls this with each event's
  // payload, JSON in ASCII alone, in the order the events were sent. A
  // one-byte decoder reads it into the engine's compact one-byte string (the
  // UTF-8 decoder gives two bytes per character); for ASCII the two read
  // alike. Each listener gets its own JSON.parse, so no listener sees
  // another's changes.
  const decoder = new TextDecoder('ascii');
  function runEvent(event, listeners, bytes) {
    const text = decoder.decode(bytes);
    for (const [callback, id] of listeners) {
      try {
        runCallback(callback, { event, id, payload: JSON.parse(text) });
      } catch (error) {
        console.error(String(error && error.message ? error.message : error));
      }
    }
  }

  // A large reply comes in as an event's payload does, before the command's
  // answer says so: read into a string at once, as the bytes are the
  // extension's and the next event's payload goes into them.
  function runReply(id, bytes) {
    if (!waiting.has(id)) return false;
    sharedReplies.set(id, decoder.decode(bytes));
    return true;
  }

  Object.defineProperty(window, '__shell_internals__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback }),
  });
  Object.defineProperty(window, '__shell_callback__', { value: runCallback });
  Object.defineProperty(window, __EVENT_FUNCTION__, { value: runEvent });
  Object.defineProperty(window, __REPLY_FUNCTION__, { value: runReply });
})();
