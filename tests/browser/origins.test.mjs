// The host's origin of a frame URL ("wm-ipc-origins") against Chromium's own: each URL of the
// table goes through `new URL(u).origin` in headless Chromium and through the host's origin rules
// (ipc-origin-probe.exe, built from the host's code, under Wine). Chromium's answer is the
// expected one; only the rows Chromium cannot judge carry an answer of their own.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { HANG_BOUND_MS, buildDir, launchChromium, windowsPath } from './harness.mjs';

// URLs that Chromium parses, by what they try, each with the origin Chromium gives it. A row with
// `refused` is one whose origin the host does not compute (it then has none, so it never
// matches); the engine reports its URL in the canonical form (`href`), whose origin the host must
// compute like Chromium.
const PARSED = [
  // letter case
  { url: 'https://app.wrenmail.local/inbox.html', origin: 'https://app.wrenmail.local' },
  { url: 'HTTPS://APP.WRENMAIL.LOCAL/inbox.html', origin: 'https://app.wrenmail.local' },
  { url: 'https://App.WrenMail.Local:8443/', origin: 'https://app.wrenmail.local:8443' },
  // ports
  { url: 'https://app.wrenmail.local:443/', origin: 'https://app.wrenmail.local' },
  { url: 'https://app.wrenmail.local:0443/', origin: 'https://app.wrenmail.local' },
  { url: 'https://app.wrenmail.local:/', origin: 'https://app.wrenmail.local' },
  { url: 'https://app.wrenmail.local:80/', origin: 'https://app.wrenmail.local:80' },
  { url: 'http://app.wrenmail.local:80/', origin: 'http://app.wrenmail.local' },
  { url: 'http://app.wrenmail.local:443/', origin: 'http://app.wrenmail.local:443' },
  { url: 'http://localhost:8080/index.html', origin: 'http://localhost:8080' },
  { url: 'https://app.wrenmail.local:65535/', origin: 'https://app.wrenmail.local:65535' },
  { url: 'https://app.wrenmail.local:0/', origin: 'https://app.wrenmail.local:0' },
  { url: 'ws://chat.wrenmail.local:80/', origin: 'ws://chat.wrenmail.local' },
  { url: 'wss://chat.wrenmail.local:443/', origin: 'wss://chat.wrenmail.local' },
  { url: 'wss://chat.wrenmail.local:80/', origin: 'wss://chat.wrenmail.local:80' },
  { url: 'ftp://files.wrenmail.local:21/', origin: 'ftp://files.wrenmail.local' },
  { url: 'ftp://files.wrenmail.local:2121/', origin: 'ftp://files.wrenmail.local:2121' },
  // user info, path, query and fragment
  { url: 'https://user:secret@app.wrenmail.local/', origin: 'https://app.wrenmail.local' },
  { url: 'https://app.wrenmail.local@stranger.test/', origin: 'https://stranger.test' },
  { url: 'https://a@b@app.wrenmail.local/', origin: 'https://app.wrenmail.local' },
  { url: 'https://stranger.test#@app.wrenmail.local', origin: 'https://stranger.test' },
  { url: 'https://stranger.test?@app.wrenmail.local', origin: 'https://stranger.test' },
  { url: 'https://stranger.test\\@app.wrenmail.local/', origin: 'https://stranger.test' },
  { url: 'https://app.wrenmail.local/a/b?c=d#e', origin: 'https://app.wrenmail.local' },
  // how special URLs may be written
  { url: 'https:app.wrenmail.local/inbox', origin: 'https://app.wrenmail.local' },
  { url: 'https:////app.wrenmail.local/inbox', origin: 'https://app.wrenmail.local' },
  { url: 'https:\\\\app.wrenmail.local\\inbox', origin: 'https://app.wrenmail.local' },
  { url: '  https://app.wrenmail.local/  ', origin: 'https://app.wrenmail.local' },
  { url: 'https://app.wren\tmail.lo\ncal/', origin: 'https://app.wrenmail.local' },
  // hosts
  { url: 'https://app.wrenmail.local./', origin: 'https://app.wrenmail.local.' },
  { url: 'https://%61pp.wrenmail.local/', origin: 'https://app.wrenmail.local' },
  { url: 'https://app.wrenmail.loca%6C/', origin: 'https://app.wrenmail.local' },
  { url: 'https://ab%61', origin: 'https://aba' }, // an escape at the very end
  { url: 'https://%41pp.wrenmail.local%2E/', origin: 'https://app.wrenmail.local.' },
  { url: 'https://a%20b.wrenmail.local/', origin: 'https://a%20b.wrenmail.local' },
  { url: 'https://*.wrenmail.local/', origin: 'https://%2A.wrenmail.local' },
  { url: 'https://a_b.wrenmail.local/', origin: 'https://a_b.wrenmail.local' },
  { url: 'https://1.a/', origin: 'https://1.a' },
  // IPv4
  { url: 'http://127.0.0.1:8080/', origin: 'http://127.0.0.1:8080' },
  { url: 'http://0x7f.1/', origin: 'http://127.0.0.1' },
  { url: 'http://2130706433/', origin: 'http://127.0.0.1' },
  { url: 'http://0300.0250.0.1/', origin: 'http://192.168.0.1' },
  { url: 'http://127.0.0.1./', origin: 'http://127.0.0.1' },
  { url: 'http://1.2.3.4%2E/', origin: 'http://1.2.3.4' },
  { url: 'http://0x/', origin: 'http://0.0.0.0' },
  // IPv6
  { url: 'http://[::1]:8080/', origin: 'http://[::1]:8080' },
  { url: 'https://[0:0:0:0:0:0:0:1]:443/', origin: 'https://[::1]' },
  { url: 'https://[2001:DB8:0:0:1:0:0:1]/', origin: 'https://[2001:db8::1:0:0:1]' },
  { url: 'https://[0:0:1:0:0:1:0:0]/', origin: 'https://[::1:0:0:1:0:0]' },
  { url: 'https://[1:0:3:4:5:6:7:8]/', origin: 'https://[1:0:3:4:5:6:7:8]' },
  { url: 'https://[1:2:3:4:5:6:7::]/', origin: 'https://[1:2:3:4:5:6:7:0]' },
  { url: 'https://[::ffff:192.168.0.1]/', origin: 'https://[::ffff:c0a8:1]' },
  { url: 'https://[::010.0.0.1]/', origin: 'https://[::800:1]' },
  { url: 'https://[::]/', origin: 'https://[::]' },
  // punycode
  { url: 'https://xn--bcher-kva.example/', origin: 'https://xn--bcher-kva.example' },
  { url: 'https://XN--BCHER-KVA.EXAMPLE/', origin: 'https://xn--bcher-kva.example' },
  { url: 'https://bücher.example/', origin: 'https://xn--bcher-kva.example',
    refused: 'a host beyond ASCII: no IDNA mapping in the host' },
  { url: 'https://b%C3%BCcher.example/', origin: 'https://xn--bcher-kva.example',
    refused: 'the same, percent-encoded' },
  // blob:
  { url: 'blob:https://app.wrenmail.local/7f3c9a2e-4b1d-4c5e-9f00-1a2b3c4d5e6f',
    origin: 'https://app.wrenmail.local' },
  { url: 'blob:HTTPS://APP.WRENMAIL.LOCAL:443/7f3c9a2e', origin: 'https://app.wrenmail.local' },
  { url: 'blob:http://localhost:8080/7f3c9a2e', origin: 'http://localhost:8080' },
  { url: 'blob:wss://chat.wrenmail.local/7f3c9a2e', origin: 'wss://chat.wrenmail.local' },
  { url: 'blob:  https://app.wrenmail.local/7f3c9a2e', origin: 'https://app.wrenmail.local' },
  { url: 'blob:null/7f3c9a2e', origin: 'null' },
  { url: 'blob:blob:https://app.wrenmail.local/7f3c9a2e', origin: 'null' },
  // a control character after "blob:": Chromium percent-encodes it, and the rest is no URL
  { url: 'blob:\u0001https://app.wrenmail.local/7f3c9a2e', origin: 'null' },
  { url: 'blob: \u001fhttps://app.wrenmail.local/7f3c9a2e', origin: 'null' },
  { url: 'blob:\u007fhttps://app.wrenmail.local/7f3c9a2e', origin: 'null' },
  // opaque origins
  { url: 'about:blank', origin: 'null' },
  { url: 'about:srcdoc', origin: 'null' },
  { url: 'data:text/html,<script>ipcRenderer.send("x")</script>', origin: 'null' },
  { url: 'data://app.wrenmail.local/', origin: 'null' },
  { url: 'javascript:void(0)', origin: 'null' },
  { url: 'javascript://app.wrenmail.local/%0Aalert(1)', origin: 'null' },
  { url: 'mailto:someone@app.wrenmail.local', origin: 'null' },
  { url: 'wrenmail:ui', origin: 'null' }, // the client's own scheme, not registered
  { url: 'wrenmail://ui/index.html', origin: 'null' },
];

// URLs that Chromium refuses: no frame has one, and the host gives them no origin either.
const REFUSED = [
  'https://app^wrenmail.local/',
  'https://app.wrenmail.local:65536/',
  'https://app.wrenmail.local:8o/',
  'https://app.wrenmail.local:8080:90/',
  'https://app.wrenmail.local:8080 /',
  'https://app.wrenmail.local%2F/',
  'https://exa%mple.test/',
  'https://a%g6b.test/',
  // an escape that fails only on its second character, and escapes at the very end of a host
  'https://a%6gb.test/',
  'https://a%6Gb.test/',
  'https://ab%6/',
  'https://ab%6',
  'https://ab%/',
  'https://ab%',
  'https://%6',
  'https://1.2.3.999/',
  'https://09/',
  'https://a.1/',
  'https://[1::2::3]/',
  'https://[1:2:3:4::5:6:7:8]/',
  'https://[::1]x/',
  'https://[::1]::/',
  'https://@/',
];

// Chromium registers chrome-extension: as the engine registers a client's standard scheme (with
// a host and without ports), so these rows, with the origin Chromium gives each (null: refused,
// 'null': opaque), are the host's origins of a scheme registered standard through
// "wm-custom-schemes".
const STANDARD_SCHEME = 'chrome-extension:standard';
const HOST_ONLY = [
  // letter case
  { url: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop/popup.html',
    origin: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop' },
  { url: 'CHROME-EXTENSION://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/',
    origin: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop' },
  // ports: whatever stands there is dropped
  { url: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop:8080/popup.html',
    origin: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop' },
  { url: 'chrome-extension://abc:443/', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://abc:/', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://abc:8o/', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://abc:99999/', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://abc:-1/', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://abc:%38/', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://abc:8080 /', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://[::1]:x/', origin: 'chrome-extension://[::1]' },
  { url: 'chrome-extension://abc:8080:90/', origin: null },
  { url: 'chrome-extension://abc::/', origin: null },
  { url: 'chrome-extension://abc:[1]/', origin: null },
  { url: 'chrome-extension://[::1]::/', origin: null },
  // how it may be written, user info
  { url: 'chrome-extension:abc/x', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension:///abc/', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension:\\\\abc\\x', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://u:p@abc/', origin: 'chrome-extension://abc' },
  { url: 'chrome-extension://abc:8080@def:9/', origin: 'chrome-extension://def' },
  { url: 'chrome-extension:///', origin: null },
  { url: 'chrome-extension://a@/', origin: null },
  // IPv4 and IPv6 forms
  { url: 'chrome-extension://0x7f.1/', origin: 'chrome-extension://127.0.0.1' },
  { url: 'chrome-extension://2130706433/', origin: 'chrome-extension://127.0.0.1' },
  { url: 'chrome-extension://0300.0250.0.1/', origin: 'chrome-extension://192.168.0.1' },
  { url: 'chrome-extension://1.2.3/', origin: 'chrome-extension://1.2.0.3' },
  { url: 'chrome-extension://0x7f.0.0.1:99999/', origin: 'chrome-extension://127.0.0.1' },
  { url: 'chrome-extension://[0:0:0:0:0:0:0:1]:8080/', origin: 'chrome-extension://[::1]' },
  { url: 'chrome-extension://1.2.3.999/', origin: null },
  { url: 'chrome-extension://a.1/', origin: null },
  // percent-escapes
  { url: 'chrome-extension://%61bc%64/', origin: 'chrome-extension://abcd' },
  { url: 'chrome-extension://%30x7f.1/', origin: 'chrome-extension://127.0.0.1' },
  { url: 'chrome-extension://abc%2e/', origin: 'chrome-extension://abc.' },
  { url: 'chrome-extension://ab%61', origin: 'chrome-extension://aba' },
  { url: 'chrome-extension://a%20b/', origin: 'chrome-extension://a%20b' },
  { url: 'chrome-extension://a*b/', origin: 'chrome-extension://a%2Ab' },
  { url: 'chrome-extension://a%6gb/', origin: null },
  { url: 'chrome-extension://ab%6/', origin: null },
  { url: 'chrome-extension://ab%6', origin: null },
  { url: 'chrome-extension://a%2Fb/', origin: null },
  { url: 'chrome-extension://abc%3A80/', origin: null },
  // blob: around them
  { url: 'blob:chrome-extension://abc/x', origin: 'chrome-extension://abc' },
  { url: 'blob:CHROME-EXTENSION://abc:8080/x', origin: 'chrome-extension://abc' },
  { url: 'blob: chrome-extension://abc/x', origin: 'chrome-extension://abc' },
  { url: 'blob:\u0001chrome-extension://abc/x', origin: 'null' },
  { url: 'blob:blob:chrome-extension://abc/x', origin: 'null' },
];

// Rows where the host answers otherwise than plain Chromium, by design, with the host's answer.
// The client's own schemes are standard schemes in its engine only, once registered (plain
// Chromium calls their origin "null"); file: has the origin "file://" in Chromium, which names no
// host and never counts; filesystem: URLs (a retired storage) never count either.
const OWN_SCHEMES = 'wrenmail:standard,secure;wrenmail-res:local';
const OWN = [
  { url: 'wrenmail://ui/index.html', origin: 'wrenmail://ui' },
  { url: 'WrenMail://UI/index.html', origin: 'wrenmail://ui' },
  { url: 'wrenmail://ui:8080/', origin: 'wrenmail://ui' }, // no ports: the engine drops them
  { url: 'wrenmail://user@ui/x?y#z', origin: 'wrenmail://ui' },
  { url: 'wrenmail:ui', origin: 'wrenmail://ui' },
  { url: 'blob:wrenmail://ui/7f3c9a2e', origin: 'wrenmail://ui' },
  { url: 'file:///C:/Users/someone/page.html', origin: null },
  { url: 'file://server/share/page.html', origin: null },
  { url: 'blob:file:///7f3c9a2e', origin: null },
  { url: 'filesystem:https://app.wrenmail.local/temporary/x', origin: null },
];

let browser;
let chromium; // url -> { origin, href } or { refused: true }

before(async () => {
  browser = await launchChromium();
  const page = await browser.newPage();
  const urls = [...PARSED.map((r) => r.url), ...REFUSED, ...HOST_ONLY.map((r) => r.url),
    ...OWN.map((r) => r.url)];
  const answers = await page.evaluate((list) => list.map((u) => {
    try {
      const parsed = new URL(u);
      return { origin: parsed.origin, href: parsed.href };
    } catch {
      return { refused: true };
    }
  }), urls);
  chromium = new Map(urls.map((u, i) => [u, answers[i]]));
});

after(async () => {
  await browser?.close();
});

// The host's answers for `requests` ({ url, list, schemes }): [{ origin, allowed }], in order.
// `schemes`, a value of "wm-custom-schemes", names the schemes registered in the child.
async function hostAnswers(requests) {
  const work = mkdtempSync(path.join(tmpdir(), 'wren-origins-'));
  try {
    const input = path.join(work, 'input.jsonl');
    const output = path.join(work, 'output.jsonl');
    writeFileSync(input, requests.map((r) => JSON.stringify(r)).join('\n') + '\n');
    await new Promise((resolve, reject) => {
      execFile(path.join(buildDir, 'wine-run'),
        [path.join(buildDir, 'bin', 'ipc-origin-probe.exe'), windowsPath(input), windowsPath(output)],
        { timeout: HANG_BOUND_MS },
        (error, stdout, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve()));
    });
    const answers = readFileSync(output, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    assert.equal(answers.length, requests.length, 'one answer per URL');
    return answers;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

describe('the host computes origins as Chromium does', () => {
  test('each row shows what it says of Chromium', () => {
    for (const { url, origin } of PARSED) {
      assert.equal(chromium.get(url).origin, origin, `Chromium's origin of ${JSON.stringify(url)}`);
    }
    for (const url of REFUSED) {
      assert.ok(chromium.get(url).refused, `Chromium refuses ${JSON.stringify(url)}`);
    }
    for (const { url, origin } of HOST_ONLY) {
      const answer = chromium.get(url);
      assert.equal(answer.refused ? null : answer.origin, origin,
        `Chromium's origin of ${JSON.stringify(url)}`);
    }
    for (const { url, origin } of OWN) {
      assert.notEqual(chromium.get(url).origin, origin ?? 'null',
        `${JSON.stringify(url)} is a row of its own only where plain Chromium answers otherwise`);
    }
  });

  test('a URL with a tuple origin gets the same one, also as the engine reports it', async () => {
    const rows = PARSED.filter(({ origin }) => origin !== 'null');
    const requests = rows.flatMap(({ url, origin }) => {
      const { href } = chromium.get(url);
      // A list of that origin alone must let the URL through.
      return [{ url, list: origin }, { url: href, list: origin }];
    });
    const answers = await hostAnswers(requests);
    rows.forEach((row, i) => {
      const { href } = chromium.get(row.url);
      const [written, reported] = [answers[2 * i], answers[2 * i + 1]];
      assert.deepEqual(reported, { origin: row.origin, allowed: true },
        `${JSON.stringify(href)} (as reported)`);
      if (row.refused) {
        assert.deepEqual(written, { origin: null, allowed: false },
          `${JSON.stringify(row.url)} (refused: ${row.refused})`);
      } else {
        assert.deepEqual(written, { origin: row.origin, allowed: true }, JSON.stringify(row.url));
      }
    });
  });

  test('a URL with an opaque origin, or one Chromium refuses, matches no entry', async () => {
    // Every origin of the table: a list the host reads whole, which lets its own pages through.
    const everyOrigin = [...new Set(PARSED.map(({ origin }) => origin))]
      .filter((o) => o !== 'null').join(';');
    const urls = [
      ...PARSED.filter(({ origin }) => origin === 'null')
        .flatMap(({ url }) => [url, chromium.get(url).href]),
      ...REFUSED,
    ];
    const control = 'https://app.wrenmail.local/inbox.html';
    const answers = await hostAnswers([control, ...urls].map((url) => ({ url, list: everyOrigin })));
    assert.deepEqual(answers[0], { origin: 'https://app.wrenmail.local', allowed: true },
      'the list lets a page of its origins through');
    urls.forEach((url, i) => {
      assert.deepEqual(answers[i + 1], { origin: null, allowed: false }, JSON.stringify(url));
    });
  });

  test('a scheme registered standard is host-only as in Chromium; unregistered it never matches',
    async () => {
      // The URL as written and, for one Chromium parses, as the engine reports it.
      const formsOf = ({ url, origin }) => (origin === null ? [url] : [url, chromium.get(url).href]);
      const tuple = (origin) => (origin === 'null' ? null : origin);
      const requests = HOST_ONLY.flatMap((row) => {
        // The list names the origin, or (for a URL without one) another origin of the scheme.
        const list = tuple(row.origin) ?? 'chrome-extension://abc';
        return formsOf(row).flatMap((form) => [
          { url: form, list, schemes: STANDARD_SCHEME },
          { url: form, list },
        ]);
      });
      const answers = await hostAnswers(requests);
      let next = 0;
      for (const row of HOST_ONLY) {
        const origin = tuple(row.origin);
        for (const form of formsOf(row)) {
          const [registered, unregistered] = [answers[next], answers[next + 1]];
          next += 2;
          assert.deepEqual(registered, { origin, allowed: origin !== null },
            `${JSON.stringify(form)} with ${STANDARD_SCHEME}`);
          assert.deepEqual(unregistered, { origin: null, allowed: false },
            `${JSON.stringify(form)} without registration`);
        }
      }
    });

  test('the client\'s own schemes count as scheme://host once registered; file: never counts',
    async () => {
      const answers = await hostAnswers(OWN.map(({ url, origin }) => ({
        url, list: origin ?? 'https://app.wrenmail.local', schemes: OWN_SCHEMES,
      })));
      OWN.forEach(({ url, origin }, i) => {
        assert.deepEqual(answers[i], { origin, allowed: origin !== null }, JSON.stringify(url));
      });
    });
});
