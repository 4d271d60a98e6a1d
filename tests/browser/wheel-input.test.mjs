// The wheel-scroll script against real wheel input: the DevTools protocol's mouseWheel goes
// through Chromium's own input path, so the engine would scroll unless the script cancels the
// event. Script texts are the ones the real Wrenhost.exe handed to the test engine.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { HANG_BOUND_MS, launchChromium } from './harness.mjs';
import { prefetchWheelScripts, hostWheelScript, runInFrame } from './wheel-support.mjs';

const TAKEN = { lines: 3, mode: 0 };
const NEVER = { lines: 3, mode: 2 };
const AUTOMATIC_SMALL = { lines: 0, mode: 0, systemLines: 3 };

let browser;
before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

// #box: 200 px high, line height 20 px, content 4000 px; the page cannot scroll itself.
const PAGE = `<style>html, body { margin: 0; height: 100%; overflow: hidden }
  #box { height: 200px; width: 400px; overflow-y: auto; font: 16px/20px sans-serif }</style>
  <div id="box"><div style="height: 4000px"></div></div>`;

let prefetched;
async function pageWith(settings) {
  prefetched ??= prefetchWheelScripts([TAKEN, NEVER, AUTOMATIC_SMALL]);
  await prefetched;
  const page = await browser.newPage();
  await page.setContent(PAGE);
  await runInFrame(page.mainFrame(), await hostWheelScript(settings));
  // Records what each wheel event carried, before the script sees it.
  await page.evaluate(() => {
    window.seen = [];
    window.addEventListener('wheel', (e) => window.seen.push(e.wheelDeltaY), {
      capture: true,
      passive: true,
    });
  });
  return page;
}

// One wheel notch over #box through the browser's input path; resolves to how far #box moved and
// the wheelDeltaY the page saw, once the notch has played out: the page has seen the wheel
// event, #box has reported the end of its scroll ('scrollend', for the script's scroll and the
// engine's own animated one alike) and then stayed put for a few animation frames. Every step
// waits for the browser's own events, so a slow machine only takes longer; HANG_BOUND_MS only
// ends a notch that never plays out (then #box has not moved, and the assertion says so).
async function realNotch(page, deltaY, startTop = 0) {
  await page.evaluate((top) => {
    const box = document.querySelector('#box');
    box.scrollTop = top;
    window.scrollEnded = false;
    // Armed after the start position is set, so the set itself is not taken for the notch.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      box.addEventListener('scrollend', () => { window.scrollEnded = true; });
      window.armed = true;
    }));
  }, startTop);
  await page.waitForFunction(() => window.armed === true, null, { timeout: HANG_BOUND_MS });
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: 100, y: 100, deltaX: 0, deltaY });
  } finally {
    await cdp.detach();
  }
  const last = await page.evaluate(async (bound) => {
    const box = document.querySelector('#box');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const giveUp = performance.now() + bound;
    while (!(window.seen.length > 0 && window.scrollEnded) && performance.now() < giveUp) {
      await frame();
    }
    let top = box.scrollTop;
    for (let still = 0; still < 5 && performance.now() < giveUp; ) {
      await frame();
      still = box.scrollTop === top ? still + 1 : 0;
      top = box.scrollTop;
    }
    return top;
  }, HANG_BOUND_MS);
  const seen = await page.evaluate(() => window.seen.splice(0));
  return { moved: last - startTop, seen };
}

for (const c of [
  { name: 'down', deltaY: 100, start: 0, wheelDeltaY: -120, moved: 60 },
  { name: 'up', deltaY: -100, start: 1000, wheelDeltaY: 120, moved: -60 },
]) {
  test(`a taken-over notch ${c.name} moves the box by three lines, nothing more`, async () => {
    const page = await pageWith(TAKEN);
    try {
      const result = await realNotch(page, c.deltaY, c.start);
      assert.deepEqual(result, { moved: c.moved, seen: [c.wheelDeltaY] });
    } finally {
      await page.close();
    }
  });
}

for (const [name, settings] of [
  ['mode 2', NEVER],
  ['automatic with a small system setting', AUTOMATIC_SMALL],
]) {
  test(`with no listener (${name}) the engine scrolls natively`, async () => {
    const page = await pageWith(settings);
    try {
      const { moved, seen } = await realNotch(page, 100);
      assert.deepEqual(seen, [-120]);
      // The engine's own distance for the notch, not three of the box's lines.
      assert.equal(moved, 100);
    } finally {
      await page.close();
    }
  });
}
