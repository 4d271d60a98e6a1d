// Shared pieces of the browser tests: Debian's Chromium driven by playwright-core (never a
// downloaded browser), and the real Wrenhost.exe run under Wine against the test engine, whose
// trace tells what the host handed to the engine.

import { chromium } from 'playwright-core';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.WREN_BUILD_DIR ?? path.join(repoRoot, 'build', 'win64');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A headless Chromium with a fresh profile; close it with `await browser.close()`.
export async function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// The Windows view of a Linux path, as Wine maps it (Z: is the Linux root).
export function windowsPath(linuxPath) {
  return 'Z:' + path.resolve(linuxPath).replaceAll('/', '\\');
}

// Runs Wrenhost.exe as a renderer child against the test engine with the given scenario steps
// (objects, one JSON line each) and extra switches; resolves to the trace events.
export function runHost({ steps, switches = [], type = 'renderer', engine = 'testengine' }) {
  return runHostCommand({
    program: path.join(buildDir, 'bin', 'Wrenhost.exe'),
    args: [
      `--type=${type}`,
      `--wm-cef-dir=${windowsPath(path.join(buildDir, engine))}`,
      ...switches,
    ],
    steps,
  });
}

// Runs `program` (a Wrenhost.exe) with exactly `args`, the test engine playing `steps` wherever
// the host loads it from; resolves to the trace events.
export async function runHostCommand({ program, args, steps }) {
  const work = mkdtempSync(path.join(tmpdir(), 'wrenhost-'));
  try {
    const scenario = path.join(work, 'scenario.jsonl');
    const trace = path.join(work, 'trace.jsonl');
    writeFileSync(scenario, steps.map((s) => JSON.stringify(s)).join('\n') + '\n');
    await new Promise((resolve, reject) => {
      execFile(path.join(buildDir, 'wine-run'), [program, ...args], {
        env: {
          ...process.env,
          WREN_TEST_ENGINE_SCENARIO: windowsPath(scenario),
          WREN_TEST_ENGINE_TRACE: windowsPath(trace),
        },
        timeout: 60_000,
      }, (error, stdout, stderr) => {
        if (error) reject(new Error(`Wrenhost failed: ${error.message}\n${stderr}`));
        else resolve();
      });
    });
    return readFileSync(trace, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
