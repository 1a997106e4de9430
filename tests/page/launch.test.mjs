// Start-up of the launcher page: which form it shows, and the automatic connection of the
// main window with its splash, waiting text and 90-second budget.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useLauncherEnvironment } from './harness.mjs';

const SAVED = { server_url: 'http://127.0.0.1:8000', kiosk: true };
const LAUNCH_FAILURE =
  'Could not reach the POS Server after waiting. Make sure it is running, then try again.';
const FIRST_RUN_FORM = {
  splash: false,
  form: true,
  url: 'http://localhost:8000',
  kiosk: false,
  subtitle: 'Connect to your POS Server',
  status: '',
  statusClass: 'status',
  cancel: false,
  testDisabled: false,
  connectDisabled: false,
  focus: 'server-url',
};

const { open } = useLauncherEnvironment();

// Collects the state without the splash text, which the form cases do not care about.
async function formState(launcher) {
  const { message, ...rest } = await launcher.state();
  return rest;
}

test('nothing but the background shows until the configuration arrives', async () => {
  const launcher = await open({ rules: { get_config: null } });
  const { page } = launcher;
  const visible = await page.evaluate(
    () => [...document.querySelectorAll('.card')].filter((card) => card.checkVisibility()).length,
  );
  assert.equal(visible, 0);
  assert.deepEqual(
    (await launcher.calls()).map(({ command, args, argCount }) => ({ command, args, argCount })),
    [{ command: 'get_config', args: {}, argCount: 1 }],
  );
  await launcher.answerLast('get_config', { resolve: { server_url: '', kiosk: false } });
  assert.deepEqual(await formState(launcher), FIRST_RUN_FORM);
  await launcher.close();
});

const formCases = [
  { name: 'main window without a saved address', options: {}, expected: FIRST_RUN_FORM },
  {
    name: 'main window whose get_config fails',
    options: { rules: { get_config: { reject: 'cannot resolve config dir: unknown path' } } },
    expected: FIRST_RUN_FORM,
  },
  {
    name: 'page opened outside the shell (no bridge)',
    options: { bridge: false },
    expected: FIRST_RUN_FORM,
  },
  {
    name: 'settings window with a saved address',
    options: { label: 'settings', config: SAVED },
    expected: {
      ...FIRST_RUN_FORM,
      url: SAVED.server_url,
      kiosk: true,
      subtitle: 'POS Server connection',
      cancel: true,
    },
  },
  {
    name: 'settings window whose get_config fails',
    options: { label: 'settings', rules: { get_config: { reject: 'boom' } } },
    expected: { ...FIRST_RUN_FORM, subtitle: 'POS Server connection', cancel: true },
  },
];

for (const { name, options, expected } of formCases) {
  test(`form at start-up: ${name}`, async () => {
    const launcher = await open(options);
    assert.deepEqual(await formState(launcher), expected);
    // The form is final: no probe follows, however long the page stays open.
    await launcher.advance(200000);
    assert.deepEqual(await formState(launcher), expected);
    if (options.bridge !== false) {
      assert.deepEqual(
        (await launcher.calls()).map((c) => c.command),
        ['get_config'],
      );
    }
    await launcher.close();
  });
}

const splashLabels = ['main', 'Settings', 'kiosk-terminal', ''];

for (const label of splashLabels) {
  test(`a window labelled "${label}" connects at once to a saved server that answers`, async () => {
    // Sent exactly as saved: the shell, not the page, trims and normalises.
    const config = { server_url: ' 127.0.0.1:8000 ', kiosk: true };
    const launcher = await open({ label, config, rules: { test_connection: { resolve: true } } });
    let state = await launcher.state();
    assert.equal(state.splash, true);
    assert.equal(state.form, false);
    assert.equal(state.message, 'Connecting to  127.0.0.1:8000 ');

    await launcher.advance(749);
    assert.deepEqual(await launcher.calls('test_connection'), []);
    await launcher.advance(1);
    const calls = await launcher.calls();
    assert.deepEqual(
      calls.map(({ command, args, at }) => ({ command, args, at })),
      [
        { command: 'get_config', args: {}, at: 0 },
        { command: 'test_connection', args: { url: ' 127.0.0.1:8000 ' }, at: 750 },
        { command: 'connect', args: { url: ' 127.0.0.1:8000 ', kiosk: true }, at: 750 },
      ],
    );
    assert.deepEqual(Object.keys(calls[2].args), ['url', 'kiosk']);

    // Connect requested: the splash stays as it is, also once the shell says yes.
    await launcher.answerLast('connect', { resolve: null });
    await launcher.advance(100000);
    state = await launcher.state();
    assert.equal(state.splash, true);
    assert.equal(state.message, 'Connecting to  127.0.0.1:8000 ');
    assert.equal((await launcher.calls()).length, 3);
    await launcher.close();
  });
}

test('a server that comes up later: waiting text, a probe every 2 s, then connect', async () => {
  const launcher = await open({
    config: SAVED,
    rules: { test_connection: { reject: 'Could not resolve pos: Name or service not known' } },
  });
  await launcher.advance(750);
  // A failing probe counts as "not yet", and switches the text once.
  assert.equal((await launcher.state()).message, 'Waiting for the POS Server to start');
  await launcher.setRule('test_connection', { resolve: false });
  await launcher.advance(9250); // t = 10000
  await launcher.setRule('test_connection', { resolve: true });
  await launcher.advance(750);
  const calls = await launcher.calls();
  assert.deepEqual(
    calls.filter((c) => c.command === 'test_connection').map((c) => c.at),
    [750, 2750, 4750, 6750, 8750, 10750],
  );
  assert.deepEqual(calls.at(-1), {
    command: 'connect',
    args: { url: SAVED.server_url, kiosk: true },
    argCount: 1,
    at: 10750,
    settled: false,
    index: 7,
  });
  const state = await launcher.state();
  assert.equal(state.splash, true);
  assert.equal(state.message, 'Waiting for the POS Server to start');
  await launcher.close();
});

test('a server that never answers: the form returns after the 90 s budget', async () => {
  const launcher = await open({ config: SAVED, rules: { test_connection: { resolve: false } } });
  await launcher.advance(90749);
  assert.equal((await launcher.state()).splash, true);
  assert.equal((await launcher.calls('test_connection')).length, 45);

  // The budget is checked after each failed probe; the one at 90750 is the last.
  await launcher.advance(1);
  const probes = await launcher.calls('test_connection');
  assert.equal(probes.length, 46);
  assert.equal(probes.at(-1).at, 90750);
  assert.deepEqual(await formState(launcher), {
    ...FIRST_RUN_FORM,
    url: SAVED.server_url,
    kiosk: true,
    status: LAUNCH_FAILURE,
    statusClass: 'status error',
  });
  // Behind the form the saved server is still probed every 2 s; nothing else is called.
  await launcher.advance(10000);
  const later = (await launcher.calls()).slice(47);
  assert.deepEqual(
    later.map((c) => [c.command, c.at]),
    [92750, 94750, 96750, 98750, 100750].map((at) => ['test_connection', at]),
  );
  await launcher.close();
});

test('probes never overlap and the pause runs from the end of each probe', async () => {
  const launcher = await open({ config: SAVED });
  await launcher.advance(750);
  assert.equal((await launcher.calls('test_connection')).length, 1);
  await launcher.advance(3000); // a slow probe
  assert.equal((await launcher.calls('test_connection')).length, 1);
  await launcher.answerLast('test_connection', { resolve: false });
  await launcher.advance(1999);
  assert.equal((await launcher.calls('test_connection')).length, 1);
  await launcher.advance(1);
  let probes = await launcher.calls('test_connection');
  assert.deepEqual(
    probes.map((c) => c.at),
    [750, 5750],
  );

  // A probe that outlasts the whole budget ends the wait as soon as it fails.
  await launcher.advance(200000);
  probes = await launcher.calls('test_connection');
  assert.equal(probes.length, 2);
  assert.equal((await launcher.state()).splash, true);
  await launcher.answerLast('test_connection', { resolve: false });
  const state = await launcher.state();
  assert.equal(state.form, true);
  assert.equal(state.status, LAUNCH_FAILURE);
  await launcher.close();
});

test('a first probe that outlasts the budget never switches to the waiting text', async () => {
  const launcher = await open({ config: SAVED });
  await launcher.advance(750 + 95000);
  await launcher.answerLast('test_connection', { resolve: false });
  const state = await launcher.state();
  assert.equal(state.form, true);
  assert.equal(state.status, LAUNCH_FAILURE);
  assert.equal(state.message, `Connecting to ${SAVED.server_url}`);
  assert.equal((await launcher.calls('test_connection')).length, 1);
  await launcher.close();
});

const connectFailures = [
  'cannot create config dir: Permission denied',
  'Invalid address',
  'Navigation failed: net::ERR_CONNECTION_REFUSED — «retry»',
];

for (const text of connectFailures) {
  test(`a failed connect at launch shows "${text}" as received`, async () => {
    const launcher = await open({
      config: SAVED,
      rules: { test_connection: { resolve: true }, connect: { reject: text } },
    });
    await launcher.advance(750);
    assert.deepEqual(await formState(launcher), {
      ...FIRST_RUN_FORM,
      url: SAVED.server_url,
      kiosk: true,
      status: text,
      statusClass: 'status error',
    });
    await launcher.close();
  });
}
