// Wheel handling cost in Debian's headless Chromium: the wheel-scroll script exactly as the real
// Wrenhost.exe hands it to the engine (taken from the test engine's trace), timed per event with
// performance.now() around dispatchEvent, against the same events on the same page without the
// script. Prints markdown tables; run by bench/run.py.
//
//   node bench/wheel.mjs [EVENTS]
//
// The page is served with cross-origin isolation, so that performance.now() has its fine
// resolution (Chromium coarsens it to 100 µs otherwise).

import { launchChromium } from '../tests/browser/harness.mjs';
import {
  hostWheelScript,
  prefetchWheelScripts,
  windowWheelListeners,
} from '../tests/browser/wheel-support.mjs';

const EVENTS = Number(process.argv[2] ?? 600);
const ROUNDS = 12;
const DEPTHS = [10, 100, 1000];
// localhost is a secure context, which cross-origin isolation needs.
const ORIGIN = 'http://localhost:9/';

// Scroll down one notch. The automatic path acts only on pixel events whose native distance per
// notch exceeds 200 px; the configured path acts on any non-zero wheelDeltaY.
const PATHS = [
  { name: 'configured', settings: { lines: 3, mode: 0 }, init: { wheelDeltaY: -120, deltaY: 100 } },
  { name: 'automatic', settings: { lines: 0, mode: 1 }, init: { wheelDeltaY: -120, deltaY: 300 } },
];

// The target sits `depth` elements below the body. The scroller is either the outermost of
// them (the script walks all the way up) or the target's parent. Built with DOM calls: the HTML
// parser flattens trees deeper than 512 elements.
function buildPage({ depth, scroller }) {
  let parent = document.body;
  for (let i = 0; i < depth - 1; i++) {
    const div = document.createElement('div');
    if ((scroller === 'top' && i === 0) || (scroller === 'near' && i === depth - 2)) {
      div.id = 'scroller';
      div.style.cssText = 'overflow-y:auto;height:300px';
    }
    parent.appendChild(div);
    parent = div;
  }
  const target = document.createElement('div');
  target.id = 'target';
  target.style.cssText = 'height:5000px;line-height:18px';
  target.textContent = 'text';
  parent.appendChild(target);
  let levels = 0;
  for (let el = target; el !== document.body; el = el.parentElement) levels++;
  return levels;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Times `count` events in the page (scroller reset before each, outside the timing); returns
// the times in ms and how many the listener cancelled.
function timeEvents(page, init, count) {
  return page.evaluate(
    ({ init, count }) => {
      const target = document.getElementById('target');
      const scroller = document.getElementById('scroller');
      const times = [];
      let cancelled = 0;
      for (let i = 0; i < count; i++) {
        scroller.scrollTop = 0;
        void scroller.scrollTop;
        const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaMode: 0, ...init });
        const start = performance.now();
        target.dispatchEvent(event);
        times.push(performance.now() - start);
        if (event.defaultPrevented) cancelled++;
      }
      return { times, cancelled };
    },
    { init, count },
  );
}

async function openPage(context, layout, script) {
  const page = await context.newPage();
  await page.route(ORIGIN, (route) =>
    route.fulfill({
      contentType: 'text/html',
      body: '<!doctype html><html><body style="margin:0"></body></html>',
      headers: { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' },
    }),
  );
  await page.goto(ORIGIN);
  const levels = await page.evaluate(buildPage, layout);
  if (levels !== layout.depth) throw new Error(`page built ${levels} levels, not ${layout.depth}`);
  if (script) await page.evaluate((text) => (0, eval)(text), script);
  return page;
}

function row(values) {
  return `| ${values.join(' | ')} |`;
}

async function measureCost(browser) {
  const lines = [];
  lines.push('\n### Wheel listener time per event in Chromium, ms (dispatchEvent to return)\n');
  lines.push(row(['path', 'scroller', 'depth', 'script p50', 'script p95', 'no listener p50',
    'no listener p95', 'listener p95 (script - no listener)', 'cancelled',
    'goal (listener p95 < 1 ms at 1,000)']));
  lines.push(row(Array(10).fill('---')));
  let isolated = true;
  for (const path of PATHS) {
    const script = await hostWheelScript(path.settings);
    for (const scroller of ['top', 'near']) {
      for (const depth of DEPTHS) {
        const context = await browser.newContext();
        const layout = { depth, scroller };
        const withScript = await openPage(context, layout, script);
        const without = await openPage(context, layout, null);
        isolated &&= await withScript.evaluate(() => crossOriginIsolated);
        const a = [];
        const b = [];
        let cancelled = 0;
        const perRound = Math.ceil(EVENTS / ROUNDS);
        await timeEvents(withScript, path.init, 50); // warm-up
        await timeEvents(without, path.init, 50);
        for (let r = 0; r < ROUNDS; r++) {
          const order = r % 2 === 0 ? [[withScript, a], [without, b]] : [[without, b], [withScript, a]];
          for (const [page, sink] of order) {
            const { times, cancelled: c } = await timeEvents(page, path.init, perRound);
            sink.push(...times);
            if (page === withScript) cancelled += c;
          }
        }
        await context.close();
        a.sort((x, y) => x - y);
        b.sort((x, y) => x - y);
        const p95 = percentile(a, 95);
        const listenerP95 = p95 - percentile(b, 95);
        lines.push(row([
          path.name, scroller, depth,
          percentile(a, 50).toFixed(3), p95.toFixed(3),
          percentile(b, 50).toFixed(3), percentile(b, 95).toFixed(3),
          listenerP95.toFixed(3),
          `${cancelled}/${a.length}`,
          depth === 1000 ? (listenerP95 < 1 ? 'met' : 'missed') : '',
        ]));
      }
    }
  }
  lines.push(`\nperformance.now() resolution: ${isolated ? 'fine (cross-origin isolated page)' : 'coarse (100 µs): page not isolated'}; ${EVENTS} events per side, interleaved in ${ROUNDS} rounds.`);
  return lines;
}

// Whether the page has a non-passive wheel listener after the host's script ran, for each mode
// and setting (the system setting is the prefix's lines per notch, which the host probes in
// mode 0).
async function listenerReport(browser) {
  const settings = [];
  for (const mode of [0, 1, 2, 5]) {
    for (const lines of [0, 4]) {
      for (const systemLines of mode === 0 ? [3, 10] : [3]) settings.push({ mode, lines, systemLines });
    }
  }
  await prefetchWheelScripts(settings);
  const out = ['\n### Wheel listeners after the host\'s script ran (DevTools DOMDebugger.getEventListeners on window)\n'];
  out.push(row(['mode', 'lines', 'system lines', 'script wants one', 'non-passive wheel listeners', 'passive ones', 'as wanted']));
  out.push(row(Array(7).fill('---')));
  const context = await browser.newContext();
  for (const s of settings) {
    const script = await hostWheelScript(s);
    const page = await openPage(context, { depth: 10, scroller: 'near' }, script);
    const listeners = await windowWheelListeners(page);
    const nonPassive = listeners.filter((l) => !l.passive).length;
    const passive = listeners.length - nonPassive;
    const wants = s.mode === 1 || (s.mode !== 2 && (s.lines > 0 || (s.mode === 0 && s.systemLines * 100 / 3 > 200)));
    out.push(row([s.mode, s.lines, s.mode === 0 ? s.systemLines : '-', wants ? 'yes' : 'no',
      nonPassive, passive, (nonPassive === (wants ? 1 : 0) && passive === 0) ? 'yes' : 'NO']));
    await page.close();
  }
  await context.close();
  return out;
}

const browser = await launchChromium();
try {
  const report = [...(await measureCost(browser)), ...(await listenerReport(browser))];
  console.log(report.join('\n'));
} finally {
  await browser.close();
}
