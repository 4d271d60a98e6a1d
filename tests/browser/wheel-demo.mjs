// Demonstration of the host's wheel work (run by scripts/demo-host.sh after the build):
//  1. Wrenhost.exe runs a renderer scenario under Wine against the test engine; what it
//     registered, injected and sent is printed from the engine's trace;
//  2. a page in headless Chromium gets the wheel script exactly as the host produced it for three
//     lines per notch, takes one real wheel notch, and before/after screenshots are saved.
// Usage: node wheel-demo.mjs <output folder>

import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, runHost } from './harness.mjs';
import { runInFrame } from './wheel-support.mjs';

const outDir = path.resolve(process.argv[2] ?? 'wheel-demo');
mkdirSync(outDir, { recursive: true });

const LINES = 3;

function shorten(text, max = 110) {
  return text.length <= max ? text : `${text.slice(0, max)}... (${text.length} characters)`;
}

console.log(`== Wrenhost.exe as a renderer child, --wm-wheel-lines=${LINES}, test engine`);
const events = await runHost({
  steps: [
    { op: 'webkit_initialized' },
    { op: 'context_created', frame: 'main' },
    { op: 'context_created', frame: 'sub1' },
    {
      op: 'call', frame: 'main', extension: 'ipcRendererNorrow', function: 'send',
      args: [{ type: 'string', value: 'demoMessage' }, { type: 'string', value: 'hello' }],
    },
    { op: 'process_message', frame: 'main', name: 'wmWheelScrollLines', args: [{ type: 'int', value: 5 }] },
  ],
  switches: [`--wm-wheel-lines=${LINES}`, '--wm-wheel-listener=0'],
});
let script;
for (const e of events) {
  if (e.event === 'register_extension') {
    console.log(`registered  extension "${e.name}": ${shorten(e.code)}`);
  } else if (e.event === 'execute_java_script') {
    console.log(`injected    in frame ${e.frame}: ${shorten(e.code)}`);
    const values = ['cfgLines', 'mode', 'sysLarge']
      .map((name) => e.code.match(new RegExp(`var ${name} = ([^;]*);`)))
      .filter(Boolean)
      .map((m) => m[0].slice(4, -1));
    if (values.length) console.log(`            its settings: ${values.join(', ')}`);
    if (e.frame === 'main' && script === undefined) script = e.code;
  } else if (e.event === 'send_process_message') {
    const target = e.target === 0 ? 'the browser process' : `process ${e.target}`;
    console.log(`sent        to ${target}: "${e.name}" ${JSON.stringify(e.args)}`);
  } else if (e.event === 'message_result') {
    console.log(`message     "${e.name}" in frame ${e.frame}: handled ${e.handled}`);
  } else if (e.event === 'exit') {
    console.log(`exit        engine result ${e.code}`);
  }
}
if (script === undefined) throw new Error('the host injected no script into the main frame');

console.log(`\n== headless Chromium: one wheel notch with the host's script (${LINES} lines)`);
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 520, height: 300 } });
  const rows = Array.from({ length: 60 }, (_, i) => `<p>Line ${i + 1}: the quick brown fox</p>`);
  await page.setContent(`<style>html, body { margin: 0 }
    body { font: 18px/30px sans-serif; padding: 0 12px } p { margin: 0 }</style>${rows.join('')}`);
  await runInFrame(page.mainFrame(), script);
  const before = path.join(outDir, 'before.png');
  const after = path.join(outDir, 'after.png');
  await page.screenshot({ path: before });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: 200, y: 150, deltaX: 0, deltaY: 100 });
  await cdp.detach();
  await page.waitForTimeout(600);
  const state = await page.evaluate(() => {
    const top = document.scrollingElement.scrollTop;
    const first = [...document.querySelectorAll('p')].find((p) => p.getBoundingClientRect().bottom > 0);
    return { top, first: first.textContent };
  });
  await page.screenshot({ path: after });
  console.log(`line height 30 px; the engine alone would scroll 100 px for this notch`);
  console.log(`after one notch: scrollTop ${state.top} px (${state.top / 30} lines), top line now "${state.first}"`);
  console.log(`screenshots: ${before}\n             ${after}`);
} finally {
  await browser.close();
}
