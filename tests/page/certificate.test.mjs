// The certificate page in a real Chromium: what the shell puts in its fragment comes from the
// server (its address, its certificate) and must show as text, never as markup.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { SRC_DIR, launchBrowser } from './harness.mjs';

const FILES = {
  '/certificate.html': 'text/html; charset=utf-8',
  '/certificate.css': 'text/css; charset=utf-8',
  '/certificate.js': 'text/javascript; charset=utf-8',
  '/styles.css': 'text/css; charset=utf-8',
};
const FINGERPRINT =
  '9F:86:D0:81:88:4C:7D:65:9A:2F:EA:A0:C5:5A:D0:15:A3:BF:4F:1B:2B:0B:82:2C:D1:5D:6C:15:B0:F0:0A:08';

let server;
let origin;
let browser;

before(async () => {
  server = http.createServer(async (req, res) => {
    const pathname = new URL(req.url, 'http://127.0.0.1').pathname;
    if (!FILES[pathname]) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': FILES[pathname], 'cache-control': 'no-store' });
    res.end(await readFile(path.join(SRC_DIR, pathname)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server.close(resolve));
});

async function open(fragment, viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${origin}/certificate.html#${new URLSearchParams(fragment)}`);
  return { page, errors };
}

const shown = (page) =>
  page.evaluate(() => {
    const visible = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    return {
      address: document.getElementById('address').textContent,
      problem: document.getElementById('problem').textContent,
      fingerprint: document.getElementById('fingerprint').textContent,
      howToTrust: visible('how-to-trust'),
      notPosServer: visible('not-pos-server'),
      elements: document.querySelectorAll('main *').length,
      controls: document.querySelectorAll('button, input, a[href], form').length,
      injected: window.injected === true,
    };
  });

test('shows the POS Server problem and how to trust it', async () => {
  const { page, errors } = await open({
    address: 'https://192.168.1.50:8443/',
    problem: "The POS Server's certificate is not signed by an authority this terminal trusts.",
    fingerprint: FINGERPRINT,
    pos: '1',
  });
  const state = await shown(page);
  assert.equal(state.address, 'https://192.168.1.50:8443/');
  assert.equal(
    state.problem,
    "The POS Server's certificate is not signed by an authority this terminal trusts.",
  );
  assert.equal(state.fingerprint, FINGERPRINT);
  assert.equal(state.howToTrust, true);
  assert.equal(state.notPosServer, false);
  // Nothing to click through.
  assert.equal(state.controls, 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('markup in any value stays text', async () => {
  const { page: plain } = await open({ fingerprint: FINGERPRINT, pos: '1' });
  const baseline = (await shown(plain)).elements;
  await plain.close();

  const markup = '<img src=x onerror="window.injected=true"><b>bold</b>';
  const { page, errors } = await open({
    address: markup,
    problem: markup,
    fingerprint: markup,
    pos: '<script>',
  });
  await page.waitForTimeout(0);
  const state = await shown(page);
  assert.equal(state.address, markup);
  assert.equal(state.problem, markup);
  assert.equal(state.fingerprint, markup);
  assert.equal(state.injected, false);
  // The fingerprint's four pieces are missing, nothing was added.
  assert.equal(state.elements, baseline - 4);
  // Anything but pos=1 is another address than the POS Server.
  assert.equal(state.howToTrust, false);
  assert.equal(state.notPosServer, true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('no details, and overlong details', async () => {
  const { page } = await open({});
  assert.deepEqual(
    (({ address, problem, fingerprint }) => ({ address, problem, fingerprint }))(await shown(page)),
    { address: 'unknown', problem: 'The certificate is not valid.', fingerprint: 'not available' },
  );
  await page.close();

  const { page: long } = await open({ address: `https://x/${'a'.repeat(100000)}`, pos: '1' });
  assert.equal((await shown(long)).address.length, 2000);
  await long.close();
});

test('a narrow window wraps the fingerprint between pieces, never inside a byte', async () => {
  const { page } = await open({ fingerprint: FINGERPRINT, pos: '1' }, { width: 420, height: 800 });
  const lines = await page.evaluate(() =>
    [...document.querySelectorAll('#fingerprint .fingerprint-piece')].map(
      (piece) => piece.getClientRects().length,
    ),
  );
  assert.deepEqual(lines, [1, 1, 1, 1]);
  const overflow = await page.evaluate(() => {
    const code = document.getElementById('fingerprint');
    return code.scrollWidth - code.clientWidth;
  });
  assert.ok(overflow <= 0, `fingerprint overflows by ${overflow}px`);
  await page.close();
});
