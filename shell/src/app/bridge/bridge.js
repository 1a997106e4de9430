// The page bridge of the shell's built-in pages. Injected before the page's own script, in the
// page's main world, only into pages of the in-program origin. Every call goes to one native
// entry point, which decides natively (origin, window label, operation) whether it may run.
(function (label, configText) {
  'use strict';
  /* QWEBCHANNEL */

  // The configuration as the shell read it when it loaded this document, for the page's first
  // `get_config`: the channel needs two round trips to the shell before its first answer, and
  // the launcher's splash starts only with that answer. Every later call asks the shell.
  let givenConfig = configText;

  const pending = new Map();
  const queued = [];
  let nextId = 1;
  let native = null;

  function settle(id, ok, json) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    let value;
    try {
      value = json === '' ? null : JSON.parse(json);
    } catch (e) {
      value = String(json);
    }
    if (ok) entry.resolve(value);
    else entry.reject(value);
  }

  function send(id, module, op, args) {
    native.call(id, module, op, JSON.stringify(args === undefined ? {} : args));
  }

  function call(module, op, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      if (native) send(id, module, op, args);
      else queued.push([id, module, op, args]);
    });
  }

  function connectChannel() {
    if (native || typeof qt === 'undefined' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      native = channel.objects.varnelo_native;
      native.settled.connect(settle);
      while (queued.length) send.apply(null, queued.shift());
    });
    return true;
  }

  if (!connectChannel()) {
    // The transport may arrive a little after document creation.
    document.addEventListener('DOMContentLoaded', connectChannel, { once: true });
    window.addEventListener('load', connectChannel, { once: true });
  }

  const op = function (module, name) {
    return function (args) { return call(module, name, args); };
  };

  Object.defineProperty(window, 'varnelo', {
    value: Object.freeze({
      invoke: function (command, args) {
        const name = String(command);
        if (name === 'get_config' && givenConfig !== null) {
          const text = givenConfig;
          givenConfig = null;
          return Promise.resolve(JSON.parse(text));
        }
        return call('core', name, args);
      },
      window: Object.freeze({
        label: label,
        close: op('window', 'close'),
        title: op('window', 'get_title'),
        isFullscreen: op('window', 'is_fullscreen'),
        isMaximized: op('window', 'is_maximized'),
        isMinimized: op('window', 'is_minimized'),
        isFocused: op('window', 'is_focused'),
        isDecorated: op('window', 'is_decorated'),
        isResizable: op('window', 'is_resizable'),
        isVisible: op('window', 'is_visible'),
        innerSize: op('window', 'inner_size'),
        outerSize: op('window', 'outer_size'),
        outerPosition: op('window', 'outer_position'),
        scaleFactor: op('window', 'scale_factor'),
        // Present so that pages find one shape everywhere; the rule grants none of them.
        setFullscreen: op('window', 'set_fullscreen'),
        setDecorations: op('window', 'set_decorations'),
        maximize: op('window', 'maximize'),
        unmaximize: op('window', 'unmaximize'),
        minimize: op('window', 'minimize'),
        setFocus: op('window', 'set_focus'),
        setSize: op('window', 'set_size'),
        setPosition: op('window', 'set_position'),
      }),
      app: Object.freeze({
        getName: op('app', 'get_name'),
        getVersion: op('app', 'get_version'),
        getIdentifier: op('app', 'get_identifier'),
      }),
      shortcut: Object.freeze({
        register: op('shortcut', 'register'),
        unregister: op('shortcut', 'unregister'),
        isRegistered: op('shortcut', 'is_registered'),
      }),
      geometry: Object.freeze({
        saveState: op('geometry', 'save_state'),
        restoreState: op('geometry', 'restore_state'),
      }),
    }),
    enumerable: true,
  });
})(/* LABEL */, /* CONFIG */);
