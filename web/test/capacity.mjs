// Measures how large an archive the page takes: opens ARCHIVE on the page in
// headless Chromium, then saves all of it as a zip, and says how each went.
// Not part of make web-test (a large archive takes gigabytes of memory):
//   build/tests/make_big_archive /tmp/big.arc stored 1G 64M
//   node web/test/capacity.mjs build-web /tmp/big.arc
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';
import { serve } from './static_server.mjs';

const [site, archive] = process.argv.slice(2).map((p) => resolve(p));
const server = await serve(site);
const profile = mkdtempSync(join(tmpdir(), 'kelpo-web-chromium-'));
const downloads = mkdtempSync(join(tmpdir(), 'kelpo-web-downloads-'));
const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: process.env.KELPO_CHROMIUM || '/usr/bin/chromium',
  headless: true, args, protocolTimeout: 900000 });
try {
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
  let zipDone = null;
  const zipped = new Promise((done) => { zipDone = done; });
  session.on('Browser.downloadProgress', (e) => { if (e.state !== 'inProgress') zipDone(e); });
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.log('error on the page: ' + e.message));
  page.on('error', (e) => console.log('the page crashed: ' + e.message));
  await page.goto(server.origin + '/index.html');
  const started = Date.now();
  await (await page.$('#file')).uploadFile(archive);
  await page.waitForSelector('body[data-state=done]', { timeout: 900000 });
  const summary = await page.$eval('#summary', (p) => p.textContent);
  console.log(`${statSync(archive).size} bytes opened in ${Date.now() - started} ms: ${summary}`);
  const zipStarted = Date.now();
  await page.click('#zip');
  const result = await Promise.race([zipped, new Promise((r) => setTimeout(() => r({ state: 'timed out' }), 900000))]);
  console.log(`zip: ${result.state}${result.receivedBytes ? `, ${result.receivedBytes} bytes` : ''} in ${Date.now() - zipStarted} ms`);
} finally {
  await browser.close();
  await server.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(downloads, { recursive: true, force: true });
}
