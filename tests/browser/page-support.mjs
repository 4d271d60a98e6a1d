// Pages with the host's texts, as the engine shows them: the ipcRenderer extension text that the
// real Wrenhost.exe registered (from the test engine's trace, never a copy), with its native
// `send` stood in by a recording function, run in every frame before the frame's own scripts.

import assert from 'node:assert/strict';
import { runHost } from './harness.mjs';

export const EXTENSION_NAME = 'ipcRendererNorrow';
export const ORIGIN = 'http://wren.test';
const NATIVE_SEND = 'native function send();';

// The engine binds "native function send();" to the host's handler; in a page that statement
// does not parse. Exactly that statement is replaced by a declaration of a recording function
// of the same name, local to the member `send` just as the native one is. It records its
// arguments in the frame's own `nativeSendCalls` and returns a marker, so a member that passed
// the native result on would show.
const STAND_IN_SEND =
  'function send() { (globalThis.nativeSendCalls ??= []).push(Array.from(arguments)); ' +
  "return 'native result'; }";

export function withStandInSend(code) {
  assert.equal(code.split(NATIVE_SEND).length, 2, 'the text declares the native send once');
  return code.replace(NATIVE_SEND, STAND_IN_SEND);
}

// The extension text exactly as the host registered it in a renderer.
export async function hostExtensionCode() {
  const trace = await runHost({ steps: [{ op: 'webkit_initialized' }] });
  const registrations = trace.filter((e) => e.event === 'register_extension');
  assert.equal(registrations.length, 1, 'one registration per renderer process');
  assert.equal(registrations[0].name, EXTENSION_NAME);
  return registrations[0].code;
}

// Opens `${ORIGIN}/index.html` in a new context of `browser`; every frame runs `scripts` (texts,
// in order) before its own scripts, the way the engine runs a registered extension in each new
// context. `frames` maps paths to HTML. DevTools' new-document scripts run as classic scripts,
// so their `var`s are globals.
export async function openPage(browser, { scripts, frames = {} }) {
  const pages = { '/index.html': '<!doctype html><title>page</title>', ...frames };
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route(`${ORIGIN}/**`, (route) => {
    const body = pages[new URL(route.request().url()).pathname];
    return body === undefined
      ? route.fulfill({ status: 404, body: '' })
      : route.fulfill({ status: 200, contentType: 'text/html', body });
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Page.enable'); // new-document scripts are only kept for an enabled domain
  for (const source of scripts) {
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source });
  }
  await page.goto(`${ORIGIN}/index.html`);
  return page;
}
