// In the page's own world of every document of a POS page, before the page's scripts.
//
// A browser's print() lays the document out before it returns, and POS apps tidy up in the
// very next line (put the till screen back, remove the receipt frame, go to the next sale).
// Here the engine only hands the shell a request, so the document is copied as it stands the
// moment print() returns — after the page's own beforeprint handlers — by the shell's world
// (receipts.js), which hears of it through a synchronous event.
//
// A frame the page has just made and written into gets this script too late to be called,
// so the page's ways to reach a frame's window (contentWindow, contentDocument) hand it out
// with print() already followed. The event then goes to the frame's element in its parent,
// where the parent's copy of the shell's world takes the frame's document.
(() => {
  if (location.protocol === 'varnelo:') {
    return;
  }
  const EVENT = 'varnelo-printed';

  const follow = (w) => {
    let current;
    try {
      current = w.print;
    } catch (e) {
      return;  // another origin's window
    }
    if (typeof current !== 'function' || current.__varneloPrint === true) {
      return;
    }
    const native = current;
    const print = function print() {
      native.call(w);
      let target = null;
      try {
        target = w.frameElement;
      } catch (e) {}
      try {
        (target || w).dispatchEvent(new Event(EVENT));
      } catch (e) {}
    };
    Object.defineProperty(print, '__varneloPrint', {value: true});
    try {
      w.print = print;
    } catch (e) {}
  };

  const hand_out_followed = (proto, name, window_of) => {
    const property = proto && Object.getOwnPropertyDescriptor(proto, name);
    if (!property || !property.get) {
      return;
    }
    const get = property.get;
    Object.defineProperty(proto, name, {
      configurable: true,
      enumerable: property.enumerable,
      get: function () {
        const value = get.call(this);
        try {
          const w = window_of(value);
          if (w) {
            follow(w);
          }
        } catch (e) {}
        return value;
      },
    });
  };

  for (const proto of [HTMLIFrameElement.prototype, HTMLFrameElement.prototype]) {
    hand_out_followed(proto, 'contentWindow', (value) => value);
    hand_out_followed(proto, 'contentDocument', (value) => value && value.defaultView);
  }
  // A frame reached through window.frames or its name never goes through those. Its first,
  // empty document loads while the frame is inserted (by the DOM or by markup), before the
  // page's next line, so its print() is followed then: one listener, and no cost to the page's
  // other insertions.
  document.addEventListener('load', (event) => {
    const frame = event.target;
    if (frame instanceof HTMLIFrameElement || frame instanceof HTMLFrameElement) {
      try {
        follow(frame.contentWindow);
      } catch (e) {}
    }
  }, true);

  // An older way to print the document, which goes round print().
  const exec_command = Document.prototype.execCommand;
  if (typeof exec_command === 'function') {
    Document.prototype.execCommand = function execCommand(command, ...rest) {
      const w = this.defaultView;
      if (String(command).toLowerCase() === 'print' && w) {
        follow(w);
        w.print();
        return true;
      }
      return exec_command.call(this, command, ...rest);
    };
  }
  follow(window);
})();
