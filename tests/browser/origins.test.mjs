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

// URLs that Chromium parses, by what they try. A row with `refused` is one whose origin the host
// does not compute (it then has none, so it never matches); the engine reports its URL in the
// canonical form (`href`), whose origin the host must compute like Chromium.
const PARSED = [
  // letter case
  { url: 'https://app.wrenmail.local/inbox.html' },
  { url: 'HTTPS://APP.WRENMAIL.LOCAL/inbox.html' },
  { url: 'https://App.WrenMail.Local:8443/' },
  // ports
  { url: 'https://app.wrenmail.local:443/' },
  { url: 'https://app.wrenmail.local:0443/' },
  { url: 'https://app.wrenmail.local:/' },
  { url: 'https://app.wrenmail.local:80/' },
  { url: 'http://app.wrenmail.local:80/' },
  { url: 'http://app.wrenmail.local:443/' },
  { url: 'http://localhost:8080/index.html' },
  { url: 'https://app.wrenmail.local:65535/' },
  { url: 'https://app.wrenmail.local:0/' },
  { url: 'ws://chat.wrenmail.local:80/' },
  { url: 'wss://chat.wrenmail.local:443/' },
  { url: 'wss://chat.wrenmail.local:80/' },
  { url: 'ftp://files.wrenmail.local:21/' },
  { url: 'ftp://files.wrenmail.local:2121/' },
  // user info, path, query and fragment
  { url: 'https://user:secret@app.wrenmail.local/' },
  { url: 'https://app.wrenmail.local@stranger.test/' },
  { url: 'https://a@b@app.wrenmail.local/' },
  { url: 'https://stranger.test#@app.wrenmail.local' },
  { url: 'https://stranger.test?@app.wrenmail.local' },
  { url: 'https://stranger.test\\@app.wrenmail.local/' },
  { url: 'https://app.wrenmail.local/a/b?c=d#e' },
  // how special URLs may be written
  { url: 'https:app.wrenmail.local/inbox' },
  { url: 'https:////app.wrenmail.local/inbox' },
  { url: 'https:\\\\app.wrenmail.local\\inbox' },
  { url: '  https://app.wrenmail.local/  ' },
  { url: 'https://app.wren\tmail.lo\ncal/' },
  // hosts
  { url: 'https://app.wrenmail.local./' },
  { url: 'https://%61pp.wrenmail.local/' },
  { url: 'https://a%20b.wrenmail.local/' },
  { url: 'https://*.wrenmail.local/' },
  { url: 'https://a_b.wrenmail.local/' },
  { url: 'https://1.a/' },
  // IPv4
  { url: 'http://127.0.0.1:8080/' },
  { url: 'http://0x7f.1/' },
  { url: 'http://2130706433/' },
  { url: 'http://0300.0250.0.1/' },
  { url: 'http://127.0.0.1./' },
  { url: 'http://0x/' },
  // IPv6
  { url: 'http://[::1]:8080/' },
  { url: 'https://[0:0:0:0:0:0:0:1]:443/' },
  { url: 'https://[2001:DB8:0:0:1:0:0:1]/' },
  { url: 'https://[0:0:1:0:0:1:0:0]/' },
  { url: 'https://[1:0:3:4:5:6:7:8]/' },
  { url: 'https://[1:2:3:4:5:6:7::]/' },
  { url: 'https://[::ffff:192.168.0.1]/' },
  { url: 'https://[::010.0.0.1]/' },
  { url: 'https://[::]/' },
  // punycode
  { url: 'https://xn--bcher-kva.example/' },
  { url: 'https://XN--BCHER-KVA.EXAMPLE/' },
  { url: 'https://bücher.example/', refused: 'a host beyond ASCII: no IDNA mapping in the host' },
  { url: 'https://b%C3%BCcher.example/', refused: 'the same, percent-encoded' },
  // blob:
  { url: 'blob:https://app.wrenmail.local/7f3c9a2e-4b1d-4c5e-9f00-1a2b3c4d5e6f' },
  { url: 'blob:HTTPS://APP.WRENMAIL.LOCAL:443/7f3c9a2e' },
  { url: 'blob:http://localhost:8080/7f3c9a2e' },
  { url: 'blob:wss://chat.wrenmail.local/7f3c9a2e' },
  { url: 'blob:null/7f3c9a2e' },
  { url: 'blob:blob:https://app.wrenmail.local/7f3c9a2e' },
  // opaque origins
  { url: 'about:blank' },
  { url: 'about:srcdoc' },
  { url: 'data:text/html,<script>ipcRenderer.send("x")</script>' },
  { url: 'data://app.wrenmail.local/' },
  { url: 'javascript:void(0)' },
  { url: 'javascript://app.wrenmail.local/%0Aalert(1)' },
  { url: 'mailto:someone@app.wrenmail.local' },
  { url: 'wrenmail:ui' }, // the client's own scheme without an authority
  // a scheme that Chromium registers as standard, as a client registers its own
  { url: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop/popup.html' },
];

// URLs that Chromium refuses: no frame has one, and the host gives them no origin either.
const REFUSED = [
  'https://app^wrenmail.local/',
  'https://app.wrenmail.local:65536/',
  'https://app.wrenmail.local:8o/',
  'https://app.wrenmail.local:8080:90/',
  'https://app.wrenmail.local%2F/',
  'https://exa%mple.test/',
  'https://1.2.3.999/',
  'https://09/',
  'https://a.1/',
  'https://[1::2::3]/',
  'https://[1:2:3:4::5:6:7:8]/',
  'https://[::1]x/',
  'https://@/',
];

// Rows where the host answers otherwise than plain Chromium, by design, with the host's answer.
// The client's own schemes are standard schemes in its engine only (plain Chromium calls their
// origin "null"); file: has the origin "file://" in Chromium, which names no host and never
// counts; filesystem: URLs (a retired storage) never count either.
const OWN = [
  { url: 'wrenmail://ui/index.html', origin: 'wrenmail://ui' },
  { url: 'WrenMail://UI/index.html', origin: 'wrenmail://ui' },
  { url: 'wrenmail://ui:8080/', origin: 'wrenmail://ui:8080' },
  { url: 'wrenmail://ui:443/', origin: 'wrenmail://ui:443' }, // no default port of its own
  { url: 'wrenmail://user@ui/x?y#z', origin: 'wrenmail://ui' },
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
  const urls = [...PARSED.map((r) => r.url), ...REFUSED, ...OWN.map((r) => r.url)];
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

// The host's answers for `requests` ({ url, list }): [{ origin, allowed }], in order.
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
  test('the table is of the size and kinds the comparison needs', () => {
    assert.ok(PARSED.length >= 40, `${PARSED.length} URLs that Chromium parses`);
    for (const { url } of PARSED) {
      assert.ok(!chromium.get(url).refused, `Chromium parses ${JSON.stringify(url)}`);
    }
    for (const url of REFUSED) {
      assert.ok(chromium.get(url).refused, `Chromium refuses ${JSON.stringify(url)}`);
    }
    const opaque = PARSED.filter(({ url }) => chromium.get(url).origin === 'null');
    assert.ok(opaque.length >= 5, 'opaque origins are part of the table');
  });

  test('a URL with a tuple origin gets the same one, also as the engine reports it', async () => {
    const rows = PARSED.filter(({ url }) => chromium.get(url).origin !== 'null');
    const requests = rows.flatMap(({ url }) => {
      const { origin, href } = chromium.get(url);
      // A list of that origin alone must let the URL through.
      return [{ url, list: origin }, { url: href, list: origin }];
    });
    const answers = await hostAnswers(requests);
    rows.forEach((row, i) => {
      const { origin, href } = chromium.get(row.url);
      const [written, reported] = [answers[2 * i], answers[2 * i + 1]];
      assert.deepEqual(reported, { origin, allowed: true }, `${JSON.stringify(href)} (as reported)`);
      if (row.refused) {
        assert.deepEqual(written, { origin: null, allowed: false },
          `${JSON.stringify(row.url)} (refused: ${row.refused})`);
      } else {
        assert.deepEqual(written, { origin, allowed: true }, JSON.stringify(row.url));
      }
    });
  });

  test('a URL with an opaque origin, or one Chromium refuses, matches no entry', async () => {
    const everyOrigin = [...new Set(PARSED.map(({ url }) => chromium.get(url).origin))]
      .filter((o) => o !== 'null');
    const urls = [
      ...PARSED.filter(({ url }) => chromium.get(url).origin === 'null')
        .flatMap(({ url }) => [url, chromium.get(url).href]),
      ...REFUSED,
    ];
    // Every origin of the table, and the URL itself as an entry.
    const answers = await hostAnswers(urls.map((url) => ({ url, list: [...everyOrigin, url].join(';') })));
    urls.forEach((url, i) => {
      assert.deepEqual(answers[i], { origin: null, allowed: false }, JSON.stringify(url));
    });
  });

  test('the client\'s own schemes count as scheme://host[:port]; file: never counts', async () => {
    for (const { url, origin } of OWN) {
      assert.notEqual(chromium.get(url).origin, origin ?? 'null',
        `${JSON.stringify(url)} is a row of its own only where plain Chromium answers otherwise`);
    }
    const answers = await hostAnswers(OWN.map(({ url, origin }) => ({ url, list: origin ?? url })));
    OWN.forEach(({ url, origin }, i) => {
      assert.deepEqual(answers[i], { origin, allowed: origin !== null }, JSON.stringify(url));
    });
  });
});
