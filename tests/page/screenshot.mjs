// Saves pictures of the launcher page for the documentation:
//   node screenshot.mjs <folder>
// splash.png (connecting), form.png (first run), error.png (a launch that gave up waiting)
// and form-dark.png (the settings window in the dark scheme). Motion is stopped so that the
// pictures do not depend on the moment they are taken.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';

import { launchBrowser, openLauncher, startServer } from './harness.mjs';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node screenshot.mjs <folder>');
  process.exit(2);
}
await mkdir(folder, { recursive: true });

const SAVED = { server_url: 'http://localhost:8000', kiosk: true };

const shots = [
  {
    file: 'splash.png',
    options: { config: SAVED, rules: { get_config: { resolve: SAVED } } },
  },
  { file: 'form.png', options: {} },
  {
    file: 'error.png',
    options: { config: SAVED, rules: { test_connection: { resolve: false } } },
    // Past the launch budget the form comes back with its message.
    act: (launcher) => launcher.advance(750 + 90000),
  },
  {
    file: 'form-dark.png',
    options: {
      label: 'settings',
      config: { server_url: 'http://127.0.0.1:8000', kiosk: false },
      colorScheme: 'dark',
    },
  },
];

const server = await startServer();
const browser = await launchBrowser();
try {
  for (const { file, options, act } of shots) {
    const launcher = await openLauncher(browser, server.origin, options);
    if (act) await act(launcher);
    const target = path.join(folder, file);
    await launcher.page.screenshot({ path: target, animations: 'disabled' });
    await launcher.close();
    console.log(target);
  }
} finally {
  await browser.close();
  await server.close();
}
