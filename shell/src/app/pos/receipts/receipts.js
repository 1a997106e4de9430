// In the shell's own script world of every document of a POS page: the copies of documents
// made when their print() returned (print_calls.js says when), kept in the top document until
// the shell takes them, oldest first. The page's scripts cannot see or change any of it; a
// page can only make its own documents copy themselves, which is what its print() does.
//
// A copy is what a browser would have printed: the markup as it stands, plus what the markup
// does not hold — the current values of form fields, the pixels of canvases, style rules added
// through the CSSOM and constructed style sheets — with relative addresses kept relative to
// the document they came from.
(() => {
  if (window.__varneloReceipt) {
    return;
  }
  const EVENT = 'varnelo-printed';
  const PROBE = 'varnelo-receipts-probe';
  const POKE = 'varnelo-receipt-made';
  // A copy is taken up within milliseconds of its print(); one older than this was made by
  // a call the engine dropped, and must not come out in place of a later receipt.
  const KEEP_MS = 30000;
  // A page that prints in a loop is held back by the shell; so is the memory its copies take.
  const MAX_WAITING = 8;

  const rules_text = (sheet) => {
    try {
      return Array.from(sheet.cssRules, (rule) => rule.cssText).join('\n');
    } catch (e) {
      return null;  // a sheet of another origin: its element loads it again
    }
  };

  const blob_image_as_data = (image) => {
    try {
      if (!image.complete || !image.naturalWidth) {
        return null;
      }
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      canvas.getContext('2d').drawImage(image, 0, 0);
      return canvas.toDataURL('image/png');
    } catch (e) {
      return null;
    }
  };

  const pixels_of = (canvas) => {
    if (!(canvas.width > 0 && canvas.height > 0)) {
      return null;
    }
    try {
      return canvas.toDataURL('image/png');
    } catch (e) {
      return null;  // tainted by another origin's image: it stays blank, as it would print
    }
  };

  // Carries over what lives in the document but not in its markup.
  const keep_state = (from, to) => {
    switch (from.localName) {
      case 'input': {
        const type = (from.type || '').toLowerCase();
        if (type === 'checkbox' || type === 'radio') {
          to.toggleAttribute('checked', from.checked);
        } else if (type !== 'file' && type !== 'password') {
          to.setAttribute('value', from.value);
        }
        break;
      }
      case 'textarea':
        to.textContent = from.value;
        break;
      case 'option':
        to.toggleAttribute('selected', from.selected);
        break;
      case 'link':
        // A style sheet turned off through the CSSOM (sheet.disabled) prints as off.
        if (from.sheet && from.sheet.disabled) {
          to.setAttribute('media', 'not all');
        }
        break;
      case 'style':
        if (from.sheet && from.sheet.disabled) {
          to.setAttribute('media', 'not all');
        } else if (from.sheet) {
          const text = rules_text(from.sheet);
          if (text !== null) {
            to.textContent = text;
          }
        }
        break;
      case 'img':
        // An object URL may be revoked, or gone with its frame, before the copy loads it.
        if ((from.currentSrc || '').startsWith('blob:')) {
          const data = blob_image_as_data(from);
          if (data) {
            to.setAttribute('src', data);
            to.removeAttribute('srcset');
          }
        }
        break;
      default:
        break;
    }
  };

  // Frames of the page's own origin go into the copy as they stand too; others stay empty.
  const MAX_FRAME_DEPTH = 3;

  const markup_of = (doc, depth) => {
    const root = doc && doc.documentElement;
    if (!root) {
      return null;
    }
    // Into a document with no window: nothing in the copy loads, runs or is upgraded.
    const inert = document.implementation.createHTMLDocument('');
    const copy = inert.importNode(root, true);
    const sources = root.querySelectorAll('*');
    const copies = copy.querySelectorAll('*');
    const dropped = [];
    for (let i = 0; i < sources.length && i < copies.length; ++i) {
      const name = sources[i].localName;
      if (name === 'script' || name === 'noscript') {
        // The copy is laid out without scripts, where a noscript would show.
        dropped.push(copies[i]);
      } else if (name === 'canvas') {
        // QR codes and barcodes are drawn into canvases. The copy is laid out without scripts,
        // where a canvas shows its fallback content instead: the pixels go in as an image,
        // with the canvas's attributes (its id, class, style and size).
        const pixels = pixels_of(sources[i]);
        if (pixels) {
          const image = inert.createElement('img');
          for (const attribute of Array.from(copies[i].attributes)) {
            image.setAttribute(attribute.name, attribute.value);
          }
          image.setAttribute('src', pixels);
          copies[i].replaceWith(image);
        }
      } else if (name === 'iframe') {
        copies[i].removeAttribute('src');
        try {
          const inner = depth < MAX_FRAME_DEPTH ? markup_of(sources[i].contentDocument, depth + 1)
                                                : null;
          copies[i].setAttribute('srcdoc', inner ? inner.html : '');
        } catch (e) {
          copies[i].setAttribute('srcdoc', '');
        }
      } else {
        keep_state(sources[i], copies[i]);
      }
    }
    for (const element of dropped) {
      element.remove();
    }
    let adopted = [];
    try {
      adopted = Array.from(doc.adoptedStyleSheets || []);
    } catch (e) {}
    for (const sheet of adopted) {
      const text = rules_text(sheet);
      if (text) {
        const style = inert.createElement('style');
        style.textContent = text;
        copy.appendChild(style);
      }
    }
    if (!copy.querySelector('base[href]')) {
      let head = copy.querySelector('head');
      if (!head) {
        head = inert.createElement('head');
        copy.insertBefore(head, copy.firstChild);
      }
      const base = inert.createElement('base');
      base.setAttribute('href', doc.baseURI);
      head.insertBefore(base, head.firstChild);
    }
    let doctype = '';
    try {
      doctype = doc.doctype ? new XMLSerializer().serializeToString(doc.doctype) : '';
    } catch (e) {}
    return {html: doctype + copy.outerHTML, title: doc.title, url: doc.URL};
  };

  const copy_of = (doc) => {
    const markup = markup_of(doc, 0);
    return markup ? JSON.stringify(markup) : null;
  };

  const waiting = [];
  let heard = false;

  // The documents below `w` heard the same beforeprint; it was not theirs.
  const forget_calls_below = (w) => {
    let count = 0;
    try {
      count = w.frames.length;
    } catch (e) {
      return;
    }
    for (let i = 0; i < count; ++i) {
      try {
        w.frames[i].__varneloPrintCalled = 0;
      } catch (e) {}
      forget_calls_below(w.frames[i]);
    }
  };

  const keep_copy_of = (doc) => {
    const copy = copy_of(doc);
    if (!copy) {
      return;
    }
    try {
      const w = doc.defaultView;
      if (w.__varneloPrintCalled > 0) {
        w.__varneloPrintCalled -= 1;
      }
      forget_calls_below(w);
    } catch (e) {}
    // A document of another origin than the top's reaches no further than itself: its copy
    // is never printed as the POS's.
    try {
      window.top.__varneloReceipt.add(Date.now(), copy);
    } catch (e) {}
  };

  window.__varneloReceipt = {
    add: (at, copy) => {
      if (waiting.length < MAX_WAITING) {
        waiting.push({at, copy});
      }
      // The engine drops the print request of a frame removed right after its print(): the
      // shell hears of the copy here too.
      console.debug(POKE);
    },

    // The copies made since the last call, oldest first.
    take_all: () => {
      const now = Date.now();
      return waiting.splice(0).filter((entry) => now - entry.at <= KEEP_MS)
          .map((entry) => entry.copy);
    },

    // For a print request no copy was made for (the page went round print_calls.js): the
    // document that heard a trusted beforeprint, as it stands now, as {copy}; or {refused}
    // when only a frame of another origin can have asked.
    called_now: () => {
      let foreign = false;
      const called = (w) => {
        try {
          if (w.__varneloPrintCalled > 0) {
            w.__varneloPrintCalled -= 1;
            return w.document;
          }
        } catch (e) {
          foreign = true;
          return null;
        }
        let count = 0;
        try {
          count = w.frames.length;
        } catch (e) {}
        for (let i = 0; i < count; ++i) {
          const found = called(w.frames[i]);
          if (found) {
            return found;
          }
        }
        return null;
      };
      const doc = called(window);
      if (doc) {
        return {copy: copy_of(doc)};
      }
      if (foreign) {
        return {refused: true};
      }
      // A document written over its first one hears nothing until its scripts are back (a
      // popup written and printed at once, which the shell keeps until it is printed).
      return {copy: copy_of(document)};
    },

    install: () => {
      if (location.protocol === 'varnelo:') {
        return;
      }
      // document.open() takes the listeners away, but not this object.
      heard = false;
      dispatchEvent(new Event(PROBE));
      if (heard) {
        return;
      }
      addEventListener(PROBE, () => {
        heard = true;
      }, true);
      addEventListener('beforeprint', (event) => {
        if (event.isTrusted) {
          window.__varneloPrintCalled = (window.__varneloPrintCalled || 0) + 1;
        }
      }, true);
      addEventListener(EVENT, (event) => {
        const target = event.target;
        if (target === window) {
          keep_copy_of(document);
        } else if (target && (target.localName === 'iframe' || target.localName === 'frame')) {
          try {
            keep_copy_of(target.contentDocument);
          } catch (e) {}
        }
      }, true);
    },
  };
})();
