// The browser-side examples of the integrator's guide (docs/INTEGRATING.md), checked against the
// real Wrenhost.exe (with the test engine) and in headless Chromium with the host's real page
// texts: the example page, the message format, the message the host handles, the host's command
// line and the release settings. The installer's examples and the Wrenstart.exe and
// Wrencheck.exe command lines are checked against the real programs by guide_install_tests.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir, launchChromium, repoRoot, runHost, runHostCommand } from './harness.mjs';
import { hostExtensionCode, openPage, withStandInSend } from './page-support.mjs';

const GUIDE = path.join(repoRoot, 'docs', 'INTEGRATING.md');
const TYPINGS = path.join(repoRoot, 'host', 'wrenmail-page.d.ts');
const examples = JSON.parse(execFileSync('python3',
  [path.join(repoRoot, 'tests', 'guide', 'guide_examples.py'), 'json', GUIDE], { encoding: 'utf8' }));

// Every kind of example the guide may hold, and the test that checks it. A kind that is not
// listed here is an example that nothing checks.
const CHECKED_BY = {
  layout: 'guide_install_tests',
  'install-config': 'guide_install_tests',
  'install-writer': 'guide_install_tests (compiled into it)',
  'log-installed': 'guide_install_tests',
  'log-malformed': 'guide_install_tests',
  'wrencheck-install': 'guide_install_tests',
  'wrencheck-engine': 'guide_install_tests',
  'wrencheck-switches': 'guide_install_tests',
  command: 'guide_install_tests (Wrenstart.exe, Wrencheck.exe) and this file (Wrenhost.exe)',
  'ipc-call': 'this file',
  'ipc-message': 'this file',
  'host-message': 'this file',
  'client-script': 'this file',
  'example-page': 'this file',
};
const COMMAND_PROGRAMS = ['Wrenstart.exe', 'Wrencheck.exe', 'Wrenhost.exe'];

const ofKind = (kind) => examples.filter((e) => e.kind === kind);
const linesOf = (example) => example.text.split('\n').filter((l) => l.trim() !== '');
const where = (example) => `the example at line ${example.line} of the guide`;

function theExample(kind) {
  const found = ofKind(kind);
  assert.equal(found.length, 1, `the guide has ${found.length} examples "${kind}"; one expected`);
  return found[0];
}

// The guide's examples that directly follow `example` and are of `kind`.
function followingOfKind(example, kind) {
  const following = [];
  for (const next of examples.slice(examples.indexOf(example) + 1)) {
    if (next.kind !== kind) break;
    following.push(next);
  }
  return following;
}

// A message as the guide writes it: `name "<text>"`, then one line per argument, its index and
// its value (a JSON string, or an integer), optionally followed by a comment.
function parseMessage(example) {
  const [first, ...rest] = linesOf(example);
  const name = first.match(/^name (".*")$/);
  assert.ok(name, `${where(example)}: the first line is name "..."`);
  const args = rest.map((line, index) => {
    const match = line.match(/^(\d+) +("(?:[^"\\]|\\.)*"|-?\d+)(?: +.*)?$/);
    assert.ok(match, `${where(example)}: "${line}" is no argument line`);
    assert.equal(Number(match[1]), index, `${where(example)}: arguments in order from 0`);
    const value = JSON.parse(match[2]);
    return typeof value === 'string' ? { type: 'string', value } : { type: 'int', value };
  });
  return { name: JSON.parse(name[1]), args };
}

// A JavaScript value as the test engine's typed value, the way the engine hands a page's
// argument to the host's native function.
const TYPED_VALUE = `(v) => v === undefined ? { type: 'undefined' }
  : v === null ? { type: 'null' }
  : typeof v === 'string' ? { type: 'string', value: v }
  : typeof v === 'boolean' ? { type: 'bool', value: v }
  : typeof v === 'number' ? (Number.isInteger(v) ? { type: 'int', value: v } : { type: 'double', value: v })
  : { type: 'object' }`;

// The native sends a frame's scripts made so far, as typed values.
function recordedCalls(frame) {
  return frame.evaluate(`(globalThis.nativeSendCalls ?? []).map((c) => c.map(${TYPED_VALUE}))`);
}

// What the browser process receives when page script in `frame` ("main" or a sub-frame) makes
// these native calls of the real host: the messages from the test engine's trace.
async function messagesFor(calls, frame) {
  const trace = await runHost({
    steps: [
      { op: 'webkit_initialized' },
      { op: 'context_created', frame: 'main' },
      { op: 'context_created', frame: 'sub1' },
      ...calls.map((args) => ({ op: 'call', frame, extension: 'ipcRendererNorrow',
        function: 'send', args })),
    ],
  });
  return trace.filter((e) => e.event === 'send_process_message').map((m) => ({
    frame: m.frame,
    target: m.target,
    name: m.name,
    args: m.args,
  }));
}

// What the guide says the browser process receives: through the main frame, to the browser.
const received = (message) => ({ frame: 'main', target: 0, ...message });

let extensionCode;
let browser;

before(async () => {
  extensionCode = await hostExtensionCode();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

describe('the guide as a whole', () => {
  test('every example is of a kind that a test checks', () => {
    assert.ok(examples.length > 0);
    for (const example of examples) {
      assert.ok(CHECKED_BY[example.kind],
        `${where(example)} ("${example.info}") is of no kind that a test checks`);
      assert.ok(['', '32', '64'].includes(example.bitness), `${where(example)}: bitness`);
    }
  });

  test('every command line runs a program whose tests run the guide\'s commands', () => {
    for (const example of ofKind('command')) {
      for (const line of linesOf(example)) {
        assert.ok(COMMAND_PROGRAMS.includes(line.split(' ')[0]),
          `${where(example)}: "${line}" runs no program that the guide's tests run`);
      }
    }
  });

  test('the settings table gives the build\'s values', () => {
    const cmake = ['CMakeLists.txt', 'host/CMakeLists.txt']
      .map((f) => readFileSync(path.join(repoRoot, f), 'utf8')).join('\n');
    const guide = readFileSync(GUIDE, 'utf8');
    const rows = [...guide.matchAll(/^\| `(WREN[A-Z_]+)` \| `([^`]*)` \|/gm)];
    assert.deepEqual(rows.map((r) => r[1]).sort(), ['WRENHOST_CEF_API_HASH',
      'WRENHOST_CEF_API_VERSION', 'WRENHOST_CEF_VERSION', 'WRENSTART_PUBLISHER']);
    for (const [, name, value] of rows) {
      const set = cmake.match(new RegExp(`set\\(${name} "?([^"\\s]+(?: [^"\\s]+)*)"? CACHE`));
      assert.ok(set, `${name} is set in the build`);
      assert.equal(value, set[1], name);
    }
  });
});

describe('messages from pages', () => {
  test('each call shown reaches the browser process as the guide shows, from any frame',
    async () => {
      const calls = ofKind('ipc-call');
      assert.ok(calls.length > 0, 'the guide shows a call');
      for (const call of calls) {
        const shown = followingOfKind(call, 'ipc-message');
        assert.equal(shown.length, 1, `${where(call)} is followed by the message it sends`);
        const page = await openPage(browser, { scripts: [withStandInSend(extensionCode)] });
        await page.evaluate((text) => (0, eval)(text), call.text);
        const native = await recordedCalls(page.mainFrame());
        await page.context().close();
        for (const frame of ['main', 'sub1']) {
          assert.deepEqual(await messagesFor(native, frame), [received(parseMessage(shown[0]))],
            `${where(call)}, called in frame ${frame}`);
        }
      }
    });
});

describe('the message the host handles', () => {
  test('is handled, and the frame\'s page gets the new number of lines', async () => {
    const message = parseMessage(theExample('host-message'));
    const trace = await runHost({
      steps: [
        { op: 'context_created', frame: 'main' },
        { op: 'process_message', frame: 'main', name: message.name, args: message.args },
      ],
    });
    const results = trace.filter((e) => e.event === 'message_result');
    assert.deepEqual(results.map((r) => [r.name, r.handled]), [[message.name, true]]);
    const scripts = trace.filter((e) => e.event === 'execute_java_script');
    assert.equal(scripts.length, 2, 'the wheel script, then the update');
    assert.equal(scripts[1].frame, 'main');
    const lines = message.args[0].value;
    assert.equal(scripts[1].code,
      `if (window.wmSetWheelScroll) window.wmSetWheelScroll(${lines});`);
    assert.ok(readFileSync(GUIDE, 'utf8').replace(/\s+/g, ' ').includes(scripts[1].code),
      'the guide names the update the host runs');
  });
});

// The engine's scheme options, bit by bit, as the guide names them.
const SCHEME_OPTION_BITS = {
  standard: 1, local: 2, 'display-isolated': 4, secure: 8, 'cors-enabled': 16,
  'csp-bypassing': 32, 'fetch-enabled': 64,
};

// The registrations that a well-formed value of --wm-custom-schemes asks for: [name, options].
function registrationsOf(value) {
  return (value ?? '').split(';').filter((entry) => entry !== '').map((entry) => {
    const [name, words] = entry.split(':');
    const options = (words ?? '').split(',').filter((w) => w !== '').reduce((bits, word) => {
      assert.ok(SCHEME_OPTION_BITS[word], `"${word}" is an option the guide names`);
      return bits | SCHEME_OPTION_BITS[word];
    }, 0);
    return [name, options];
  });
}

// Scenario steps in which script calls send from a sub-frame at each of `urls` in turn; the
// message's name is the frame's URL.
function sendsFromFramesAt(urls) {
  return urls.flatMap((url, i) => [
    { op: 'context_created', frame: `frame${i}`, url },
    { op: 'call', frame: `frame${i}`, extension: 'ipcRendererNorrow', function: 'send',
      args: [{ type: 'string', value: url }] },
  ]);
}

describe('the host\'s command line', () => {
  // Each command as the engine would start it: Wrenhost.exe in a folder of its own, the engine
  // where the command's relative --wm-cef-dir points, the current folder elsewhere.
  test('every Wrenhost.exe command loads the engine it names and takes its switches',
    async () => {
      const commands = ofKind('command').flatMap(linesOf).filter((l) => l.startsWith('Wrenhost.exe'));
      assert.ok(commands.length > 0, 'the guide shows the host\'s command line');
      for (const command of commands) {
        const [, ...args] = command.split(' ');
        const value = (name) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
        const cefDir = value('wm-cef-dir');
        assert.ok(cefDir && !/^[A-Za-z]:|^\\/.test(cefDir),
          `${command}: the test places the engine at a relative --wm-cef-dir`);
        const work = mkdtempSync(path.join(tmpdir(), 'wrenhost-guide-'));
        try {
          const program = path.join(work, 'Wrenhost.exe');
          copyFileSync(path.join(buildDir, 'bin', 'Wrenhost.exe'), program);
          mkdirSync(path.join(work, ...cefDir.split('\\')), { recursive: true });
          copyFileSync(path.join(buildDir, 'testengine', 'libcef.dll'),
            path.join(work, ...cefDir.split('\\'), 'libcef.dll'));
          // A page of each listed origin, and one of an origin that no command lists.
          const origins = value('wm-ipc-origins')?.split(';') ?? [];
          const listedPages = origins.map((origin) => `${origin}/page.html`);
          const strangerPage = 'https://stranger.example/page.html';
          const trace = await runHostCommand({
            program,
            args,
            steps: [
              { op: 'webkit_initialized' },
              { op: 'context_created', frame: 'main' },
              ...sendsFromFramesAt([...listedPages, strangerPage]),
            ],
          });
          const processes = trace.filter((e) => e.event === 'execute_process');
          assert.deepEqual(processes.map((e) => e.type), [value('type')], command);
          // Each scheme the command names is registered once, with the options it names.
          const registered = trace.filter((e) => e.event === 'register_custom_scheme');
          assert.deepEqual(registered.map((e) => [e.name, e.options, e.result]),
            registrationsOf(value('wm-custom-schemes')).map(([name, options]) => [name, options, 1]),
            `${command}: the schemes registered`);
          assert.equal(trace.filter((e) => e.event === 'register_extension').length, 1, command);
          const [wheel] = trace.filter((e) => e.event === 'execute_java_script');
          assert.ok(wheel, `${command}: the wheel script ran`);
          for (const [variable, name] of [['cfgLines', 'wm-wheel-lines'], ['mode', 'wm-wheel-listener']]) {
            const start = `var ${variable} = ${Number(value(name) ?? 0)};`;
            assert.ok(wheel.code.includes(start), `${command}: the wheel script has ${start}`);
          }
          // With a list only the pages of its origins send; without one every page does.
          const sent = trace.filter((e) => e.event === 'send_process_message');
          assert.deepEqual(sent.map((m) => [m.frame, m.name]),
            (origins.length > 0 ? listedPages : [strangerPage]).map((page) => ['main', page]),
            `${command}: the messages sent`);
        } finally {
          rmSync(work, { recursive: true, force: true });
        }
      }
    });
});

describe('the example page', () => {
  const example = () => theExample('example-page');
  const pageScript = () => {
    const match = example().text.match(/<script>([\s\S]*?)<\/script>/);
    assert.ok(match, 'the example page has a script');
    return match[1];
  };

  test('runs with the host\'s texts, sends the messages the guide shows and sets the wheel',
    async () => {
      const wheelTrace = await runHost({
        steps: [{ op: 'context_created', frame: 'main' }],
        switches: ['--wm-wheel-lines=0', '--wm-wheel-listener=0'],
      });
      const wheelScript = wheelTrace.find((e) => e.event === 'execute_java_script').code;
      const page = await openPage(browser, {
        scripts: [withStandInSend(extensionCode), wheelScript],
        frames: { '/index.html': example().text },
      });
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      try {
        await page.reload(); // with the error listener in place from the start
        for (const script of ofKind('client-script')) {
          await page.evaluate((text) => (0, eval)(text), script.text);
        }
        assert.deepEqual(errors, []);
        const shown = followingOfKind(example(), 'ipc-message').map(parseMessage);
        assert.ok(shown.length > 0, 'the example page is followed by the messages it sends');
        const native = await recordedCalls(page.mainFrame());
        assert.deepEqual(await messagesFor(native, 'main'), shown.map(received));

        // One notch down on the list: the page's own number of lines, in its line height. In
        // automatic mode the script would leave such a notch to the engine.
        const lines = Number(pageScript().match(/wmSetWheelScroll\((\d+)\)/)?.[1]);
        assert.ok(lines > 0, 'the example sets a number of lines');
        const moved = await page.evaluate(() => {
          const list = document.getElementById('list');
          const before = list.scrollTop;
          list.firstElementChild.dispatchEvent(new WheelEvent('wheel', {
            bubbles: true, cancelable: true, deltaY: 100, deltaMode: 0, wheelDeltaY: -120,
          }));
          return { by: list.scrollTop - before, lineHeight: parseFloat(getComputedStyle(list).lineHeight) };
        });
        assert.equal(moved.by, lines * moved.lineHeight);
      } finally {
        await page.context().close();
      }
    });

  test('its script type-checks against the shipped typings', async () => {
    const work = mkdtempSync(path.join(tmpdir(), 'wren-guide-page-'));
    try {
      mkdirSync(path.join(work, 'sdk'));
      copyFileSync(TYPINGS, path.join(work, 'sdk', 'wrenmail-page.d.ts'));
      writeFileSync(path.join(work, 'page.js'), pageScript());
      writeFileSync(path.join(work, 'tsconfig.json'), JSON.stringify({
        compilerOptions: { strict: true, noEmit: true, allowJs: true, checkJs: true,
          target: 'ES2020', lib: ['ES2020', 'DOM'], types: [] },
        files: ['page.js'],
      }));
      const tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');
      const { code, output } = await new Promise((resolve) => {
        execFile(process.execPath, [tsc, '-p', work], (error, stdout, stderr) => {
          resolve({ code: error ? error.code : 0, output: stdout + stderr });
        });
      });
      assert.equal(code, 0, output);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });
});
