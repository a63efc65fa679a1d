// The page object every page finds as `window.bridge`, put into each page at document start by
// the shell, and the link handler that hands new-window links to the system. Messages go to the
// script message handler "qelvory" as JSON text { kind, ... }; the reply is JSON text (or a rejection).
(() => {
  'use strict';
  if (window.bridge) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qelvory;
  const post = handler ? handler.postMessage.bind(handler) : null;

  // Rejections carry the plain error text, never an Error object.
  const plain = (err) => { throw (err instanceof Error ? err.message : String(err)); };
  const call = (message) => {
    if (!post) return Promise.reject('bridge unavailable');
    let text;
    try { text = JSON.stringify(message); } catch (err) { return Promise.reject(String(err)); }
    return post(text).then((reply) => JSON.parse(reply), plain);
  };

  // The shell's local-file scheme: a capture's path appended to this is its address.
  const FILE_URL_BASE = 'qelvory-file://localhost';

  const listeners = new Map();
  const notify = (kind, name) => {
    if (!post) return;
    try { post(JSON.stringify({ kind, name })).catch(() => {}); } catch (_) {}
  };
  const emit = (name, payloadText) => {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const fn of Array.from(set)) {
      try { fn({ event: name, payload }); } catch (err) { console.error(err); }
    }
  };
  Object.defineProperty(window, '__qelvoryEmit', { value: emit });

  const fromBase64 = (b64) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(b64);
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  };

  // The two token entries of page storage, from before they moved to the token store.
  const TOKEN_NAMES = ['qelvory.uploadToken', 'qelvory.deviceToken'];
  const readPlain = (key) => {
    if (!TOKEN_NAMES.includes(key)) return null;
    try { return window.localStorage.getItem(key); } catch (_) { return null; }
  };
  const dropPlain = (key) => {
    if (!TOKEN_NAMES.includes(key)) return;
    try { window.localStorage.removeItem(key); } catch (_) {}
  };

  // The shell answers token calls off its main loop, not necessarily in the order they came: the
  // page's token calls go one at a time, in the order they were made, so a later write is never
  // overtaken by an earlier one. A write still waiting takes the value of a newer write of the same
  // name (each keystroke writes).
  const tokenQueue = (() => {
    let tail = Promise.resolve();
    let waiting = null;  // the last write queued and not started yet
    const queue = (run) => {
      const done = tail.then(run, run);
      tail = done.then(() => {}, () => {});
      return done;
    };
    return {
      read(run) {
        waiting = null;
        return queue(run);
      },
      write(key, text, run) {
        if (waiting && waiting.key === key) {
          waiting.text = text;
          return waiting.done;
        }
        const entry = { key, text, done: null };
        entry.done = queue(() => {
          if (waiting === entry) waiting = null;
          return run(entry.text);
        });
        waiting = entry;
        return entry.done;
      },
    };
  })();

  const bridge = {
    invoke(name, args) {
      const message = { kind: 'invoke', name: String(name) };
      if (args !== undefined) message.args = args;
      return call(message);
    },
    listen(eventName, fn) {
      const name = String(eventName);
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      const entry = (e) => fn(e);
      // The shell sends an event only to the pages that listen for it (a frozen frame is megabytes
      // of script). Posted at once, so it reaches the shell before any later invoke of this page.
      if (set.size === 0) notify('listen', name);
      set.add(entry);
      return () => {
        if (set.delete(entry) && set.size === 0) notify('unlisten', name);
      };
    },
    fileUrl(path) {
      return FILE_URL_BASE + String(path).split('/').map(encodeURIComponent).join('/');
    },
    pickFolder(options) {
      const title = options && options.title !== undefined ? String(options.title) : null;
      return call({ kind: 'pickFolder', title });
    },
    readFileBytes(path) {
      return call({ kind: 'readFileBytes', path: String(path) }).then(fromBase64);
    },
    openWithSystem(path) {
      return call({ kind: 'openWithSystem', path: String(path) });
    },
    tokens: Object.freeze({
      // Resolves with the stored value ("" when none); a value that is stored but cannot be read
      // rejects. A value an earlier version left in page storage moves into the token store here,
      // once, for every page.
      get(name) {
        const key = String(name);
        return tokenQueue.read(() => {
          const plain = readPlain(key);
          if (!plain) return call({ kind: 'tokenGet', name: key });
          // Should the store fail, the value stays where it was, to move on the next call.
          return call({ kind: 'tokenSet', name: key, value: plain })
            .then(() => { dropPlain(key); return plain; }, () => plain);
        });
      },
      // Resolves with null; the empty text removes the entry.
      set(name, value) {
        const key = String(name);
        return tokenQueue.write(key, String(value), (text) => call({ kind: 'tokenSet', name: key, value: text })
          .then((answer) => { dropPlain(key); return answer; }));
      },
    }),
  };
  Object.defineProperty(window, 'bridge', { value: Object.freeze(bridge), enumerable: true });

  // The link handler runs after the page's own click handlers (bubbling up to window).
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : (e.target && e.target.parentElement);
    const link = start && start.closest('a[href]');
    if (!link) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    const url = link.href;
    if (!/^(https?:|mailto:|tel:)/i.test(url)) return;
    e.preventDefault();
    call({ kind: 'openUrl', url }).catch(() => {});
  });
})();
