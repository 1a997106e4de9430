// The launcher page's part in bringing a till back by itself: the waiting splash the shell
// shows while the POS Server is away, and the background wait behind the form once the launch
// wait has given up.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useLauncherEnvironment } from './harness.mjs';

const SAVED = { server_url: 'http://127.0.0.1:8000', kiosk: true };
const LAUNCH_FAILURE =
  'Could not reach the POS Server after waiting. Make sure it is running, then try again.';
// The launch wait's last probe is at 90750; the form is up from then on.
const FORM_AT = 90750;

const { open } = useLauncherEnvironment();

function waitingHash(address) {
  return '#wait=' + encodeURIComponent(address);
}

async function waitingLine(launcher) {
  return launcher.page.evaluate(() => {
    const line = document.getElementById('waiting-address');
    return line && line.checkVisibility() ? line.textContent : null;
  });
}

// Opens the main window with a saved server that does not answer, up to the form.
async function openAtForm(rules = {}) {
  const launcher = await open({
    config: SAVED,
    rules: { test_connection: { resolve: false }, ...rules },
  });
  await launcher.advance(FORM_AT);
  const state = await launcher.state();
  assert.equal(state.form, true);
  assert.equal(state.status, LAUNCH_FAILURE);
  return launcher;
}

const addresses = ['http://127.0.0.1:8000', 'http://pos.local:8000/till?lane=2&x=a+b', '<b>pos</b> & co'];

for (const address of addresses) {
  test(`the shell's waiting state shows the splash for ${address} and calls nothing`, async () => {
    const launcher = await open({ config: SAVED, hash: waitingHash(address) });
    let state = await launcher.state();
    assert.equal(state.splash, true);
    assert.equal(state.form, false);
    assert.equal(state.message, 'Waiting for the POS Server to start');
    // Put in as text, never as markup.
    assert.equal(await waitingLine(launcher), address);
    assert.equal(await launcher.page.locator('#connecting b').count(), 0);
    // The shell probes; the page waits however long it takes.
    await launcher.advance(300000);
    state = await launcher.state();
    assert.equal(state.splash, true);
    assert.deepEqual(await launcher.calls(), []);
    await launcher.close();
  });
}

test('the waiting state is the main window only: the settings window shows its form', async () => {
  const launcher = await open({ label: 'settings', config: SAVED, hash: waitingHash('x') });
  const state = await launcher.state();
  assert.equal(state.form, true);
  assert.equal(state.splash, false);
  assert.equal(await waitingLine(launcher), null);
  await launcher.close();
});

test('an ordinary start has no address line under the splash', async () => {
  const launcher = await open({ config: SAVED, rules: { test_connection: { resolve: false } } });
  await launcher.advance(5000);
  assert.equal((await launcher.state()).message, 'Waiting for the POS Server to start');
  assert.equal(await waitingLine(launcher), null);
  await launcher.close();
});

test('behind the form, the saved server answering connects with the saved values', async () => {
  const launcher = await openAtForm();
  await launcher.advance(6000);
  await launcher.setRule('test_connection', { resolve: true });
  await launcher.advance(2000);
  const calls = await launcher.calls();
  const probes = calls.filter((c) => c.command === 'test_connection' && c.at > FORM_AT);
  assert.deepEqual(
    probes.map((c) => [c.at, c.args]),
    [92750, 94750, 96750, 98750].map((at) => [at, { url: SAVED.server_url }]),
  );
  assert.deepEqual(
    { command: calls.at(-1).command, args: calls.at(-1).args, at: calls.at(-1).at },
    { command: 'connect', args: { url: SAVED.server_url, kiosk: true }, at: 98750 },
  );
  // As after a press of Connect: the splash for the address, the buttons busy.
  const state = await launcher.state();
  assert.equal(state.splash, true);
  assert.equal(state.form, false);
  assert.equal(state.message, `Connecting to ${SAVED.server_url}`);
  assert.equal(state.connectDisabled, true);
  await launcher.close();
});

test('a background connect that the shell refuses returns to the form with its error', async () => {
  const launcher = await openAtForm({ connect: { reject: 'cannot create config dir: Permission denied' } });
  await launcher.setRule('test_connection', { resolve: true });
  await launcher.advance(2000);
  const state = await launcher.state();
  assert.equal(state.form, true);
  assert.equal(state.status, 'cannot create config dir: Permission denied');
  assert.equal(state.statusClass, 'status error');
  assert.equal(state.url, SAVED.server_url);
  assert.equal(state.kiosk, true);
  assert.equal(state.connectDisabled, false);
  // One attempt: the form is the operator's now.
  await launcher.advance(20000);
  assert.equal((await launcher.calls('connect')).length, 1);
  await launcher.close();
});

const operatorActions = [
  {
    name: 'types in the address field',
    act: (launcher) => launcher.page.locator('#server-url').pressSequentially('1'),
  },
  { name: 'ticks the kiosk box', act: (launcher) => launcher.click('kiosk') },
  { name: 'presses Test', act: (launcher) => launcher.click('test') },
];

for (const { name, act } of operatorActions) {
  test(`the background wait gives way when the operator ${name}`, async () => {
    const launcher = await openAtForm();
    await launcher.advance(2000);
    // A probe is under way when the operator acts: its answer changes nothing any more.
    await launcher.setRule('test_connection', null);
    await launcher.advance(2000);
    const pending = (await launcher.calls('test_connection')).at(-1);
    assert.equal(pending.settled, false);
    await act(launcher);
    await launcher.answer(pending.index, { resolve: true });
    await launcher.setRule('test_connection', { resolve: true });
    await launcher.advance(30000);
    assert.deepEqual(await launcher.calls('connect'), []);
    const state = await launcher.state();
    assert.equal(state.form, true);
    assert.equal(state.splash, false);
    await launcher.close();
  });
}
