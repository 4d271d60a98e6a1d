import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './harness.mjs';

test('Debian Chromium runs headless and evaluates page script', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.setContent('<p id="p">ready</p>');
    assert.equal(await page.evaluate(() => document.getElementById('p').textContent), 'ready');
  } finally {
    await browser.close();
  }
});
