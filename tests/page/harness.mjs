// Shared fixtures for the launcher page tests: a loopback server for src/, Debian's Chromium
// driven by playwright-core, a scripted page bridge and a fake clock.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (err) {
  throw new Error('playwright-core is not installed: run `npm ci` in tests/page first', {
    cause: err,
  });
}

export const SRC_DIR = fileURLToPath(new URL('../../src/', import.meta.url));
export const PAGE_FILES = ['/index.html', '/styles.css', '/app.js'];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

// Serves the launcher's three files and records every request that reaches it.
export async function startServer() {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const pathname = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push(pathname);
    // Chromium asks for a favicon by itself, not on the page's behalf; answer it quietly so
    // that a page error would stand out.
    if (pathname === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    if (!PAGE_FILES.includes(pathname)) {
      res.writeHead(404).end();
      return;
    }
    const body = await readFile(path.join(SRC_DIR, pathname));
    res.writeHead(200, {
      'content-type': CONTENT_TYPES[path.extname(pathname)],
      'cache-control': 'no-store',
    });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Runs in the page before app.js. Every call is recorded; a call is answered at once when
// its command has a rule ({resolve: value} or {reject: text}), otherwise (no rule, or null)
// it stays pending until the test answers it. Like the shell's bridge, failures reject with
// the bare text.
function fakeBridge({ present, label, rules }) {
  if (!present) return;
  const calls = [];
  const control = {
    rules: { ...rules },
    calls,
    answer(index, outcome) {
      const call = calls[index];
      if (!call) throw new Error(`no bridge call #${index}`);
      if (call.settled) throw new Error(`bridge call #${index} (${call.command}) already answered`);
      call.settled = true;
      if ('reject' in outcome) call.reject(outcome.reject);
      else call.resolve(outcome.resolve);
    },
  };
  const record = (command, args) =>
    new Promise((resolve, reject) => {
      const call = {
        command,
        argCount: args.length,
        args: args[0] === undefined ? undefined : JSON.parse(JSON.stringify(args[0])),
        at: performance.now(),
        settled: false,
        resolve,
        reject,
      };
      calls.push(call);
      const rule = control.rules[command];
      if (rule) control.answer(calls.length - 1, rule);
    });
  Object.defineProperty(window, '__bridge', { value: control });
  window.varnelo = {
    invoke: (command, ...args) => record(command, args),
    window: { label, close: (...args) => record('close', args) },
  };
}

function snapshot() {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id).checkVisibility();
  return {
    splash: shown('connecting'),
    form: shown('setup'),
    message: $('connecting-msg').textContent,
    url: $('server-url').value,
    kiosk: $('kiosk').checked,
    subtitle: $('setup-sub').textContent,
    status: $('status').textContent,
    statusClass: $('status').className,
    cancel: shown('close-settings'),
    testDisabled: $('test').disabled,
    connectDisabled: $('connect').disabled,
    focus: document.activeElement ? document.activeElement.id : null,
  };
}

export class Launcher {
  constructor(context, page, origin) {
    this.context = context;
    this.page = page;
    this.origin = origin;
    this.errors = [];
    this.requests = [];
    page.on('console', (msg) => {
      if (msg.type() === 'error') this.errors.push(msg.text());
    });
    page.on('pageerror', (err) => this.errors.push(String(err)));
    page.on('request', (req) => this.requests.push(req.url()));
  }

  state() {
    return this.page.evaluate(snapshot);
  }

  // Calls as {command, args, argCount, at, settled}; `at` is page time since start-up.
  async calls(command) {
    const all = await this.page.evaluate(() =>
      window.__bridge.calls.map(({ command, args, argCount, at, settled }) => ({
        command,
        args,
        argCount,
        at,
        settled,
      })),
    );
    const start = all.length ? all[0].at : 0;
    const rel = all.map((c, index) => ({ ...c, index, at: c.at - start }));
    return command ? rel.filter((c) => c.command === command) : rel;
  }

  async answer(index, outcome) {
    await this.page.evaluate(
      ([i, o]) => {
        window.__bridge.answer(i, o);
        // A round trip through a channel the fake clock does not control: every promise
        // continuation queued by the answer has run when it completes.
        return new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        });
      },
      [index, outcome],
    );
  }

  // Answers the last call of `command`, which must still be pending.
  async answerLast(command, outcome) {
    const calls = await this.calls(command);
    assert.ok(calls.length, `no ${command} call to answer`);
    await this.answer(calls.at(-1).index, outcome);
  }

  setRule(command, outcome) {
    return this.page.evaluate(
      ([c, o]) => {
        if (o) window.__bridge.rules[c] = o;
        else delete window.__bridge.rules[c];
      },
      [command, outcome],
    );
  }

  advance(ms) {
    return this.page.clock.runFor(ms);
  }

  async click(id) {
    await this.page.click(`#${id}`);
  }

  async close() {
    await this.context.close();
    assert.deepEqual(this.errors, [], 'the page logged errors');
    const foreign = this.requests.filter((url) => {
      const u = new URL(url);
      return u.origin !== this.origin || !PAGE_FILES.includes(u.pathname);
    });
    assert.deepEqual(foreign, [], 'the page requested something besides its own files');
  }
}

// The script the shell gives its built-in pages on a software renderer.
const SOFTWARE_RENDERING_SCRIPT = fileURLToPath(
  new URL('../../shell/src/app/window/software_rendering.js', import.meta.url),
);

// Opens the launcher as a given window. Time stands still until the test advances it.
export async function openLauncher(
  browser,
  origin,
  {
    label = 'main',
    config = { server_url: '', kiosk: false },
    rules = {},
    bridge = true,
    colorScheme = 'light',
    reducedMotion = 'no-preference',
    styles,
    hash = '',
    software = false,
  } = {},
) {
  const context = await browser.newContext({
    colorScheme,
    reducedMotion,
    viewport: { width: 1280, height: 800 },
  });
  const page = await context.newPage();
  const launcher = new Launcher(context, page, origin);
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  // A get_config rule of null holds the call, so the test sees the page before it is answered.
  const initialRules = { get_config: { resolve: config }, ...rules };
  await page.addInitScript(fakeBridge, { present: bridge, label, rules: initialRules });
  if (software) await page.addInitScript({ path: SOFTWARE_RENDERING_SCRIPT });
  if (styles) {
    await page.route(`${origin}/styles.css`, async (route) => {
      const response = await route.fetch();
      route.fulfill({ response, body: styles(await response.text()) });
    });
  }
  await page.goto(`${origin}/index.html${hash}`);
  return launcher;
}

// One server and one browser for the whole test file, started before its first test and
// closed after its last. `server` and `open` read them at call time: they only exist once the
// `before` hook has run.
export function useLauncherEnvironment() {
  let browser;
  let server;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get server() {
      return server;
    },
    open: (options) => openLauncher(browser, server.origin, options),
  };
}

// Polls `fn` in real time until it returns something truthy.
export async function until(fn, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
