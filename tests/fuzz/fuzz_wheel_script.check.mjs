// Companion of fuzz_wheel_script: a JavaScript engine parses every sampled script and update
// line, then runs them against a stand-in window and checks that the wheel listener is there
// exactly when the mode and the lines ask for it.
//   node fuzz_wheel_script.check.mjs SAMPLE_DIR
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

const dir = process.argv[2];
const failures = [];
let checked = 0;

function standInWindow() {
  const listeners = [];
  const window = {
    addEventListener(type, fn, options) {
      listeners.push({ type, fn, passive: options && options.passive });
    },
    removeEventListener(type, fn) {
      const i = listeners.findIndex((l) => l.type === type && l.fn === fn);
      if (i >= 0) listeners.splice(i, 1);
    },
  };
  return { window, listeners };
}

function check(sample) {
  for (const key of ['script', 'update']) {
    new Function(sample[key]); // throws a SyntaxError when the text is no JavaScript
  }
  const { window, listeners } = standInWindow();
  const context = vm.createContext({ window, document: {} });
  vm.runInContext(sample.script, context);
  if (typeof window.wmSetWheelScroll !== 'function') throw new Error('wmSetWheelScroll missing');
  const want = sample.mode === 1 || (sample.mode !== 2 && (sample.lines > 0 || sample.sysLarge));
  const expectAttached = (what) => {
    const wheel = listeners.filter((l) => l.type === 'wheel');
    if (wheel.length !== (want ? 1 : 0)) throw new Error(`${what}: ${wheel.length} wheel listeners`);
    if (want && wheel[0].passive !== false) throw new Error(`${what}: listener is passive`);
  };
  expectAttached('after the script');
  vm.runInContext(sample.script, context);
  expectAttached('after the script ran again');
  vm.runInContext(sample.update, context);
  expectAttached('after the update line');
}

for (const name of readdirSync(dir)) {
  if (!name.endsWith('.json')) continue;
  try {
    check(JSON.parse(readFileSync(join(dir, name), 'utf8')));
    checked += 1;
  } catch (error) {
    failures.push(`${name}: ${error.message}`);
  }
}
console.log(`fuzz_wheel_script.check: ${checked} sampled script pairs parse and run as JavaScript`);
for (const failure of failures) console.log(`FAILED ${failure}`);
process.exit(failures.length === 0 && checked > 0 ? 0 : 1);
