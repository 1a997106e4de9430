// The document the script and the shell rely on: structure, exact texts, and what it loads.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useLauncherEnvironment } from './harness.mjs';

const env = useLauncherEnvironment();

test('the page loads its own three files and nothing else', async () => {
  const first = env.server.requests.length;
  const launcher = await env.open({ label: 'settings' });
  await launcher.click('test');
  await launcher.answerLast('test_connection', { resolve: true });
  await launcher.close();
  const fromPage = env.server.requests.slice(first).filter((p) => p !== '/favicon.ico');
  assert.deepEqual(fromPage.sort(), ['/app.js', '/index.html', '/styles.css']);
});

test('document structure and texts', async () => {
  const launcher = await env.open({ label: 'settings' });
  const { page } = launcher;
  const doc = await page.evaluate(async () => {
    // The markup as served, before the script touched it.
    const source = await (await fetch('index.html')).text();
    const original = new DOMParser().parseFromString(source, 'text/html');
    const q = (s) => document.querySelector(s);
    const text = (s) => q(s).textContent;
    const body = document.body;
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: q('meta[name=viewport]').content,
      // Declared in the stylesheet only: before it applies, a dark canvas of the engine's own
      // would flash between the window's colour and the page's.
      colorSchemeMeta: q('meta[name=color-scheme]'),
      title: document.title,
      stylesheets: [...document.querySelectorAll('link')].map((l) => [
        l.rel,
        l.getAttribute('href'),
      ]),
      scripts: [...document.scripts].map((s) => [s.getAttribute('src'), s.defer, s.async, s.type]),
      scriptIsLast: body.lastElementChild === document.scripts[0],
      inlineStyles: document.querySelectorAll('[style], style').length,
      hiddenAtFirst: [...original.querySelectorAll('main.shell > section')].map((s) => [
        s.id,
        s.className,
      ]),
      cancelAtFirst: original.getElementById('close-settings').className,
      statusAtFirst: [
        original.getElementById('status').textContent,
        original.getElementById('status').className,
      ],
      connectingAtFirst: original.getElementById('connecting-msg').textContent,
      splash: [...q('#connecting').children].map((e) => [
        e.tagName,
        e.className,
        e.getAttribute('aria-hidden'),
      ]),
      splashLine: [...q('.connecting-line').childNodes].map((n) => [
        n.nodeName,
        n.id || n.className,
      ]),
      dots: q('.dots').innerHTML,
      progress: q('.progress').innerHTML,
      brands: [...document.querySelectorAll('.brand')].map((b) => [
        b.textContent,
        getComputedStyle(b).whiteSpace,
      ]),
      tiles: [...document.querySelectorAll('.logo-tile')].map((t) => [
        t.className,
        t.getAttribute('aria-hidden'),
      ]),
      svgs: [...document.querySelectorAll('.logo-tile svg')].map((svg) => ({
        viewBox: svg.getAttribute('viewBox'),
        fill: svg.getAttribute('fill'),
        stroke: svg.getAttribute('stroke'),
        width: svg.getAttribute('stroke-width'),
        cap: svg.getAttribute('stroke-linecap'),
        join: svg.getAttribute('stroke-linejoin'),
        paths: [...svg.querySelectorAll('path')].map((p) => p.getAttribute('d')),
        size: [getComputedStyle(svg).width, getComputedStyle(svg).height],
      })),
      setup: [...q('#setup').children].map((e) => [e.tagName, e.id || e.className]),
      subtitle: original.getElementById('setup-sub').textContent,
      caption: text('.field > span'),
      input: ['type', 'inputmode', 'autocomplete', 'spellcheck', 'placeholder'].map((a) =>
        q('#server-url').getAttribute(a),
      ),
      hint: q('.hint').innerText,
      hintCode: [...document.querySelectorAll('.hint code')].map((c) => c.textContent),
      kioskLabel: [q('.check').firstElementChild.id, text('.check > span')],
      status: [q('#status').tagName, q('#status').getAttribute('role')],
      buttons: [...document.querySelectorAll('button')].map((b) => [
        b.id,
        b.className,
        b.type,
        b.textContent,
      ]),
      actions: [...q('.actions').children].map((b) => b.id),
      kbdHelp: q('.kbd-help').innerText,
      kbdHelpClass: q('.kbd-help').className,
      keys: [...document.querySelectorAll('.kbd-help kbd')].map((k) => k.textContent),
    };
  });
  const logo = {
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    width: '2',
    cap: 'round',
    join: 'round',
    paths: ['M3 9h18M3 9l1.5-4.5h15L21 9M4 9v10a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1V9', 'M9 13h6'],
    size: ['38px', '38px'],
  };
  assert.deepEqual(doc, {
    lang: 'en',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1.0',
    colorSchemeMeta: null,
    title: 'Varnelo',
    stylesheets: [['stylesheet', 'styles.css']],
    scripts: [['app.js', false, false, '']],
    scriptIsLast: true,
    inlineStyles: 0,
    hiddenAtFirst: [
      ['connecting', 'card center hidden'],
      ['setup', 'card hidden'],
    ],
    cancelAtFirst: 'btn link hidden',
    statusAtFirst: ['', 'status'],
    connectingAtFirst: 'Connecting to the POS Server',
    splash: [
      ['DIV', 'logo-tile logo-tile--pulse', 'true'],
      ['DIV', 'brand', null],
      ['P', 'muted connecting-line', null],
      ['DIV', 'progress', 'true'],
    ],
    splashLine: [
      ['SPAN', 'connecting-msg'],
      ['SPAN', 'dots'],
    ],
    dots: '<i></i><i></i><i></i>',
    progress: '<span></span>',
    brands: [
      ['Varnelo', 'nowrap'],
      ['Varnelo', 'nowrap'],
    ],
    tiles: [
      ['logo-tile logo-tile--pulse', 'true'],
      ['logo-tile', 'true'],
    ],
    svgs: [logo, logo],
    setup: [
      ['DIV', 'logo-tile'],
      ['DIV', 'brand'],
      ['P', 'setup-sub'],
      ['LABEL', 'field'],
      ['LABEL', 'check'],
      ['P', 'status'],
      ['DIV', 'actions'],
      ['BUTTON', 'close-settings'],
      ['P', 'kbd-help muted'],
    ],
    subtitle: 'Connect to your POS Server',
    caption: 'Server address',
    input: ['text', 'url', 'off', 'false', 'http://localhost:8000'],
    hint: "On the server PC use http://localhost:8000. On another computer on the same network, use the server's address, e.g. http://192.168.1.50:8000.",
    hintCode: ['http://localhost:8000', 'http://192.168.1.50:8000'],
    kioskLabel: [
      'kiosk',
      'Kiosk mode (fullscreen lock \u2014 best for a dedicated cashier terminal)',
    ],
    status: ['P', 'status'],
    buttons: [
      ['test', 'btn ghost', 'button', 'Test'],
      ['connect', 'btn primary', 'button', 'Connect'],
      ['close-settings', 'btn link', 'button', 'Cancel'],
    ],
    actions: ['test', 'connect'],
    kbdHelp: 'Ctrl+Shift+C settings \u00b7 F11 fullscreen \u00b7 Ctrl+Shift+Q exit',
    kbdHelpClass: 'kbd-help muted',
    keys: ['Ctrl', 'Shift', 'C', 'F11', 'Ctrl', 'Shift', 'Q'],
  });
  await launcher.close();
});
