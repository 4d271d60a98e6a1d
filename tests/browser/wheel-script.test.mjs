// The wheel-scroll script in real Chromium, with synthetic wheel events whose fields are exact.
// Every script text is the one the real Wrenhost.exe handed to the test engine for the settings
// of the case.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './harness.mjs';
import {
  PAGE_SCROLL,
  hostRun,
  hostWheelScript,
  prefetchWheelScripts,
  runInFrame,
  scrollTops,
  syntheticNotch,
  wheelListenerAttached,
} from './wheel-support.mjs';

// Every setting a case below uses, so that the host builds all their scripts up front.
const used = [{ lines: 3, mode: 0 }, { lines: 5, mode: 1 }];
function uses(settings) {
  used.push(settings);
  return settings;
}

let browser;
before(async () => {
  browser = await launchChromium();
});

// The host builds the scripts of every setting in `used` once, before the first page needs one
// (the suites below have all registered their settings by then).
let prefetched;
function allScripts() {
  prefetched ??= prefetchWheelScripts(used);
  return prefetched;
}
after(async () => {
  await browser?.close();
});

// A page with the host's script in its main frame.
async function pageWithScript(html, settings) {
  await allScripts();
  const page = await browser.newPage();
  await page.setContent(html);
  await runInFrame(page.mainFrame(), await hostWheelScript(settings));
  return page;
}

const DOWN = { deltaY: 100, deltaMode: 0, wheelDeltaY: -120 };
const UP = { deltaY: -100, deltaMode: 0, wheelDeltaY: 120 };

// One scroller (#box, 100 px high, content 1000 px) on a page that cannot scroll itself.
function boxPage(boxStyle = 'line-height: 20px; font-size: 16px', contentPx = 1000) {
  return `<style>html, body { margin: 0; height: 100%; overflow: hidden }
    #box { height: 100px; overflow-y: auto; ${boxStyle} }</style>
    <div id="box"><div id="content" style="height: ${contentPx}px"></div></div>`;
}

async function notchOnBox(page, init, startTop = 0) {
  await page.evaluate((top) => {
    document.querySelector('#box').scrollTop = top;
  }, startTop);
  const cancelled = await syntheticNotch(page.mainFrame(), '#content', init);
  const { '#box': top } = await scrollTops(page.mainFrame(), ['#box']);
  return { cancelled, moved: top - startTop };
}

describe('listener attached for the settings the host wrote', () => {
  // systemLines is the prefix's wheel setting when the host built the script; only mode 0
  // consults it (7 lines and more count as large, page scrolling does not).
  const cases = [
    { mode: 0, lines: 0, systemLines: 3, attached: false },
    { mode: 0, lines: 0, systemLines: 6, attached: false },
    { mode: 0, lines: 0, systemLines: 7, attached: true },
    { mode: 0, lines: 0, systemLines: PAGE_SCROLL, attached: false },
    { mode: 0, lines: 4, systemLines: 3, attached: true },
    { mode: 0, lines: -2, systemLines: 3, attached: false },
    { mode: 1, lines: 0, systemLines: 3, attached: true },
    { mode: 1, lines: 5, systemLines: 7, attached: true },
    { mode: 2, lines: 5, systemLines: 3, attached: false },
    { mode: 2, lines: 0, systemLines: 7, attached: false },
    { mode: 3, lines: 0, systemLines: 7, attached: false },
    { mode: 3, lines: 2, systemLines: 3, attached: true },
    { mode: -1, lines: 0, systemLines: 7, attached: false },
    { mode: -1, lines: 1, systemLines: 3, attached: true },
  ];
  for (const c of cases) {
    uses(c);
    test(`mode ${c.mode}, lines ${c.lines}, system ${c.systemLines}`, async () => {
      const page = await pageWithScript('<p>page</p>', c);
      try {
        assert.equal(await wheelListenerAttached(page), c.attached);
        assert.equal(await page.evaluate(() => typeof window.wmSetWheelScroll), 'function');
      } finally {
        await page.close();
      }
    });
  }
});

describe('window.wmSetWheelScroll attaches and detaches the listener', () => {
  // After each call the listener is attached or not, and never registered twice.
  const cases = [
    {
      name: 'automatic with a small system setting follows the configured lines',
      settings: { mode: 0, lines: 0, systemLines: 3 },
      calls: [[4, true], [4, true], [0, false], [-3, false], [2.5, true], ['5', false]],
    },
    {
      name: 'automatic with a large system setting stays attached',
      settings: { mode: 0, lines: 0, systemLines: 7 },
      calls: [[0, true], [3, true], [-1, true]],
    },
    {
      name: 'always stays attached',
      settings: { mode: 1, lines: 2, systemLines: 3 },
      calls: [[0, true], [null, true]],
    },
    {
      name: 'never stays detached',
      settings: { mode: 2, lines: 0, systemLines: 7 },
      calls: [[4, false], [0, false]],
    },
    {
      name: 'another mode follows the configured lines only',
      settings: { mode: 7, lines: 0, systemLines: 7 },
      calls: [[1, true], [0, false], [undefined, false], [NaN, false]],
    },
  ];
  for (const c of cases) {
    uses(c.settings);
    test(c.name, async () => {
      const page = await pageWithScript('<p>page</p>', c.settings);
      try {
        for (const [lines, attached] of c.calls) {
          await page.evaluate((n) => window.wmSetWheelScroll(n), lines);
          assert.equal(await wheelListenerAttached(page), attached, `after (${lines})`);
        }
      } finally {
        await page.close();
      }
    });
  }

  test("the host's update lines from messages attach with 4 lines and detach with 0", async () => {
    const runs = await hostRun({
      lines: 0,
      mode: 0,
      systemLines: 3,
      steps: [
        { op: 'context_created', frame: 'main' },
        { op: 'process_message', frame: 'main', name: 'wmWheelScrollLines', args: [{ type: 'int', value: 4 }] },
        { op: 'process_message', frame: 'main', name: 'wmWheelScrollLines', args: [{ type: 'int', value: 0 }] },
      ],
    });
    assert.equal(runs.length, 3);
    const page = await browser.newPage();
    try {
      await page.setContent(boxPage());
      await runInFrame(page.mainFrame(), runs[0].code);
      assert.equal(await wheelListenerAttached(page), false);
      await runInFrame(page.mainFrame(), runs[1].code);
      assert.equal(await wheelListenerAttached(page), true);
      assert.deepEqual(await notchOnBox(page, DOWN), { cancelled: true, moved: 80 });
      assert.deepEqual(await notchOnBox(page, { ...DOWN, wheelDeltaY: -240 }), {
        cancelled: true,
        moved: 160,
      });
      await runInFrame(page.mainFrame(), runs[2].code);
      assert.equal(await wheelListenerAttached(page), false);
      assert.deepEqual(await notchOnBox(page, DOWN), { cancelled: false, moved: 0 });
    } finally {
      await page.close();
    }
  });

  test('an update line in a page without the script does nothing and raises nothing', async () => {
    const runs = await hostRun({
      steps: [{ op: 'process_message', frame: 'main', name: 'wmWheelScrollLines', args: [{ type: 'int', value: 4 }] }],
    });
    assert.equal(runs.length, 1);
    const page = await browser.newPage();
    try {
      const errors = [];
      page.on('pageerror', (e) => errors.push(e));
      await runInFrame(page.mainFrame(), runs[0].code);
      assert.deepEqual(errors, []);
      assert.equal(await wheelListenerAttached(page), false);
    } finally {
      await page.close();
    }
  });
});

describe('a notch scrolls the target by lines times its line height', () => {
  const cases = [
    { name: 'px line height, down', lines: 3, init: DOWN, moved: 60 },
    { name: 'px line height, up', lines: 3, init: UP, start: 200, moved: -60 },
    { name: 'two notches at once', lines: 3, init: { ...DOWN, wheelDeltaY: -240 }, moved: 120 },
    { name: 'half a notch', lines: 3, init: { ...DOWN, wheelDeltaY: -60 }, moved: 30 },
    { name: 'fractional lines kept', lines: 3, set: 2.5, init: DOWN, moved: 50 },
    { name: 'lines-mode event taken', lines: 3, init: { deltaY: 3, deltaMode: 1, wheelDeltaY: -120 }, moved: 60 },
    { name: 'page-mode event taken', lines: 3, init: { deltaY: 1, deltaMode: 2, wheelDeltaY: -120 }, moved: 60 },
    { name: 'unitless line height', lines: 3, style: 'line-height: 1.5; font-size: 10px', init: DOWN, moved: 45 },
    { name: 'normal line height is 1.2 font sizes', lines: 3, style: 'line-height: normal; font-size: 10px', init: DOWN, moved: 36 },
    { name: 'no usable font size falls back to 19 px', lines: 3, style: 'line-height: normal; font-size: 0', init: DOWN, moved: 57 },
    { name: 'one line', lines: 1, style: 'line-height: 25px', init: DOWN, moved: 25 },
  ];
  for (const c of cases) {
    uses({ lines: c.lines, mode: 0 });
    test(c.name, async () => {
      const page = await pageWithScript(boxPage(c.style), { lines: c.lines, mode: 0 });
      try {
        if (c.set !== undefined) await page.evaluate((n) => window.wmSetWheelScroll(n), c.set);
        assert.deepEqual(await notchOnBox(page, c.init, c.start ?? 0), {
          cancelled: true,
          moved: c.moved,
        });
      } finally {
        await page.close();
      }
    });
  }
});

describe('events the script leaves to the engine', () => {
  const cases = [
    { name: 'Ctrl', init: { ...DOWN, ctrlKey: true }, cancelled: false, moved: 0 },
    { name: 'Alt', init: { ...DOWN, altKey: true }, cancelled: false, moved: 0 },
    { name: 'Meta', init: { ...DOWN, metaKey: true }, cancelled: false, moved: 0 },
    { name: 'Shift is taken', init: { ...DOWN, shiftKey: true }, cancelled: true, moved: 60 },
    { name: 'wheelDeltaY 0', init: { ...DOWN, wheelDeltaY: 0 }, cancelled: false, moved: 0 },
    { name: 'no wheelDeltaY', init: { deltaY: 100, deltaMode: 0 }, cancelled: false, moved: 0 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await pageWithScript(boxPage(), { lines: 3, mode: 0 });
      try {
        assert.deepEqual(await notchOnBox(page, c.init), { cancelled: c.cancelled, moved: c.moved });
      } finally {
        await page.close();
      }
    });
  }

  test('an event another listener has cancelled', async () => {
    const page = await pageWithScript(boxPage(), { lines: 3, mode: 0 });
    try {
      await page.evaluate(() =>
        document.querySelector('#content').addEventListener('wheel', (e) => e.preventDefault(), {
          passive: false,
        }),
      );
      assert.deepEqual(await notchOnBox(page, DOWN), { cancelled: true, moved: 0 });
    } finally {
      await page.close();
    }
  });
});

describe('automatic path: pixel events over 200 px per notch', () => {
  const cases = [
    { name: '100 px per notch left', init: DOWN, cancelled: false, moved: 0 },
    { name: 'exactly 200 px left', init: { ...DOWN, deltaY: 200 }, cancelled: false, moved: 0 },
    { name: '300 px is nine lines', init: { ...DOWN, deltaY: 300 }, cancelled: true, moved: 180 },
    { name: '300 px up', init: { ...UP, deltaY: -300 }, start: 500, cancelled: true, moved: -180 },
    { name: 'two notches of 300 px', init: { ...DOWN, deltaY: 600, wheelDeltaY: -240 }, cancelled: true, moved: 360 },
    { name: 'lines-mode event left', init: { deltaY: 9, deltaMode: 1, wheelDeltaY: -120 }, cancelled: false, moved: 0 },
    { name: 'page-mode event left', init: { deltaY: 1, deltaMode: 2, wheelDeltaY: -120 }, cancelled: false, moved: 0 },
  ];
  // Mode 1 with no lines, and mode 0 with a large system setting, listen with no lines.
  for (const settings of [
    { mode: 1, lines: 0, systemLines: 3 },
    { mode: 0, lines: 0, systemLines: 7 },
    { mode: 0, lines: -4, systemLines: 7 },
  ]) {
    uses(settings);
    for (const c of cases) {
      test(`${c.name} (mode ${settings.mode}, lines ${settings.lines}, system ${settings.systemLines})`, async () => {
        const page = await pageWithScript(boxPage(), settings);
        try {
          assert.deepEqual(await notchOnBox(page, c.init, c.start ?? 0), {
            cancelled: c.cancelled,
            moved: c.moved,
          });
        } finally {
          await page.close();
        }
      });
    }
  }
});

describe('scroll target search', () => {
  // #outer (200 px high, content 1000 px) holds #inner (100 px high); the page itself scrolls
  // when #page is taller than the viewport.
  function nestedPage({ innerStyle = 'overflow-y: auto', innerContent = 200, pagePx = 0 } = {}) {
    return `<style>html, body { margin: 0; line-height: 20px }
      #outer { height: 200px; overflow-y: auto } #inner { height: 100px; ${innerStyle} }</style>
      <div id="outer"><div id="inner"><div id="leaf" style="height: ${innerContent}px"></div></div>
      <div style="height: 1000px"></div></div><div id="page" style="height: ${pagePx}px"></div>`;
  }
  const ALL = ['#inner', '#outer', ':root'];
  const cases = [
    { name: 'inner scroller in the middle moves', init: DOWN, moved: { '#inner': 60 } },
    { name: 'inner at its end passes on to the outer', init: DOWN, tops: { '#inner': 100 }, moved: { '#outer': 60 } },
    { name: 'inner at its top passes up to the outer', init: UP, tops: { '#outer': 100 }, moved: { '#outer': -60 } },
    { name: 'both at their ends pass on to the document', page: { pagePx: 2000 }, init: DOWN, tops: { '#inner': 100, '#outer': 1000 }, moved: { ':root': 60 } },
    { name: 'nothing can move: left to the engine', init: DOWN, tops: { '#inner': 100, '#outer': 1000 }, cancelled: false, moved: {} },
    { name: 'overflow hidden is no scroller', page: { innerStyle: 'overflow-y: hidden' }, init: DOWN, moved: { '#outer': 60 } },
    { name: 'overflow visible is no scroller', page: { innerStyle: 'overflow-y: visible' }, init: DOWN, moved: { '#outer': 60 } },
    { name: 'overflow scroll is a scroller', page: { innerStyle: 'overflow-y: scroll' }, init: DOWN, moved: { '#inner': 60 } },
    { name: 'overflow overlay is a scroller', page: { innerStyle: 'overflow-y: overlay' }, init: DOWN, moved: { '#inner': 60 } },
    { name: 'content 1 px over its box is no scroller', page: { innerContent: 101 }, init: DOWN, moved: { '#outer': 60 } },
    { name: 'content 2 px over its box scrolls', page: { innerContent: 102 }, init: DOWN, moved: { '#inner': 2 } },
    { name: 'down, 1 px from the end counts as the end', init: DOWN, tops: { '#inner': 99 }, moved: { '#outer': 60 } },
    { name: 'down, 2 px from the end still moves', init: DOWN, tops: { '#inner': 98 }, moved: { '#inner': 2 } },
    { name: 'up, 1 px from the top still moves', init: UP, tops: { '#inner': 1, '#outer': 100 }, moved: { '#inner': -1 } },
    { name: 'up, at the top passes on', init: UP, tops: { '#inner': 0, '#outer': 100 }, moved: { '#outer': -60 } },
    { name: 'document 1 px over the viewport does not scroll', page: { pagePx: 521 }, init: DOWN, tops: { '#inner': 100, '#outer': 1000 }, cancelled: false, moved: {} },
    { name: 'document 2 px over the viewport scrolls', page: { pagePx: 522 }, init: DOWN, tops: { '#inner': 100, '#outer': 1000 }, moved: { ':root': 2 } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await pageWithScript(nestedPage(c.page), { lines: 3, mode: 0 });
      try {
        // The viewport is 720 px high: #outer (200) plus #page decide whether the page scrolls.
        await page.evaluate((tops) => {
          for (const [s, top] of Object.entries(tops)) document.querySelector(s).scrollTop = top;
        }, c.tops ?? {});
        const start = await scrollTops(page.mainFrame(), ALL);
        const cancelled = await syntheticNotch(page.mainFrame(), '#leaf', c.init);
        const end = await scrollTops(page.mainFrame(), ALL);
        const moved = Object.fromEntries(
          ALL.filter((s) => end[s] !== start[s]).map((s) => [s, end[s] - start[s]]),
        );
        assert.deepEqual({ cancelled, moved }, { cancelled: c.cancelled ?? true, moved: c.moved });
      } finally {
        await page.close();
      }
    });
  }
});

describe('sub-frames hand over to the parent document', () => {
  // The script runs in both frames, as the host runs it in every context.
  async function framedPage({ frameContent, sandbox = false, parentScroller = false }) {
    const inner = `<style>html, body { margin: 0; line-height: 20px }</style>
      <div id="leaf" style="height: ${frameContent}px"></div>`;
    const frame = `<iframe id="frame" ${sandbox ? 'sandbox="allow-scripts"' : ''}
      style="display: block; border: 0; height: 100px; width: 300px"
      srcdoc="${inner.replaceAll('"', '&quot;')}"></iframe>`;
    const parent = `<style>html, body { margin: 0; line-height: 20px }
      #holder { height: 150px; overflow-y: auto }</style>
      ${parentScroller ? `<div id="holder">${frame}<div style="height: 500px"></div></div>` : frame}
      <div style="height: 2000px"></div>`;
    await allScripts();
    const script = await hostWheelScript({ lines: 3, mode: 0 });
    const page = await browser.newPage();
    await page.setContent(parent);
    const child = page.frames().find((f) => f !== page.mainFrame());
    await child.waitForLoadState();
    await runInFrame(page.mainFrame(), script);
    await runInFrame(child, script);
    // The child's script must be in place, so that an event left alone was the script's choice.
    assert.equal(await child.evaluate(() => typeof window.wmSetWheelScroll), 'function');
    return { page, child };
  }

  const cases = [
    { name: 'a frame that cannot scroll moves the parent document', frame: { frameContent: 50 }, moved: { parent: 60 } },
    { name: 'a frame with room scrolls itself', frame: { frameContent: 500 }, moved: { child: 60 } },
    { name: 'a frame at its end moves the parent document', frame: { frameContent: 500 }, childTop: 400, moved: { parent: 60 } },
    { name: 'the frame element climbs to a scroller in the parent', frame: { frameContent: 50, parentScroller: true }, moved: { holder: 60 } },
    { name: 'a frame whose element cannot be reached is left to the engine', frame: { frameContent: 50, sandbox: true }, cancelled: false, moved: {} },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page, child } = await framedPage(c.frame);
      try {
        await child.evaluate((top) => {
          document.scrollingElement.scrollTop = top;
        }, c.childTop ?? 0);
        const read = async () => ({
          parent: (await scrollTops(page.mainFrame(), [':root']))[':root'],
          holder: await page.evaluate(() => document.querySelector('#holder')?.scrollTop ?? 0),
          child: (await scrollTops(child, [':root']))[':root'],
        });
        const start = await read();
        const cancelled = await syntheticNotch(child, '#leaf', DOWN);
        const end = await read();
        const moved = Object.fromEntries(
          Object.keys(end).filter((k) => end[k] !== start[k]).map((k) => [k, end[k] - start[k]]),
        );
        assert.deepEqual({ cancelled, moved }, { cancelled: c.cancelled ?? true, moved: c.moved });
      } finally {
        await page.close();
      }
    });
  }
});

test('running the script a second time in a context changes nothing', async () => {
  const page = await pageWithScript(boxPage(), { lines: 3, mode: 0 });
  try {
    const setter = await page.evaluateHandle(() => window.wmSetWheelScroll);
    await runInFrame(page.mainFrame(), await hostWheelScript({ lines: 5, mode: 1 }));
    await runInFrame(page.mainFrame(), await hostWheelScript({ lines: 3, mode: 0 }));
    assert.equal(await page.evaluate((f) => f === window.wmSetWheelScroll, setter), true);
    assert.equal(await wheelListenerAttached(page), true);
    assert.deepEqual(await notchOnBox(page, DOWN), { cancelled: true, moved: 60 });
  } finally {
    await page.close();
  }
});
