// Support for the wheel-script tests and the demonstration: the script texts exactly as the real
// Wrenhost.exe handed them to the test engine, the prefix's wheel setting, and a page's wheel
// listeners as the DevTools protocol reports them.

import { execFile } from 'node:child_process';
import path from 'node:path';
import { HANG_BOUND_MS, buildDir, runHost } from './harness.mjs';

const WINE_RUN = path.join(buildDir, 'wine-run');
const WHEEL_SETTING = path.join(buildDir, 'bin', 'wheel-setting.exe');

// The Windows default, which the tests put back.
export const DEFAULT_SYSTEM_LINES = 3;
export const PAGE_SCROLL = 0xffffffff;

function wheelSettingStep(args) {
  return new Promise((resolve, reject) => {
    execFile(WINE_RUN, [WHEEL_SETTING, ...args], { timeout: HANG_BOUND_MS }, (error, stdout, stderr) => {
      if (error) reject(new Error(`wheel-setting ${args.join(' ')} failed: ${stderr}`));
      else resolve(Number(stdout.trim()));
    });
  });
}

// Sets the prefix's lines per notch (SystemParametersInfoW); resolves to the old value.
export function setSystemWheelLines(lines) {
  return wheelSettingStep(['set', String(lines)]);
}

let settingQueue = Promise.resolve();

// Runs `body` with the prefix's wheel setting at `lines`, and puts the old setting back. Calls
// take turns, so one body never sees the setting of another.
export function withSystemWheelLines(lines, body) {
  const turn = settingQueue.then(async () => {
    const old = await setSystemWheelLines(lines);
    try {
      return await body();
    } finally {
      await setSystemWheelLines(old);
    }
  });
  settingQueue = turn.catch(() => {});
  return turn;
}

// What the host had the engine run, in order, with the frame of each, for one renderer run:
// the switches give the start values, `steps` the scenario (one context in the main frame by
// default). The prefix's wheel setting is whatever it is now.
async function hostRunAsIs({ lines = 0, mode = 0, steps }) {
  const events = await runHost({
    steps: steps ?? [{ op: 'context_created', frame: 'main' }],
    switches: [`--wm-wheel-lines=${lines}`, `--wm-wheel-listener=${mode}`],
  });
  return events
    .filter((e) => e.event === 'execute_java_script')
    .map((e) => ({ frame: e.frame, code: e.code, url: e.url, line: e.line }));
}

// As hostRunAsIs, with the prefix's wheel setting at `systemLines` for the run.
export function hostRun({ systemLines = DEFAULT_SYSTEM_LINES, ...run }) {
  return withSystemWheelLines(systemLines, () => hostRunAsIs(run));
}

function settingsKey({ lines = 0, mode = 0, systemLines = DEFAULT_SYSTEM_LINES }) {
  return JSON.stringify({ lines, mode, systemLines });
}

async function singleScript(runs) {
  const list = await runs;
  if (list.length !== 1) throw new Error(`expected one injection, got ${list.length}`);
  return list[0].code;
}

const scriptCache = new Map();

// The wheel script as the host built it for one context with these settings.
export function hostWheelScript(settings = {}) {
  const key = settingsKey(settings);
  if (!scriptCache.has(key)) scriptCache.set(key, singleScript(hostRun(settings)));
  return scriptCache.get(key);
}

// Has the host build the scripts for many settings at once: the prefix's wheel setting is set
// once for all settings that share it, and their host runs go in parallel.
export async function prefetchWheelScripts(list) {
  const groups = new Map();
  for (const settings of list) {
    const key = settingsKey(settings);
    if (scriptCache.has(key)) continue;
    const systemLines = settings.systemLines ?? DEFAULT_SYSTEM_LINES;
    if (!groups.has(systemLines)) groups.set(systemLines, new Map());
    groups.get(systemLines).set(key, settings);
  }
  const turns = [];
  for (const [systemLines, group] of groups) {
    const runs = withSystemWheelLines(systemLines, () =>
      Promise.all([...group.values()].map((settings) => hostRunAsIs(settings))),
    );
    [...group.keys()].forEach((key, i) => scriptCache.set(key, singleScript(runs.then((r) => r[i]))));
    turns.push(runs);
  }
  await Promise.all(turns);
}

// Runs a host text in a frame as the engine's ExecuteJavaScript does: a classic script in the
// frame's main world.
export async function runInFrame(frame, code) {
  await frame.evaluate((text) => {
    (0, eval)(text);
  }, code);
}

// The wheel listeners on the window of the page's main frame, as DevTools lists them.
export async function windowWheelListeners(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { result } = await cdp.send('Runtime.evaluate', { expression: 'window' });
    const { listeners } = await cdp.send('DOMDebugger.getEventListeners', {
      objectId: result.objectId,
    });
    await cdp.send('Runtime.releaseObject', { objectId: result.objectId });
    return listeners.filter((l) => l.type === 'wheel');
  } finally {
    await cdp.detach();
  }
}

// Whether exactly one non-passive wheel listener sits on the window (what the script adds);
// throws when the listeners are in any other shape.
export async function wheelListenerAttached(page) {
  const listeners = await windowWheelListeners(page);
  if (listeners.length === 0) return false;
  if (listeners.length === 1 && listeners[0].passive === false && !listeners[0].useCapture) {
    return true;
  }
  throw new Error(`unexpected wheel listeners: ${JSON.stringify(listeners)}`);
}

// Dispatches one synthetic wheel event at the element `selector` of `frame` (init fields as
// for `new WheelEvent`); resolves to whether it was cancelled.
export function syntheticNotch(frame, selector, init) {
  return frame.evaluate(
    ({ selector, init }) => {
      const target = document.querySelector(selector);
      const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    },
    { selector, init },
  );
}

// scrollTop of each element named by a selector (`:root` for the document's scrolling element).
export function scrollTops(frame, selectors) {
  return frame.evaluate(
    (list) =>
      Object.fromEntries(
        list.map((s) => [
          s,
          (s === ':root' ? document.scrollingElement : document.querySelector(s)).scrollTop,
        ]),
      ),
    selectors,
  );
}
