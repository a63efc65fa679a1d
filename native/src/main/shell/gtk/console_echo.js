// Copies the pages' console lines and uncaught errors to the shell (kind "console"); put into
// the pages only when the shell is asked to echo them (QELVORY_CONSOLE=1).
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qelvory;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const show = (v) => {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return String(v);
    try { return JSON.stringify(v); } catch (_) { return String(v); }
  };
  const send = (level, args) => {
    try { post(JSON.stringify({ kind: 'console', level, text: args.map(show).join(' ') })).catch(() => {}); } catch (_) {}
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => { original(...args); send(level, args); };
  }
  window.addEventListener('error', (e) => send('error', ['Uncaught', e.message, `${e.filename}:${e.lineno}`]));
  window.addEventListener('unhandledrejection', (e) => send('error', ['Unhandled rejection', e.reason]));
})();
