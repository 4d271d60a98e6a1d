// The ipcRenderer bridge as page authors meet it, in real Chromium. The extension text is the
// one the real Wrenhost.exe handed to the (test) engine: it is read from the engine's trace at
// the start of the run, never kept as a copy here, so these tests follow the host's text.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { launchChromium, repoRoot } from './harness.mjs';
import { hostExtensionCode, openPage as openPageWith, withStandInSend } from './page-support.mjs';

let hostCode; // the extension text exactly as the host registered it
let pageCode; // the same text with the native `send` stood in by a recording function
let browser;

before(async () => {
  hostCode = await hostExtensionCode();
  pageCode = withStandInSend(hostCode);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

// A page whose every frame has the extension; `frames` maps paths to HTML.
function openPage(frames = {}) {
  return openPageWith(browser, { scripts: [pageCode], frames });
}

// Runs the extension text once more in the page's existing context, as a classic script.
async function rerunExtension(frame) {
  await frame.evaluate((code) => {
    const script = document.createElement('script');
    script.textContent = code;
    document.head.append(script);
    script.remove();
  }, pageCode);
}

describe('extension text', () => {
  test('is a single line, as the engine takes it', () => {
    assert.doesNotMatch(hostCode, /[\r\n\u2028\u2029]/);
    assert.ok(hostCode.length > 0);
  });
});

// Member names of an interface in the page authors' declaration file, in declaration order.
function declaredMembers(interfaceName) {
  const file = path.join(repoRoot, 'host', 'wrenmail-page.d.ts');
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest);
  const declaration = source.statements.find(
    (s) => ts.isInterfaceDeclaration(s) && s.name.text === interfaceName);
  assert.ok(declaration, `${interfaceName} is declared`);
  return declaration.members.map((m) => m.name.getText(source));
}

describe('ipcRenderer in a page', () => {
  test('declares the two globals and builds the object with its members in order', async () => {
    const page = await openPage({
      '/index.html': '<!doctype html><script>window.seenByPage = typeof ipcRenderer;</script>',
    });
    const seen = await page.evaluate(() => {
      // A `var` at the top of a script makes a global that cannot be deleted.
      const declaredWithVar = (name) =>
        Object.getOwnPropertyDescriptor(window, name)?.configurable === false;
      return {
        seenByPage: window.seenByPage,
        declaredWithVar: declaredWithVar('ipcRenderer'),
        timerDeclared: declaredWithVar('cefSelChangeTimer'),
        timer: typeof cefSelChangeTimer,
        keys: Object.keys(ipcRenderer),
        kinds: Object.values(ipcRenderer).map((v) => typeof v),
        listenersEmpty: Object.keys(ipcRenderer.listeners).length === 0,
        listenersPlain: Object.getPrototypeOf(ipcRenderer.listeners) === Object.prototype,
      };
    });
    assert.deepEqual(seen, {
      seenByPage: 'object',
      declaredWithVar: true,
      timerDeclared: true,
      timer: 'undefined',
      keys: ['send', 'listeners', 'registerObserver', 'unregisterObserver', 'on',
        'sendMessageToRenderer'],
      kinds: ['function', 'object', 'function', 'function', 'function', 'function'],
      listenersEmpty: true,
      listenersPlain: true,
    });
  });

  test('has exactly the members that the page authors\' declaration file describes', async () => {
    const page = await openPage();
    const keys = await page.evaluate(() => Object.keys(ipcRenderer));
    assert.deepEqual(keys, declaredMembers('WrenmailIpcRenderer'));
  });

  test('keeps an existing object and the timer, but always starts a new listeners table',
    async () => {
      const page = await openPage();
      await page.evaluate(() => {
        window.before = ipcRenderer;
        window.oldListeners = ipcRenderer.listeners;
        ipcRenderer.pageOwn = 'kept';
        ipcRenderer.registerObserver('k', () => {});
        cefSelChangeTimer = 42;
      });
      await rerunExtension(page.mainFrame());
      const seen = await page.evaluate(() => ({
        same: ipcRenderer === window.before,
        pageOwn: ipcRenderer.pageOwn,
        newTable: ipcRenderer.listeners !== window.oldListeners,
        tableEmpty: Object.keys(ipcRenderer.listeners).length === 0,
        timer: cefSelChangeTimer,
      }));
      assert.deepEqual(seen, { same: true, pageOwn: 'kept', newTable: true, tableEmpty: true,
        timer: 42 });
    });

  test('replaces a global that holds a falsy value with a new object', async () => {
    const page = await openPage();
    for (const falsy of ['0', "''", 'null', 'false', 'undefined', 'NaN']) {
      await page.evaluate(`ipcRenderer = ${falsy};`);
      await rerunExtension(page.mainFrame());
      const kind = await page.evaluate(() =>
        ipcRenderer !== null && typeof ipcRenderer === 'object' &&
        typeof ipcRenderer.send === 'function');
      assert.equal(kind, true, `after ipcRenderer = ${falsy}`);
    }
  });

  test('on is registerObserver; a second registration replaces the first', async () => {
    const page = await openPage();
    const seen = await page.evaluate(() => {
      const calls = [];
      const first = ipcRenderer.on('k', (...a) => calls.push(['first', ...a]));
      ipcRenderer.registerObserver('k', (...a) => calls.push(['second', ...a]));
      const dispatched = ipcRenderer.sendMessageToRenderer('k', 1, 'two', undefined, 4);
      return { same: ipcRenderer.on === ipcRenderer.registerObserver, first, dispatched, calls,
        keys: Object.keys(ipcRenderer.listeners) };
    });
    assert.deepEqual(seen, {
      same: true,
      first: undefined,
      dispatched: undefined,
      calls: [['second', 1, 'two', undefined, 4]],
      keys: ['k'],
    });
  });

  test('unregisterObserver removes the entry and ignores unknown keys', async () => {
    const page = await openPage();
    const seen = await page.evaluate(() => {
      const calls = [];
      ipcRenderer.on('k', () => calls.push('k'));
      ipcRenderer.on('other', () => calls.push('other'));
      const removed = ipcRenderer.unregisterObserver('k');
      const unknown = ipcRenderer.unregisterObserver('never registered');
      ipcRenderer.sendMessageToRenderer('k');
      ipcRenderer.sendMessageToRenderer('other');
      return { removed, unknown, calls, keys: Object.keys(ipcRenderer.listeners) };
    });
    assert.deepEqual(seen, { removed: undefined, unknown: undefined, calls: ['other'],
      keys: ['other'] });
  });

  test('sendMessageToRenderer does nothing for missing and non-function entries', async () => {
    const page = await openPage();
    const rows = await page.evaluate(() => {
      const run = (name, prepare, key) => {
        ipcRenderer.listeners = {};
        prepare();
        try {
          return { name, result: ipcRenderer.sendMessageToRenderer(key, 'x'), threw: false };
        } catch (e) {
          return { name, threw: String(e) };
        }
      };
      return [
        run('no entry', () => {}, 'k'),
        run('number entry', () => { ipcRenderer.listeners.k = 5; }, 'k'),
        run('string entry', () => { ipcRenderer.listeners.k = 'f'; }, 'k'),
        run('object entry', () => { ipcRenderer.listeners.k = {}; }, 'k'),
        run('null entry', () => { ipcRenderer.listeners.k = null; }, 'k'),
        run('inherited toString', () => {}, 'toString'),
        run('inherited __defineGetter__', () => {}, '__defineGetter__'),
        run('inherited constructor', () => {}, 'constructor'),
        run('listeners null', () => { ipcRenderer.listeners = null; }, 'k'),
        run('listeners undefined', () => { ipcRenderer.listeners = undefined; }, 'k'),
      ];
    });
    for (const row of rows) {
      assert.deepEqual(row, { name: row.name, result: undefined, threw: false }, row.name);
    }
  });

  test('a listener gets the remaining arguments and its result is discarded', async () => {
    const page = await openPage();
    const seen = await page.evaluate(() => {
      const obj = { id: 1 };
      let got;
      ipcRenderer.on('k', (...a) => { got = a; return 'listener result'; });
      const result = ipcRenderer.sendMessageToRenderer('k', obj, null, 3);
      return { result, sameObject: got[0] === obj, rest: got.slice(1), count: got.length };
    });
    assert.deepEqual(seen, { result: undefined, sameObject: true, rest: [null, 3], count: 3 });
  });

  test('send passes every argument in order to the native send and returns undefined',
    async () => {
      const page = await openPage();
      const seen = await page.evaluate(() => {
        const obj = { id: 1 };
        const results = [
          ipcRenderer.send('name', 'a', 'b'),
          ipcRenderer.send('name'),
          ipcRenderer.send('name', 1, true, obj, undefined, null, 'last'),
          ipcRenderer.send(),
          ipcRenderer.send(7, obj),
        ];
        const calls = globalThis.nativeSendCalls;
        return {
          results,
          calls: calls.map((c) => c.map((v) => (v === obj ? 'the object' : v))),
          lengths: calls.map((c) => c.length),
        };
      });
      assert.deepEqual(seen.results, [undefined, undefined, undefined, undefined, undefined]);
      assert.deepEqual(seen.calls, [
        ['name', 'a', 'b'],
        ['name'],
        ['name', 1, true, 'the object', undefined, null, 'last'],
        [],
        [7, 'the object'],
      ]);
      // An `undefined` argument is passed, not dropped: the native side makes an entry of it.
      assert.deepEqual(seen.lengths, [3, 1, 7, 0, 2]);
    });

  test('members reach the object through the global name when they run', async () => {
    const page = await openPage();
    const seen = await page.evaluate(() => {
      const { registerObserver, unregisterObserver, sendMessageToRenderer, on } = ipcRenderer;
      const calls = [];
      const original = ipcRenderer;
      const stranger = { listeners: {} };
      ipcRenderer = { listeners: {} };
      registerObserver.call(stranger, 'k', (...a) => calls.push(['k', ...a]));
      on('j', () => calls.push(['j']));
      sendMessageToRenderer.call(stranger, 'k', 1);
      const afterRegister = Object.keys(ipcRenderer.listeners);
      unregisterObserver.call(stranger, 'k');
      sendMessageToRenderer('k', 2);
      return {
        afterRegister,
        afterUnregister: Object.keys(ipcRenderer.listeners),
        strangerUntouched: Object.keys(stranger.listeners).length === 0,
        originalUntouched: Object.keys(original.listeners).length === 0,
        calls,
      };
    });
    assert.deepEqual(seen, {
      afterRegister: ['k', 'j'],
      afterUnregister: ['j'],
      strangerUntouched: true,
      originalUntouched: true,
      calls: [['k', 1]],
    });
  });

  test('every frame has its own object, table and native send', async () => {
    const page = await openPage({
      '/index.html': '<!doctype html><iframe name="child" src="/frame.html"></iframe>',
      '/frame.html': '<!doctype html><script>window.seenByFrame = typeof ipcRenderer;</script>',
    });
    const child = page.frame({ name: 'child' });
    await child.waitForLoadState();
    await page.evaluate(() => {
      ipcRenderer.on('main only', () => {});
      ipcRenderer.send('from main');
    });
    await child.evaluate(() => ipcRenderer.send('from frame', 'x'));
    const seen = await page.evaluate(() => {
      const childWindow = window.frames.child;
      return {
        seenByFrame: childWindow.seenByFrame,
        distinct: childWindow.ipcRenderer !== ipcRenderer,
        childTable: Object.keys(childWindow.ipcRenderer.listeners),
        mainCalls: globalThis.nativeSendCalls,
        childCalls: childWindow.nativeSendCalls,
      };
    });
    assert.deepEqual(seen, {
      seenByFrame: 'object',
      distinct: true,
      childTable: [],
      mainCalls: [['from main']],
      childCalls: [['from frame', 'x']],
    });
  });
});
