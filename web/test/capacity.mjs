// Measures how large an archive the page takes: opens ARCHIVE on the page in
// headless Chromium, then saves all of it as a zip, and says how each went,
// with the peak of the resident memory of all the browser's processes while
// the archive was opened and while the zip was made.
// Not part of make web-test (a large archive takes gigabytes of memory):
//   build/tests/make_big_archive /tmp/big.arc stored 1G 64M
//   node web/test/capacity.mjs build-web /tmp/big.arc
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';
import { serve } from './static_server.mjs';

const [site, archive] = process.argv.slice(2).map((p) => resolve(p));

// The resident bytes of process `root` and all below it, from /proc.
function residentBelow(root) {
  const parents = new Map();
  const resident = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      parents.set(Number(entry), Number(/^PPid:\s+(\d+)/m.exec(status)[1]));
      const rss = /^VmRSS:\s+(\d+) kB/m.exec(status);
      resident.set(Number(entry), rss ? Number(rss[1]) * 1024 : 0);
    } catch {
      // The process ended meanwhile.
    }
  }
  let total = 0;
  for (const [pid, bytes] of resident) {
    for (let p = pid; p; p = parents.get(p)) {
      if (p === root) {
        total += bytes;
        break;
      }
    }
  }
  return total;
}

let peak = 0;
let sampler = null;
function watchMemory(pid) {
  peak = 0;
  sampler = setInterval(() => { peak = Math.max(peak, residentBelow(pid)); }, 100);
}
const peakSoFar = () => `peak resident memory ${(peak / (1 << 20)).toFixed(0)} MiB`;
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
  watchMemory(browser.process().pid);
  page.on('pageerror', (e) => console.log('error on the page: ' + e.message));
  page.on('error', (e) => console.log('the page crashed: ' + e.message));
  await page.goto(server.origin + '/index.html');
  const started = Date.now();
  await (await page.$('#file')).uploadFile(archive);
  await page.waitForSelector('body[data-state=done]', { timeout: 900000 });
  const summary = await page.$eval('#summary', (p) => p.textContent);
  console.log(`${statSync(archive).size} bytes opened in ${Date.now() - started} ms, ${peakSoFar()}: ${summary}`);
  peak = 0;
  const zipStarted = Date.now();
  await page.click('#zip');
  const result = await Promise.race([zipped, new Promise((r) => setTimeout(() => r({ state: 'timed out' }), 900000))]);
  console.log(`zip: ${result.state}${result.receivedBytes ? `, ${result.receivedBytes} bytes` : ''} in ${Date.now() - zipStarted} ms,` +
              ` ${peakSoFar()}`);
} finally {
  clearInterval(sampler);
  await browser.close();
  await server.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(downloads, { recursive: true, force: true });
}
