'use strict';

const DEFAULT_URL = 'http://localhost:8000';
// Long enough that a fast local connection reads as a transition rather than a flash.
const MIN_SPLASH = 750;
// A POS Server service may still be starting after installation or boot.
const WAIT_LAUNCH_MS = 90000;
const WAIT_MANUAL_MS = 20000;
const POLL_INTERVAL_MS = 2000;

const FALLBACK_CONFIG = Object.freeze({ server_url: '', kiosk: false });

const connectingSection = document.getElementById('connecting');
const connectingMsg = document.getElementById('connecting-msg');
const setupSection = document.getElementById('setup');
const setupSub = document.getElementById('setup-sub');
const urlInput = document.getElementById('server-url');
const kioskInput = document.getElementById('kiosk');
const statusLine = document.getElementById('status');
const testButton = document.getElementById('test');
const connectButton = document.getElementById('connect');
const cancelButton = document.getElementById('close-settings');

let isSettingsWindow = false;
// Set once the operator types in the form or presses one of its buttons: from then on the
// form is theirs, and the background wait for the saved server gives way.
let operatorActed = false;

function bridge() {
  return window.varnelo;
}

// Opened outside the shell the page has no bridge; every call then fails like a refused one.
function invoke(command, args) {
  const b = bridge();
  if (!b || typeof b.invoke !== 'function') {
    return Promise.reject('The Varnelo shell is not available.');
  }
  try {
    return Promise.resolve(b.invoke(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

function windowLabel() {
  const b = bridge();
  return b && b.window ? b.window.label : undefined;
}

function closeWindow() {
  const b = bridge();
  try {
    // A refused close leaves the window open and nothing to tell the operator.
    Promise.resolve(b.window.close()).catch(() => {});
  } catch (err) {
    // No bridge: there is nothing to close.
  }
}

// The shell's texts come as plain strings; anything else is turned into readable text.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function isReachable(url) {
  try {
    return await invoke('test_connection', { url });
  } catch (err) {
    return false;
  }
}

async function waitForServer(url, totalMs) {
  const start = performance.now();
  let switched = false;
  for (;;) {
    // One probe at a time: the pause is counted from the end of the previous answer.
    if (await isReachable(url)) return true;
    if (performance.now() - start >= totalMs) return false;
    if (!switched) {
      // Tells the operator that a server which is still booting is expected to come up.
      connectingMsg.textContent = 'Waiting for the POS Server to start';
      switched = true;
    }
    await sleep(POLL_INTERVAL_MS);
  }
}

function showConnecting(url) {
  // A field keeps the keyboard focus when its form is hidden; another Enter there (a held
  // key, a scanner's suffix) would start a second attempt beside this one.
  if (setupSection.contains(document.activeElement)) document.activeElement.blur();
  setupSection.classList.add('hidden');
  connectingMsg.textContent = 'Connecting to ' + url;
  connectingSection.classList.remove('hidden');
}

// The shell's own waiting state, after the POS Server went away while its app was shown: the
// shell probes and brings the app back itself, so the page only shows the splash with the
// address it waits for.
function waitingAddress() {
  const params = new URLSearchParams(window.location.hash.slice(1));
  return params.get('wait');
}

function showWaiting(address) {
  setupSection.classList.add('hidden');
  connectingMsg.textContent = 'Waiting for the POS Server to start';
  let line = document.getElementById('waiting-address');
  if (!line) {
    line = document.createElement('small');
    line.id = 'waiting-address';
    line.className = 'hint';
    connectingSection.insertBefore(line, connectingSection.querySelector('.progress'));
  }
  line.textContent = address;
  connectingSection.classList.remove('hidden');
}

// After the launch wait gave up, the form is up for the operator, and the saved server is
// still waited for behind it: when it answers, the page connects as if Connect had been
// pressed with the saved values, unless the operator has begun to use the form.
async function connectWhenServerAnswers(cfg) {
  for (;;) {
    await sleep(POLL_INTERVAL_MS);
    if (operatorActed) return;
    const reachable = await isReachable(cfg.server_url);
    if (operatorActed) return;
    if (reachable) break;
  }
  setBusy(true);
  showConnecting(cfg.server_url);
  try {
    await invoke('connect', { url: cfg.server_url, kiosk: cfg.kiosk });
  } catch (err) {
    showSetup(cfg, errorText(err), true);
    setBusy(false);
  }
}

function showSetup(cfg, message, isError) {
  connectingSection.classList.add('hidden');
  urlInput.value = cfg.server_url || DEFAULT_URL;
  kioskInput.checked = Boolean(cfg.kiosk);
  setupSub.textContent = isSettingsWindow ? 'POS Server connection' : 'Connect to your POS Server';
  if (message) {
    setStatus(message, isError ? 'error' : '');
  } else {
    setStatus('', '');
  }
  cancelButton.classList.toggle('hidden', !isSettingsWindow);
  setupSection.classList.remove('hidden');
  urlInput.focus();
}

function setStatus(text, kind) {
  statusLine.textContent = text;
  statusLine.className = kind ? 'status ' + kind : 'status';
}

function currentInput() {
  // String.prototype.trim removes exactly the white space and line terminators of ECMAScript,
  // which include the no-break space, every space separator and the byte-order mark.
  return { url: urlInput.value.trim(), kiosk: kioskInput.checked };
}

function setBusy(busy) {
  testButton.disabled = busy;
  connectButton.disabled = busy;
}

async function onTest() {
  operatorActed = true;
  const { url } = currentInput();
  if (!url) {
    setStatus('Enter a server address first.', 'error');
    return;
  }
  // Disabling the focused button drops the keyboard focus to the page; it goes back when the
  // test ends, so that Enter or Space repeats the test.
  const hadFocus = document.activeElement === testButton;
  setBusy(true);
  setStatus('Testing connection\u2026', '');
  try {
    const reachable = await invoke('test_connection', { url });
    if (reachable) {
      setStatus('Server reachable \u2713', 'ok');
    } else {
      setStatus('No response from that address.', 'error');
    }
  } catch (err) {
    setStatus(errorText(err), 'error');
  } finally {
    setBusy(false);
    const focusLeft = !document.activeElement || document.activeElement === document.body;
    if (hadFocus && focusLeft && !setupSection.classList.contains('hidden')) testButton.focus();
  }
}

async function onConnect() {
  operatorActed = true;
  const { url, kiosk } = currentInput();
  if (!url) {
    setStatus('Enter a server address first.', 'error');
    return;
  }
  setBusy(true);
  showConnecting(url);
  await sleep(MIN_SPLASH);
  // Wait first, so that a server still starting up does not leave the operator on the web
  // view's own error page.
  if (!(await waitForServer(url, WAIT_MANUAL_MS))) {
    showSetup(
      { server_url: url, kiosk },
      'Could not reach the POS Server. Make sure it is running, then try again.',
      true,
    );
    setBusy(false);
    return;
  }
  try {
    // On success the shell navigates the main window and closes the settings window.
    await invoke('connect', { url, kiosk });
  } catch (err) {
    showSetup({ server_url: url, kiosk }, errorText(err), true);
    setBusy(false);
  }
}

async function loadConfig() {
  try {
    const cfg = await invoke('get_config', {});
    return cfg && typeof cfg === 'object' ? cfg : FALLBACK_CONFIG;
  } catch (err) {
    return FALLBACK_CONFIG;
  }
}

async function init() {
  isSettingsWindow = windowLabel() === 'settings';

  testButton.addEventListener('click', onTest);
  connectButton.addEventListener('click', onConnect);
  cancelButton.addEventListener('click', closeWindow);
  setupSection.addEventListener('input', () => {
    operatorActed = true;
  });
  // Enter is not guarded by the busy state: it connects even while a test is running.
  urlInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') onConnect();
  });

  const waiting = isSettingsWindow ? null : waitingAddress();
  if (waiting !== null) {
    showWaiting(waiting);
    return;
  }

  const cfg = await loadConfig();

  if (isSettingsWindow) {
    showSetup(cfg, '', false);
    return;
  }
  if (!cfg.server_url) {
    showSetup({ server_url: DEFAULT_URL, kiosk: false }, '', false);
    return;
  }

  showConnecting(cfg.server_url);
  await sleep(MIN_SPLASH);
  if (!(await waitForServer(cfg.server_url, WAIT_LAUNCH_MS))) {
    showSetup(
      cfg,
      'Could not reach the POS Server after waiting. Make sure it is running, then try again.',
      true,
    );
    connectWhenServerAnswers(cfg);
    return;
  }
  try {
    // Sent exactly as saved: normalising the address is the shell's job.
    await invoke('connect', { url: cfg.server_url, kiosk: cfg.kiosk });
  } catch (err) {
    showSetup(cfg, errorText(err), true);
  }
}

// On a software renderer (the shell marks the page) every frame costs the till's CPU a few
// milliseconds however little changed in it, and a running CSS animation asks for sixty
// frames a second. There the splash's endless animations are held and moved on together by
// one timer: their own keyframes, durations, delays and easing, sampled every MOTION_STEP_MS,
// and the logo's slow pulse, whose steps are a pixel or less, every PULSE_STEPS steps.
// Between two steps nothing on the page changes, so nothing is drawn.
const MOTION_STEP_MS = 150;
const PULSE_STEPS = 2;
const PULSE_ANIMATIONS = new Set(['tile-pulse', 'tile-shade', 'tile-glow']);

function paceSplashMotion() {
  if (!document.documentElement.classList.contains('software-rendering')) return;
  let held = [];
  let origin = 0;
  let timer = 0;

  const step = () => {
    // Hiding the section ends its animations and showing it again starts new ones.
    if (held.length === 0 || held[0].playState === 'idle') {
      held = connectingSection
        .getAnimations({ subtree: true })
        .filter((a) => a.effect && a.effect.getTiming().iterations === Infinity);
      if (held.length === 0) {
        // Hidden, or still because the system asks for reduced motion.
        clearInterval(timer);
        timer = 0;
        return;
      }
      origin = performance.now() - (held[0].currentTime || 0);
      for (const a of held) a.pause();
    }
    // From the clock rather than by counting: a late timer on a busy till skips a step
    // instead of slowing the motion down.
    const n = Math.floor((performance.now() - origin) / MOTION_STEP_MS);
    for (const a of held) {
      const every = PULSE_ANIMATIONS.has(a.animationName) ? PULSE_STEPS : 1;
      a.currentTime = Math.floor(n / every) * every * MOTION_STEP_MS;
    }
  };
  new MutationObserver(() => {
    if (timer || connectingSection.classList.contains('hidden')) return;
    timer = setInterval(step, MOTION_STEP_MS);
    step();
  }).observe(connectingSection, { attributes: true, attributeFilter: ['class'] });
}

paceSplashMotion();
init();
