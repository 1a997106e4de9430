// The keyboard focus around a Test: disabled while the test runs, the Test button loses the
// focus; a keyboard user must be able to press Enter again once it ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useLauncherEnvironment } from './harness.mjs';

const SAVED = { server_url: 'http://127.0.0.1:8000', kiosk: false };

const { open } = useLauncherEnvironment();

const activeId = (page) => page.evaluate(() => document.activeElement?.id || 'body');

test('after a Test started from the keyboard, Enter and Space start the next one', async () => {
  const launcher = await open({ label: 'settings', config: SAVED });
  const { page } = launcher;
  const outcomes = [{ resolve: true }, { resolve: false }, { reject: 'Invalid address' }];
  await page.focus('#test');
  for (const [index, outcome] of outcomes.entries()) {
    await page.keyboard.press(index % 2 ? 'Space' : 'Enter');
    assert.equal((await launcher.calls('test_connection')).length, index + 1);
    assert.equal((await launcher.state()).testDisabled, true);
    await launcher.advance(5000);
    await launcher.answerLast('test_connection', outcome);
    assert.equal((await launcher.state()).testDisabled, false);
    assert.equal(await activeId(page), 'test', JSON.stringify(outcome));
  }
  await launcher.close();
});

test('the focus is not taken back from where the operator moved it during a Test', async () => {
  const launcher = await open({ label: 'settings', config: SAVED });
  const { page } = launcher;
  await page.focus('#test');
  await page.keyboard.press('Enter');
  await page.focus('#server-url');
  await launcher.answerLast('test_connection', { resolve: true });
  assert.equal(await activeId(page), 'server-url');

  // A Test clicked with the focus elsewhere leaves the focus alone too.
  await page.focus('#kiosk');
  await page.evaluate(() => document.getElementById('test').click());
  await launcher.answerLast('test_connection', { resolve: true });
  assert.equal(await activeId(page), 'kiosk');
  await launcher.close();
});
