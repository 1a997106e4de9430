// The setup form: Test, Connect (button and Enter), Cancel, and the 20-second wait.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useLauncherEnvironment } from './harness.mjs';

const SAVED = { server_url: 'http://127.0.0.1:8000', kiosk: false };
const ENTERED = '\u00a0 http://127.0.0.1:9000/pos \t\ufeff\u2028';
const TRIMMED = 'http://127.0.0.1:9000/pos';
const MANUAL_FAILURE = 'Could not reach the POS Server. Make sure it is running, then try again.';

const { open } = useLauncherEnvironment();

const openSettings = (options = {}) => open({ label: 'settings', config: SAVED, ...options });

const commands = async (launcher) => (await launcher.calls()).map((c) => c.command);

test('Test reports each kind of answer and is busy only while it waits', async () => {
  const launcher = await openSettings();
  const cases = [
    { outcome: { resolve: true }, status: 'Server reachable \u2713', statusClass: 'status ok' },
    {
      outcome: { resolve: false },
      status: 'No response from that address.',
      statusClass: 'status error',
    },
    {
      outcome: { resolve: null },
      status: 'No response from that address.',
      statusClass: 'status error',
    },
    {
      outcome: { reject: 'Address has no port' },
      status: 'Address has no port',
      statusClass: 'status error',
    },
    {
      outcome: { reject: 'Could not resolve pos.invalid: Name or service not known' },
      status: 'Could not resolve pos.invalid: Name or service not known',
      statusClass: 'status error',
    },
  ];
  await launcher.page.fill('#server-url', ENTERED);
  await launcher.page.check('#kiosk');
  for (const { outcome, status, statusClass } of cases) {
    await launcher.click('test');
    let state = await launcher.state();
    assert.equal(state.status, 'Testing connection\u2026');
    assert.equal(state.statusClass, 'status');
    assert.equal(state.testDisabled, true);
    assert.equal(state.connectDisabled, true);
    // Only the two buttons are locked.
    assert.deepEqual(
      await launcher.page.evaluate(() =>
        ['server-url', 'kiosk', 'close-settings'].map((id) => document.getElementById(id).disabled),
      ),
      [false, false, false],
    );
    // However long the shell takes, the form stays and nothing else is called.
    await launcher.advance(60000);
    await launcher.answerLast('test_connection', outcome);
    state = await launcher.state();
    assert.equal(state.status, status, JSON.stringify(outcome));
    assert.equal(state.statusClass, statusClass);
    assert.equal(state.testDisabled, false);
    assert.equal(state.connectDisabled, false);
    assert.equal(state.form, true);
    assert.equal(state.splash, false);
  }
  const calls = await launcher.calls('test_connection');
  assert.equal(calls.length, cases.length);
  // The kiosk box plays no part in a test.
  for (const call of calls) assert.deepEqual(call.args, { url: TRIMMED });
  assert.deepEqual(await commands(launcher), ['get_config', ...cases.map(() => 'test_connection')]);
  await launcher.close();
});

test('a blank address is refused by Test, Connect and Enter without a call', async () => {
  const launcher = await openSettings();
  const { page } = launcher;
  for (const blank of ['', '   ', '\u00a0\t\u000b\u000c\ufeff\u3000\u2028\u2029\r\n']) {
    for (const press of [
      () => launcher.click('test'),
      () => launcher.click('connect'),
      () => page.press('#server-url', 'Enter'),
    ]) {
      await page.evaluate(() => {
        document.getElementById('status').textContent = '';
      });
      await page.fill('#server-url', blank);
      await press();
      await launcher.advance(30000);
      const state = await launcher.state();
      assert.equal(state.status, 'Enter a server address first.');
      assert.equal(state.statusClass, 'status error');
      assert.equal(state.form, true);
      assert.equal(state.testDisabled, false);
      assert.equal(state.connectDisabled, false);
    }
  }
  assert.deepEqual(await commands(launcher), ['get_config']);
  await launcher.close();
});

for (const via of ['button', 'Enter']) {
  test(`Connect (${via}) waits for the server, then connects with the trimmed address`, async () => {
    const launcher = await openSettings({ rules: { test_connection: { resolve: true } } });
    const { page } = launcher;
    await page.fill('#server-url', ENTERED);
    await page.check('#kiosk');
    const t0 = (await launcher.calls())[0].at;
    await launcher.advance(5000);
    if (via === 'button') await launcher.click('connect');
    else await page.press('#server-url', 'Enter');

    let state = await launcher.state();
    assert.equal(state.splash, true);
    assert.equal(state.form, false);
    assert.equal(state.message, `Connecting to ${TRIMMED}`);
    assert.equal(state.testDisabled, true);
    assert.equal(state.connectDisabled, true);

    await launcher.advance(749);
    assert.deepEqual(await commands(launcher), ['get_config']);
    await launcher.advance(1);
    const calls = (await launcher.calls()).map(({ command, args, at }) => ({
      command,
      args,
      at: at - t0,
    }));
    assert.deepEqual(calls, [
      { command: 'get_config', args: {}, at: 0 },
      { command: 'test_connection', args: { url: TRIMMED }, at: 5750 },
      { command: 'connect', args: { url: TRIMMED, kiosk: true }, at: 5750 },
    ]);
    assert.deepEqual(Object.keys(calls[2].args), ['url', 'kiosk']);

    // On success the shell takes over; the page changes nothing.
    await launcher.answerLast('connect', { resolve: null });
    state = await launcher.state();
    assert.equal(state.splash, true);
    assert.equal(state.message, `Connecting to ${TRIMMED}`);
    await launcher.close();
  });
}

test('Connect gives up after 20 s; a retry shows "Connecting to" again', async () => {
  const launcher = await openSettings({ rules: { test_connection: { resolve: false } } });
  const { page } = launcher;
  await page.fill('#server-url', ENTERED);
  await page.check('#kiosk');
  await launcher.click('connect');
  await launcher.advance(750);
  assert.equal((await launcher.state()).message, 'Waiting for the POS Server to start');
  await launcher.advance(19999);
  assert.equal((await launcher.state()).splash, true);
  assert.equal((await launcher.calls('test_connection')).length, 10);

  await launcher.advance(1);
  const probes = await launcher.calls('test_connection');
  assert.equal(probes.length, 11);
  assert.equal(probes.at(-1).at - probes[0].at, 20000);
  const { message, ...state } = await launcher.state();
  assert.deepEqual(state, {
    splash: false,
    form: true,
    url: TRIMMED,
    kiosk: true,
    subtitle: 'POS Server connection',
    status: MANUAL_FAILURE,
    statusClass: 'status error',
    cancel: true,
    testDisabled: false,
    connectDisabled: false,
    focus: 'server-url',
  });

  await launcher.click('connect');
  const retry = await launcher.state();
  assert.equal(retry.splash, true);
  assert.equal(retry.message, `Connecting to ${TRIMMED}`);
  await launcher.close();
});

test('a first probe longer than 20 s ends the wait without the waiting text', async () => {
  const launcher = await openSettings();
  await launcher.click('connect');
  await launcher.advance(750 + 25000);
  assert.equal((await launcher.calls('test_connection')).length, 1);
  await launcher.answerLast('test_connection', { resolve: false });
  const state = await launcher.state();
  assert.equal(state.form, true);
  assert.equal(state.status, MANUAL_FAILURE);
  assert.equal(state.message, `Connecting to ${SAVED.server_url}`);
  await launcher.close();
});

for (const label of ['settings', 'main']) {
  test(`a refused connect (${label} window) shows the text and the entered values`, async () => {
    const text = 'cannot resolve config dir: unknown path';
    const launcher = await open({
      label,
      config: { server_url: '', kiosk: false },
      rules: { test_connection: { resolve: true }, connect: { reject: text } },
    });
    await launcher.page.fill('#server-url', ENTERED);
    await launcher.page.check('#kiosk');
    await launcher.click('connect');
    await launcher.advance(750);
    const { message, ...state } = await launcher.state();
    assert.deepEqual(state, {
      splash: false,
      form: true,
      url: TRIMMED,
      kiosk: true,
      subtitle: label === 'settings' ? 'POS Server connection' : 'Connect to your POS Server',
      status: text,
      statusClass: 'status error',
      cancel: label === 'settings',
      testDisabled: false,
      connectDisabled: false,
      focus: 'server-url',
    });
    await launcher.close();
  });
}

test('Enter connects even while a test is running; answers land in arrival order', async () => {
  const launcher = await openSettings();
  const { page } = launcher;
  await launcher.click('test');
  assert.equal((await launcher.state()).testDisabled, true);
  await page.press('#server-url', 'Enter');
  let state = await launcher.state();
  assert.equal(state.splash, true);
  assert.equal(state.message, `Connecting to ${SAVED.server_url}`);

  await launcher.advance(750);
  const [testCall, probe] = await launcher.calls('test_connection');
  assert.equal(probe.at - testCall.at, 750);

  // The test's late answer updates the hidden form and frees the buttons...
  await launcher.answer(testCall.index, { resolve: false });
  state = await launcher.state();
  assert.equal(state.splash, true);
  assert.equal(state.status, 'No response from that address.');
  assert.equal(state.testDisabled, false);
  // ...and the connection attempt goes on regardless.
  await launcher.answer(probe.index, { resolve: true });
  assert.deepEqual((await launcher.calls()).at(-1).args, { url: SAVED.server_url, kiosk: false });
  assert.deepEqual(await commands(launcher), [
    'get_config',
    'test_connection',
    'test_connection',
    'connect',
  ]);
  await launcher.close();
});

test('while connecting, the hidden form takes no keys', async () => {
  const launcher = await openSettings();
  const { page } = launcher;
  await page.press('#server-url', 'Enter');
  assert.equal((await launcher.state()).focus, '');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await launcher.advance(750);
  assert.deepEqual(await commands(launcher), ['get_config', 'test_connection']);
  await launcher.close();
});

test('Cancel asks the shell to close the window; a refusal shows nothing', async () => {
  const launcher = await openSettings();
  await launcher.click('close-settings');
  const calls = await launcher.calls();
  assert.deepEqual(
    calls.map(({ command, argCount }) => ({ command, argCount })),
    [
      { command: 'get_config', argCount: 1 },
      { command: 'close', argCount: 0 },
    ],
  );
  await launcher.answerLast('close', { reject: 'window.close not allowed' });
  const state = await launcher.state();
  assert.equal(state.form, true);
  assert.equal(state.status, '');
  assert.equal(state.statusClass, 'status');
  await launcher.close();
});

test('outside the shell a test fails visibly', async () => {
  const launcher = await open({ bridge: false });
  await launcher.click('test');
  const state = await launcher.state();
  assert.equal(state.statusClass, 'status error');
  assert.notEqual(state.status, '');
  assert.equal(state.testDisabled, false);
  await launcher.close();
});
