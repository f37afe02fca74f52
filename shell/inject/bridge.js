// The command bridge, injected into the app's pages before their own scripts run. Calls
// travel to the shell as JSON text and come back as JSON text, so nothing on the way can
// reorder an object's keys. The shell hands every answer back as the text of the reply's
// error message (the one reply that needs no JavaScript value on its side): an envelope
// with "ok" or "err"; any other text is a failure of the message itself.
(() => {
  'use strict';
  const NAME = '__PAGEFOLD_BRIDGE__';
  if (Object.prototype.hasOwnProperty.call(window, NAME)) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.sill;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const hasOwn = Object.prototype.hasOwnProperty;

  const callbacks = new Map();
  let nextCallback = 1;

  function invoke(cmd, args = {}) {
    let message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return post(message).then(
      () => {
        throw 'the shell answered without an answer';
      },
      (error) => {
        const text = String(error && typeof error.message === 'string' ? error.message : error);
        let answer = null;
        try {
          answer = parse(text);
        } catch (notAnEnvelope) {
          throw text;
        }
        if (answer !== null && typeof answer === 'object') {
          if (hasOwn.call(answer, 'ok')) return answer.ok;
          if (hasOwn.call(answer, 'err')) throw answer.err;
        }
        throw text;
      },
    );
  }

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell to hand an event to a subscribed callback.
  function deliver(id, event) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(event);
    } catch (error) {
      console.error(error);
    }
  }

  Object.defineProperty(window, NAME, {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, __event: deliver }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
