// The parts of the look that carry meaning, read back as computed styles.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { until, useLauncherEnvironment } from './harness.mjs';

const PALETTES = {
  light: {
    bg: '#fbf6ee',
    surface: '#ffffff',
    surface2: '#f6efe3',
    border: '#ecdfca',
    text: '#2a2018',
    muted: '#8a7765',
    primary: '#b45309',
    primaryHover: '#9a3412',
    primaryFg: '#ffffff',
    primarySoft: '#fbeede',
    accent: '#047857',
    accentSoft: '#e7f5ef',
    ring: 'rgba(180, 83, 9, 0.28)',
    shadow: 'rgba(74, 47, 20, 0.14) 0px 10px 30px 0px',
  },
  dark: {
    bg: '#1a1410',
    surface: '#231c16',
    surface2: '#2c231b',
    border: '#3a2e23',
    text: '#f2e9dd',
    muted: '#b3a290',
    primary: '#e07b39',
    primaryHover: '#f0915a',
    primaryFg: '#1a1410',
    primarySoft: '#2f2114',
    accent: '#34d399',
    accentSoft: '#12271d',
    ring: 'rgba(224, 123, 57, 0.42)',
    shadow: 'rgba(0, 0, 0, 0.5) 0px 10px 30px 0px',
  },
};
const ERROR_RED = 'rgb(185, 28, 28)';

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

// Computed colours come as rgb() or, from color-mix(), as color(srgb r g b) with fractions.
function toRgb8(value) {
  let m = /^rgba?\((\d+), (\d+), (\d+)\)$/.exec(value);
  if (m) return m.slice(1, 4).map(Number);
  m = /^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)\)$/.exec(value);
  if (m) return m.slice(1, 4).map((c) => Math.round(Number(c) * 255));
  throw new Error(`unexpected colour ${value}`);
}

// 35% of one colour over another, mixed in sRGB and rounded to 8 bits.
const mix35 = (softHex, surfaceHex) => {
  const a = toRgb8(rgb(softHex));
  const b = toRgb8(rgb(surfaceHex));
  return a.map((c, i) => Math.round(c * 0.35 + b[i] * 0.65));
};

const { open } = useLauncherEnvironment();

function readStyles() {
  const style = (selector) => getComputedStyle(document.querySelector(selector));
  const status = document.getElementById('status');
  const statusColour = (cls) => {
    status.className = cls;
    return getComputedStyle(status).color;
  };
  // The splash is styled while hidden only through its own classes; show it to read it.
  const splash = document.getElementById('connecting');
  splash.classList.remove('hidden');
  const result = {
    rootScheme: style(':root').colorScheme,
    checkboxScheme: style('#kiosk').colorScheme,
    bodyBackground: style('body').backgroundColor,
    bodyImage: style('body').backgroundImage,
    bodyPosition: style('body').backgroundPosition,
    bodySize: style('body').backgroundSize,
    bodyRepeat: style('body').backgroundRepeat,
    text: style('body').color,
    cardBackground: style('#setup').backgroundColor,
    cardBorder: style('#setup').borderTopColor,
    cardShadow: style('#setup').boxShadow,
    tileImage: style('#setup .logo-tile').backgroundImage,
    tileShadow: style('#setup .logo-tile').boxShadow,
    tileColour: style('#setup .logo-tile').color,
    subtitle: style('#setup-sub').color,
    hint: style('.hint').color,
    code: style('code').backgroundColor,
    kbd: style('kbd').backgroundColor,
    kbdBorder: style('kbd').borderTopColor,
    inputBackground: style('#server-url').backgroundColor,
    inputBorder: style('#server-url').borderTopColor,
    inputRing: style('#server-url').boxShadow,
    inputFocused: document.activeElement.id,
    checkbox: style('#kiosk').accentColor,
    primary: style('#connect').backgroundColor,
    primaryFg: style('#connect').color,
    ghost: style('#test').backgroundColor,
    ghostBorder: style('#test').borderTopColor,
    ghostText: style('#test').color,
    cancel: style('#close-settings').color,
    ok: statusColour('status ok'),
    error: statusColour('status error'),
    dot: style('.dots i').backgroundColor,
    track: style('.progress').backgroundColor,
    bar: style('.progress > span').backgroundImage,
  };
  splash.classList.add('hidden');
  return result;
}

for (const scheme of ['light', 'dark']) {
  test(`the ${scheme} palette`, async () => {
    const p = PALETTES[scheme];
    const launcher = await open({ label: 'settings', colorScheme: scheme });
    const s = await launcher.page.evaluate(readStyles);
    // Declared for both, so that the engine's own controls take the scheme the system prefers.
    assert.equal(s.rootScheme, 'light dark');
    assert.equal(s.checkboxScheme, 'light dark');
    assert.equal(s.bodyBackground, rgb(p.bg));
    const glow = (size, hex) =>
      `radial-gradient(${size}, ${rgb(hex)}, rgba(0, 0, 0, 0) 70%)`;
    assert.equal(
      s.bodyImage,
      `${glow('900px 480px', p.primarySoft)}, ${glow('700px 420px', p.accentSoft)}, none`,
    );
    // Each glow's box is its ellipse out to the 70% stop; where it lands is checked by pixels.
    assert.equal(s.bodySize, '1260px 672px, 980px 588px, auto');
    assert.equal(
      s.bodyPosition,
      '50% calc(-8% - 389.76px), calc(100% + 490px) calc(110% + 352.8px), 0% 0%',
    );
    assert.equal(s.bodyRepeat, 'no-repeat, no-repeat, repeat');
    assert.equal(s.text, rgb(p.text));
    assert.equal(s.cardBackground, rgb(p.surface));
    assert.equal(s.cardBorder, rgb(p.border));
    assert.equal(s.cardShadow, p.shadow);
    assert.equal(s.tileImage, `linear-gradient(135deg, ${rgb(p.primary)}, ${rgb(p.accent)})`);
    assert.equal(s.tileShadow, p.shadow);
    assert.equal(s.tileColour, 'rgb(255, 255, 255)');
    assert.equal(s.subtitle, rgb(p.muted));
    assert.equal(s.hint, rgb(p.muted));
    assert.equal(s.code, rgb(p.surface2));
    assert.equal(s.kbd, rgb(p.surface2));
    assert.equal(s.kbdBorder, rgb(p.border));
    assert.deepEqual(toRgb8(s.inputBackground), mix35(p.primarySoft, p.surface));
    assert.equal(s.inputFocused, 'server-url');
    assert.equal(s.inputBorder, rgb(p.primary));
    assert.equal(s.inputRing, `${p.ring} 0px 0px 0px 3px`);
    assert.equal(s.checkbox, rgb(p.primary));
    assert.equal(s.primary, rgb(p.primary));
    assert.equal(s.primaryFg, rgb(p.primaryFg));
    assert.equal(s.ghost, rgb(p.surface));
    assert.equal(s.ghostBorder, rgb(p.border));
    assert.equal(s.ghostText, rgb(p.text));
    assert.equal(s.cancel, rgb(p.muted));
    assert.equal(s.ok, rgb(p.accent));
    assert.equal(s.error, ERROR_RED);
    assert.equal(s.dot, rgb(p.primary));
    assert.equal(s.track, rgb(p.surface2));
    assert.equal(s.bar, `linear-gradient(90deg, ${rgb(p.primary)}, ${rgb(p.accent)})`);
    await launcher.close();
  });
}

for (const scheme of ['light', 'dark']) {
  test(`the address field has the same tint without color-mix() (${scheme})`, async () => {
    const read = async (styles) => {
      const launcher = await open({ colorScheme: scheme, styles });
      const value = await launcher.page.evaluate(
        () => getComputedStyle(document.getElementById('server-url')).backgroundColor,
      );
      await launcher.close();
      return value;
    };
    const mixed = await read();
    assert.match(mixed, /^color\(srgb /, 'this Chromium should take the color-mix() form');
    // An engine without color-mix() sees an unknown function: the same stylesheet with the
    // function renamed shows what it would compute.
    const fallback = await read((css) => css.replaceAll('color-mix(', 'color-mix-unknown('));
    assert.match(fallback, /^rgb\(/);
    assert.deepEqual(toRgb8(fallback), toRgb8(mixed));
  });
}

test('disabled buttons are at 60% and ignore the pointer; enabled ones answer it', async () => {
  const launcher = await open({ label: 'settings' });
  const { page } = launcher;
  const p = PALETTES.light;
  const look = (id) =>
    page.evaluate((id) => {
      const el = document.getElementById(id);
      const s = getComputedStyle(el);
      return {
        hovered: el.matches(':hover'),
        transitions: el.getAnimations().length,
        background: s.backgroundColor,
        opacity: s.opacity,
        cursor: s.cursor,
      };
    }, id);

  assert.deepEqual(await look('connect'), {
    hovered: false,
    transitions: 0,
    background: rgb(p.primary),
    opacity: '1',
    cursor: 'pointer',
  });
  await launcher.click('test');
  for (const [id, background] of [
    ['connect', rgb(p.primary)],
    ['test', rgb(p.surface)],
  ]) {
    await page.hover(`#${id}`, { force: true });
    assert.deepEqual(await look(id), {
      hovered: true,
      transitions: 0,
      background,
      opacity: '0.6',
      cursor: 'default',
    });
  }

  // Once the test is answered, the still-hovered button takes its hover colour.
  await launcher.answerLast('test_connection', { resolve: true });
  await until(
    async () => (await look('test')).background === rgb(p.surface2),
    'ghost hover colour',
  );
  await page.hover('#connect');
  await until(
    async () => (await look('connect')).background === rgb(p.primaryHover),
    'primary hover colour',
  );
  assert.equal((await look('connect')).opacity, '1');
  await launcher.close();
});

test('layout: centred card, steady status line, Cancel centred below', async () => {
  const launcher = await open({ label: 'settings' });
  const { page } = launcher;
  const box = (selector) =>
    page.evaluate((s) => document.querySelector(s).getBoundingClientRect().toJSON(), selector);
  await page.evaluate(() =>
    document
      .getElementById('setup')
      .getAnimations()
      .forEach((a) => a.finish()),
  );
  const card = await box('#setup');
  assert.equal(card.width, 420);
  assert.ok(Math.abs(card.left + card.width / 2 - 640) <= 0.5, 'centred across');
  assert.ok(Math.abs(card.top + card.height / 2 - 400) <= 0.5, 'centred down');

  const status = await box('#status');
  const before = await box('#test');
  assert.equal(status.height, 20);
  await launcher.click('test');
  await launcher.answerLast('test_connection', { resolve: true });
  assert.equal((await launcher.state()).status, 'Server reachable \u2713');
  assert.deepEqual(await box('#test'), before);

  const actions = await box('.actions');
  const testButton = await box('#test');
  const connectButton = await box('#connect');
  assert.equal(testButton.width, connectButton.width);
  assert.equal(connectButton.left - testButton.right, 12);
  const cancel = await box('#close-settings');
  assert.ok(cancel.top >= actions.bottom + 12);
  assert.ok(cancel.width < actions.width / 2, 'Cancel keeps its natural width');
  assert.ok(Math.abs(cancel.left + cancel.width / 2 - (actions.left + actions.width / 2)) <= 0.5);
  await launcher.close();
});

test('a card plays its entrance each time its section is shown', async () => {
  const launcher = await open({
    label: 'settings',
    rules: { test_connection: { resolve: false } },
  });
  const { page } = launcher;
  // Marks the card's current entrance animation as seen and runs it to its end.
  const settleEntrance = (id) =>
    page.evaluate((id) => {
      const animations = document.getElementById(id).getAnimations();
      for (const a of animations) {
        a.seen = true;
        a.finish();
      }
      return animations.map((a) => a.animationName);
    }, id);
  const freshEntrance = (id) =>
    page.evaluate((id) => {
      const a = document.getElementById(id).getAnimations();
      return (
        a.length === 1 &&
        a[0].animationName === 'pos-pop' &&
        !a[0].seen &&
        a[0].playState === 'running'
      );
    }, id);

  assert.deepEqual(await settleEntrance('setup'), ['pos-pop']);
  await launcher.click('connect');
  assert.ok(await freshEntrance('connecting'));
  await settleEntrance('connecting');
  await launcher.advance(750 + 20000);
  assert.equal((await launcher.state()).form, true);
  assert.ok(await freshEntrance('setup'), 'the form replays its entrance');
  await launcher.click('connect');
  assert.ok(await freshEntrance('connecting'), 'the splash replays its entrance');
  await launcher.close();
});

for (const reducedMotion of ['no-preference', 'reduce']) {
  test(`motion with reduced motion "${reducedMotion}"`, async () => {
    const launcher = await open({
      reducedMotion,
      config: { server_url: 'http://127.0.0.1:8000', kiosk: false },
    });
    const { page } = launcher;
    const read = () =>
      page.evaluate(() => {
        const q = (s) => document.querySelector(s);
        // Layout widths: the entrance animation scales the card's box while it runs.
        const bar = q('.progress > span').offsetWidth;
        const track = q('.progress').offsetWidth;
        const cardContent = q('#connecting').clientWidth - 56;
        return {
          running: document
            .getAnimations()
            .filter((a) => a.playState !== 'finished')
            .map((a) => a.animationName),
          barShare: Math.round((bar / track) * 100),
          trackShare: Math.round((track / cardContent) * 100),
          barTransform: getComputedStyle(q('.progress > span')).transform,
          dots: [...document.querySelectorAll('.dots i')].map((i) => getComputedStyle(i).opacity),
          tileTransform: getComputedStyle(q('.logo-tile--pulse')).transform,
          cardOpacity: getComputedStyle(q('#connecting')).opacity,
        };
      });
    if (reducedMotion === 'reduce') {
      // Even the late-starting dots come to rest within a moment.
      await until(async () => (await read()).running.length === 0, 'every animation to end');
      assert.deepEqual(await read(), {
        running: [],
        barShare: 100,
        trackShare: 78,
        barTransform: 'none',
        dots: ['0.6', '0.6', '0.6'],
        tileTransform: 'none',
        cardOpacity: '1',
      });
    } else {
      const state = await read();
      const endless = state.running.filter((name) => name !== 'pos-pop').sort();
      assert.deepEqual(endless, [
        'dot',
        'dot',
        'dot',
        'slide',
        'tile-glow',
        'tile-pulse',
        'tile-shade',
      ]);
      assert.equal(state.barShare, 38);
      assert.equal(state.trackShare, 78);
    }
    await launcher.close();
  });
}

// The glows as full-window gradients, the way they were first written: the reference for the
// sized layers, which must give the same picture.
const FULL_WINDOW_GLOWS = `body {
  background:
    radial-gradient(900px 480px at 50% -8%, var(--primary-soft), transparent 70%),
    radial-gradient(700px 420px at 100% 110%, var(--accent-soft), transparent 70%),
    var(--bg) !important;
}`;

for (const scheme of ['light', 'dark']) {
  test(`the glows drawn on their own boxes look as full-window ones (${scheme})`, async () => {
    const shoot = async (styles) => {
      const launcher = await open({ label: 'settings', colorScheme: scheme, styles });
      // The background alone: the card is the same either way.
      await launcher.page.evaluate(() => document.getElementById('setup').classList.add('hidden'));
      const png = await launcher.page.screenshot({ animations: 'disabled' });
      await launcher.close();
      return png.toString('base64');
    };
    const sized = await shoot();
    const full = await shoot((css) => css + FULL_WINDOW_GLOWS);
    const launcher = await open({ label: 'settings' });
    const diff = await launcher.page.evaluate(
      async ([a, b]) => {
        const pixels = async (b64) => {
          const image = new Image();
          image.src = `data:image/png;base64,${b64}`;
          await image.decode();
          const canvas = document.createElement('canvas');
          canvas.width = image.width;
          canvas.height = image.height;
          const context = canvas.getContext('2d');
          context.drawImage(image, 0, 0);
          return context.getImageData(0, 0, image.width, image.height).data;
        };
        const [pa, pb] = [await pixels(a), await pixels(b)];
        let worst = 0;
        let tinted = 0;
        for (let i = 0; i < pa.length; i += 1) {
          worst = Math.max(worst, Math.abs(pa[i] - pb[i]));
        }
        // The reference must show the glows at all, or the comparison proves nothing.
        for (let i = 0; i < pb.length; i += 4) {
          if (pb[i] !== pb[0] || pb[i + 1] !== pb[1] || pb[i + 2] !== pb[2]) tinted += 1;
        }
        return { sameSize: pa.length === pb.length, worst, tinted };
      },
      [sized, full],
    );
    await launcher.close();
    assert.equal(diff.sameSize, true);
    assert.ok(diff.tinted > 10000, `the glows cover ${diff.tinted} pixels`);
    assert.ok(diff.worst <= 1, `pixels differ by up to ${diff.worst}/255`);
  });
}

// What each running animation of the splash changes, by animation name.
function animatedProperties() {
  const found = {};
  for (const a of document.getAnimations()) {
    const props = new Set();
    for (const frame of a.effect.getKeyframes()) {
      for (const key of Object.keys(frame)) {
        if (!['offset', 'computedOffset', 'easing', 'composite'].includes(key)) props.add(key);
      }
    }
    found[a.animationName] = [...props].sort();
  }
  return found;
}

test('the splash animates only what the compositor can move without repainting', async () => {
  const launcher = await open({ config: { server_url: 'http://127.0.0.1:8000', kiosk: false } });
  const found = await launcher.page.evaluate(animatedProperties);
  for (const [name, props] of Object.entries(found)) {
    assert.ok(
      props.every((p) => p === 'transform' || p === 'opacity'),
      `${name} animates ${props.join(', ')}`,
    );
  }
  assert.deepEqual(found['tile-pulse'], ['transform']);
  assert.deepEqual(found['tile-shade'], ['opacity']);
  assert.deepEqual(found['tile-glow'], ['opacity']);
  await launcher.close();
});

// On a software renderer the shell marks the page; the endless animations of the splash are
// then held and moved on together in steps of 150 ms, the pulse in steps of 300 ms, along
// their own keyframes, and between two steps nothing changes.
for (const software of [false, true]) {
  test(`the splash's endless animations ${software ? 'move in steps' : 'run'} ${
    software ? 'when marked as rendered in software' : 'unmarked'
  }`, async () => {
    const launcher = await open({
      software,
      config: { server_url: 'http://127.0.0.1:8000', kiosk: false },
    });
    const { page } = launcher;
    await until(() => page.evaluate(() => document.getAnimations().length >= 7), 'the splash');
    const read = () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .filter((a) => a.effect.getTiming().iterations === Infinity)
          .map((a) => ({ name: a.animationName, state: a.playState, time: a.currentTime }))
          .sort((a, b) => a.name.localeCompare(b.name)),
      );
    const names = (await read()).map((a) => a.name);
    assert.deepEqual(names, ['dot', 'dot', 'dot', 'slide', 'tile-glow', 'tile-pulse', 'tile-shade']);
    if (!software) {
      assert.ok((await read()).every((a) => a.state === 'running'));
      await launcher.close();
      return;
    }
    const start = await read();
    assert.ok(start.every((a) => a.state === 'paused'), JSON.stringify(start));
    const base = start.find((a) => a.name === 'slide').time;
    assert.ok(start.every((a) => a.time === base), 'all start together');
    for (const [advance, steps] of [
      [150, 1],
      [100, 1], // not yet the next step
      [50, 2],
      [1000, 8],
      [1234, 16],
    ]) {
      await launcher.advance(advance);
      const now = await read();
      for (const a of now) {
        const pulse = a.name.startsWith('tile-');
        const expected = base + (pulse ? Math.floor(steps / 2) * 2 : steps) * 150;
        assert.equal(a.state, 'paused', `${a.name} after ${steps} steps`);
        assert.equal(a.time, expected, `${a.name} after ${steps} steps`);
      }
    }
    // The dots keep their own delays: held, they still rise one after another.
    const dots = await page.evaluate(() =>
      [...document.querySelectorAll('.dots i')].map((i) => ({
        delay: i.getAnimations()[0].effect.getTiming().delay,
        opacity: getComputedStyle(i).opacity,
      })),
    );
    assert.deepEqual(
      dots.map((d) => d.delay),
      [0, 180, 360],
    );
    assert.equal(new Set(dots.map((d) => d.opacity)).size, 3, JSON.stringify(dots));
    await launcher.close();
  });
}

test('with reduced motion nothing is held on a software renderer', async () => {
  const launcher = await open({
    software: true,
    reducedMotion: 'reduce',
    config: { server_url: 'http://127.0.0.1:8000', kiosk: false },
  });
  const { page } = launcher;
  await until(
    () =>
      page.evaluate(
        () =>
          !document.getElementById('connecting').classList.contains('hidden') &&
          document.getAnimations().every((a) => a.playState === 'finished'),
      ),
    'every animation to end',
  );
  await launcher.advance(1000);
  assert.ok(
    await page.evaluate(() => document.getAnimations().every((a) => a.playState === 'finished')),
  );
  await launcher.close();
});
