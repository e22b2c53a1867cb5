// The page's test in a real browser: serves the built page on the loopback
// address, drives Debian's Chromium headless through puppeteer-core, opens
// each case's archive on the page as a person would, and holds what the page
// shows and saves to what the native program lists and extracts.
//
//   node web/test/web_test.mjs SITE KELPO NATIVE_TIME SAMPLE CASES_DIR
//
// SITE is the built page (build-web), KELPO the native program, NATIVE_TIME
// the native walk's timer, SAMPLE the bundled sample archive and CASES_DIR
// the archives make_web_cases wrote. The browser is found on the PATH
// (chromium, chromium-browser, google-chrome) unless KELPO_CHROMIUM names it.
// A screenshot of each case's page is kept in SITE/screenshots.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { basename, delimiter, join, resolve } from 'node:path';
import { constants, gzipSync, inflateRawSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { serve } from './static_server.mjs';

const [site, kelpo, nativeTime, sample, casesDir] = process.argv.slice(2).map((p) => resolve(p));
if (!casesDir) {
  console.error('usage: node web_test.mjs SITE KELPO NATIVE_TIME SAMPLE CASES_DIR');
  process.exit(2);
}

// The browser's decoding of the 16 MiB method-9 member may take at most this
// many times the native library's in-process time, best runs compared.
const speedFactor = 3;
const speedRuns = 12;

const cases = [
  { id: 'sample', file: sample, salvage: false, drop: true },
  { id: 'methods', file: join(casesDir, 'methods.arc'), salvage: false },
  { id: 'damaged', file: join(casesDir, 'damaged.arc'), salvage: false },
  { id: 'cut', file: join(casesDir, 'cut.arc'), salvage: false },
  { id: 'cp437', file: join(casesDir, 'cp437.arc'), salvage: false },
  { id: 'selfext', file: join(casesDir, 'selfext.exe'), salvage: true },
  { id: 'scratched', file: join(casesDir, 'scratched.exe'), salvage: true },
  { id: 'big9', file: join(casesDir, 'big9.arc'), salvage: false, speed: true, bytes: 16 << 20, runs: speedRuns },
];
// Written by `make_web_cases DIR --large` (make web-test WEB_LARGE=--large).
if (existsSync(join(casesDir, 'big200.arc'))) {
  cases.push({ id: 'big200', file: join(casesDir, 'big200.arc'), salvage: false, speed: true, bytes: 200 << 20, runs: 4 });
}

// KELPO_WEB_CASES="big9 cp437" runs only those cases.
const only = (process.env.KELPO_WEB_CASES || '').split(/\s+/).filter(Boolean);
const chosen = only.length > 0 ? cases.filter((c) => only.includes(c.id)) : cases;

const failures = [];
function check(condition, what) {
  if (!condition) {
    failures.push(what);
    console.log('  FAIL ' + what);
  }
  return condition;
}
function same(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  return check(a === e, `${what}: the page has ${a}, the program ${e}`);
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

function findBrowser() {
  if (process.env.KELPO_CHROMIUM) return process.env.KELPO_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const path = join(dir, name);
      if (existsSync(path)) return path;
    }
  }
  throw new Error('no Chromium on the PATH: install the chromium package or set KELPO_CHROMIUM');
}

function runKelpo(args, cwd) {
  const run = spawnSync(kelpo, args, { cwd, encoding: 'utf8', maxBuffer: 1 << 28 });
  if (run.error) throw run.error;
  return run;
}

// What the program says and makes of the archive: its JSON listing and test
// report, its text listing, and the files it extracts (named in UTF-8 from
// code page 437, as the page names them).
function native(c) {
  const salvage = c.salvage ? ['-s'] : [];
  const list = JSON.parse(runKelpo(['-l', '--json', ...salvage, c.file]).stdout).archives[0];
  const tested = JSON.parse(runKelpo(['-t', '--json', ...salvage, c.file]).stdout).archives[0];
  const lines = runKelpo(['-l', ...salvage, c.file]).stdout.split('\n');
  const row = /^\s*(\d+)  (\S+)\s+(\d+)\s+(-?\d+)%  (.{19})  ([0-9a-f]{4})  (.*)$/;
  const text = lines.map((l) => row.exec(l)).filter(Boolean).map((m) => ({
    size: m[1], method: m[2], packed: m[3], saved: m[4] + '%', date: m[5].trim(), crc: m[6], name: m[7],
  }));
  const dir = mkdtempSync(join(tmpdir(), 'kelpo-web-native-'));
  runKelpo(['--cp437', '-o', '-q', ...salvage, '-d', dir, c.file]);
  const files = {};
  for (const name of readdirSync(dir)) files[name] = sha256(readFileSync(join(dir, name)));
  rmSync(dir, { recursive: true, force: true });
  return { list, tested, text, files };
}

// The page's listing, as a person reads it off the table.
function readListing(page) {
  return page.$$eval('#members tbody tr', (rows) => rows.map((r) => {
    const text = (cls) => r.querySelector('td.' + cls).textContent;
    return {
      name: text('name'), method: text('method'), size: text('size'), packed: text('packed'),
      saved: text('saved'), date: text('date'), crc: text('crc'), verdict: text('verdict'),
      status: r.dataset.status, offset: Number(r.dataset.offset),
      dosDate: Number(r.dataset.dosDate), dosTime: Number(r.dataset.dosTime),
      saves: r.querySelector('button.save') !== null,
    };
  }));
}

function compareListing(rows, n) {
  const members = n.tested.members;
  same(rows.length, members.length, 'members listed');
  same(n.list.members.length, members.length, 'members of -l and of -t');
  const controls = /[\u0000-\u001f\u007f]/g;
  // The verdicts in the words of `kelpo -t`.
  const words = { ok: 'OK', crc: 'CRC check failed', damaged: 'damaged', unsupported: 'method cannot be unpacked' };
  rows.forEach((r, i) => {
    const j = members[i];
    const l = n.list.members[i];
    const t = n.text[i];
    if (!j || !l || !t) return;
    const at = `member ${i} (${j.name})`;
    same(r.name, j.name.replace(controls, '?'), `${at}: name`);
    same(r.name, t.name, `${at}: name as the text listing shows it`);
    same([l.name, l.method, l.packed_size, l.size, l.crc, l.dos_date, l.dos_time, l.offset],
         [j.name, j.method, j.packed_size, j.size, j.crc, j.dos_date, j.dos_time, j.offset], `${at}: -l and -t`);
    same(r.method, /^\d+$/.test(t.method) ? `method ${j.method}` : `${t.method} ${j.method}`, `${at}: method`);
    same(r.size.replaceAll(',', ''), String(j.size), `${at}: size`);
    same(r.packed.replaceAll(',', ''), String(j.packed_size), `${at}: packed size`);
    same(r.saved, t.saved, `${at}: saving`);
    same(r.date, j.date === null ? '–' : j.date.replace('T', ' '), `${at}: date`);
    same(r.date, t.date === '-' ? '–' : t.date, `${at}: date as the text listing shows it`);
    same(r.crc, j.crc.toString(16).padStart(4, '0'), `${at}: CRC`);
    same([r.offset, r.dosDate, r.dosTime], [j.offset, j.dos_date, j.dos_time], `${at}: offset and date fields`);
    same(r.status, j.status, `${at}: verdict`);
    check(r.verdict.startsWith(words[j.status]), `${at}: verdict in words "${r.verdict}"`);
  });
}

// The zip's entries: name, DOS date and time, and the hash of the contents.
function readZip(bytes) {
  const b = Buffer.from(bytes);
  let end = b.length - 22;
  while (end >= 0 && b.readUInt32LE(end) !== 0x06054b50) --end;
  if (end < 0) throw new Error('no end of central directory');
  const count = b.readUInt16LE(end + 10);
  let at = b.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; ++i) {
    if (b.readUInt32LE(at) !== 0x02014b50) throw new Error('bad central directory entry');
    const flags = b.readUInt16LE(at + 8);
    const method = b.readUInt16LE(at + 10);
    const time = b.readUInt16LE(at + 12);
    const date = b.readUInt16LE(at + 14);
    const packed = b.readUInt32LE(at + 20);
    const nameLength = b.readUInt16LE(at + 28);
    const skip = b.readUInt16LE(at + 30) + b.readUInt16LE(at + 32);
    const local = b.readUInt32LE(at + 42);
    const name = b.subarray(at + 46, at + 46 + nameLength).toString(flags & 0x800 ? 'utf8' : 'latin1');
    const data = local + 30 + b.readUInt16LE(local + 26) + b.readUInt16LE(local + 28);
    const stored = b.subarray(data, data + packed);
    const contents = method === 0 ? stored : inflateRawSync(stored);
    entries.push({ name, date, time, hash: sha256(contents) });
    at += 46 + nameLength + skip;
  }
  return entries;
}

// Downloads land in a fresh folder (`dir`, removed by the caller) under
// names of the browser's choosing; each is noted with the name the page
// gave it once it is complete.
async function watchDownloads(session) {
  const dir = mkdtempSync(join(tmpdir(), 'kelpo-web-downloads-'));
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
  const begun = new Map();
  const done = [];
  session.on('Browser.downloadWillBegin', (e) => begun.set(e.guid, e.suggestedFilename));
  session.on('Browser.downloadProgress', (e) => {
    if (e.state === 'completed') done.push({ name: begun.get(e.guid), path: join(dir, e.guid) });
    if (e.state === 'canceled') done.push({ name: begun.get(e.guid), path: null });
  });
  return {
    dir,
    done,
    async waitFor(count, timeout = 30000) {
      const until = Date.now() + timeout;
      while (done.length < count && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
      return done.length >= count;
    },
  };
}

async function openOnPage(page, c) {
  await page.$eval('#salvage', (box, on) => { box.checked = on; }, c.salvage);
  await page.$eval('body', (b) => { b.dataset.state = 'idle'; });
  const input = await page.$('#file');
  await input.uploadFile(c.file);
  await page.waitForSelector('body[data-state=done]', { timeout: 120000 });
  // The zip is made next, from the members' bytes, which are back once it is.
  await page.waitForSelector('#zip[data-ready=yes], #zip[data-ready=nothing]', { timeout: 120000 });
  return Number(await page.$eval('body', (b) => b.dataset.ms));
}

// The part of the last walk spent handing the members' bytes to the page.
const handingMs = (page) => page.$eval('body', (b) => Number(b.dataset.handingMs));

async function runCase(browser, session, server, c) {
  console.log(`case ${c.id}: ${basename(c.file)}${c.salvage ? ' with salvage' : ''}`);
  const n = native(c);
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 900 });
  await page.emulateTimezone('UTC');
  // Every request of the page and of its worker, as the browser reports it.
  const pageRequests = [];
  page.on('request', (r) => pageRequests.push(r.url()));
  page.on('workercreated', (worker) => {
    worker.client.on('Network.requestWillBeSent', (e) => pageRequests.push(e.request.url));
    worker.client.send('Network.enable').catch(() => {});
  });
  page.on('pageerror', (e) => check(false, `${c.id}: error on the page: ${e.message}`));
  const watch = await watchDownloads(session);
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    if (c.speed) {
      // What the progress bar showed while the large member was decoded.
      await page.evaluate(() => {
        window.progressSeen = [];
        const note = () => {
          if (document.getElementById('work').hidden) return;
          window.progressSeen.push([document.getElementById('progress').value,
                                    document.getElementById('progress-what').textContent + ': ' +
                                    document.getElementById('progress-text').textContent]);
        };
        new MutationObserver(note).observe(document.getElementById('work'),
                                           { attributes: true, childList: true, subtree: true });
      });
    }
    const ms = await openOnPage(page, c);
    console.log(`  decoded in the worker in ${ms} ms`);
    if (c.speed) {
      const seen = await page.evaluate(() => window.progressSeen);
      const moving = seen.filter(([value, text]) => value > 0 && value < 1 && text.startsWith('Unpacking'));
      check(moving.length > 0, `${c.id}: the progress bar moves while the member is unpacked: ${JSON.stringify(seen)}`);
    }
    compareListing(await readListing(page), n);
    same(await page.$eval('body', (b) => b.dataset.end), n.tested.end, `${c.id}: how the archive ends`);

    if (c.salvage) {
      const stretches = await page.$$eval('#map .segment.stub, #map .segment.skipped', (segments) =>
        segments.map((s) => ({ offset: Number(s.dataset.start), length: s.dataset.end - s.dataset.start })));
      same(stretches, n.tested.skipped, `${c.id}: stretches passed over, in the picture`);
      const kinds = await page.$$eval('#map .segment', (segments) => segments.map((s) => s.getAttribute('class')));
      check(kinds.some((k) => k.includes('stub')), `${c.id}: the picture shows the stub`);
      const last = (await page.$$('#map .segment')).pop();
      await last.hover();
      const shownText = await page.$eval('#map-hover', (p) => p.textContent);
      const title = await last.evaluate((s) => s.dataset.text);
      same(shownText, title, `${c.id}: the offsets shown on hover`);
      const size = statSync(c.file).size;
      check(title.includes(`to ${(size - 1).toLocaleString('en-US')} `), `${c.id}: the last stretch ends at the file's end: ${title}`);
    }

    // Each member saved by its own button, then all of them as one zip.
    const buttons = await page.$$('#members button.save');
    for (const button of buttons) await button.click();
    check(await watch.waitFor(buttons.length), `${c.id}: every member's download completes`);
    const saved = {};
    for (const d of watch.done) saved[d.name] = d.path && sha256(readFileSync(d.path));
    same(Object.keys(saved).sort(), Object.keys(n.files).sort(), `${c.id}: the files saved`);
    for (const name of Object.keys(n.files)) same(saved[name], n.files[name], `${c.id}: ${name} saved`);

    // Chromium lets a page start ten downloads; the eleventh never begins
    // unless a person allows more when the browser asks, which headless
    // Chromium never does. The zip is saved from the archive opened afresh
    // in a second tab, whose count starts anew.
    const zipPage = await browser.newPage();
    try {
      await zipPage.setViewport({ width: 1200, height: 900 });
      await zipPage.emulateTimezone('UTC');
      await zipPage.goto(server.origin + '/index.html', { waitUntil: 'load' });
      await openOnPage(zipPage, c);
      await zipPage.click('#zip');
      if (!check(await watch.waitFor(buttons.length + 1), `${c.id}: the zip's download completes`)) {
        const state = await zipPage.$eval('#result', (r) => r.innerText);
        throw new Error(`downloads ${JSON.stringify(watch.done)}; the page shows ${state}`);
      }
    } finally {
      await zipPage.close();
    }
    const zipDownload = watch.done[buttons.length];
    same(zipDownload.name, basename(c.file).replace(/\.[^.]*$/, '') + '.zip', `${c.id}: the zip's name`);
    const entries = readZip(readFileSync(zipDownload.path));
    same(entries.map((e) => [e.name, e.hash]).sort(), Object.entries(n.files).sort(), `${c.id}: the zip's contents`);
    for (const e of entries) {
      const m = n.tested.members.filter((x) => x.date !== null && x.name.replace(/^.*[\\/:]/, '') === e.name).pop();
      if (m) same([e.date, e.time], [m.dos_date, m.dos_time], `${c.id}: ${e.name}'s date in the zip`);
    }

    await page.screenshot({ path: join(site, 'screenshots', c.id + '.png'), fullPage: true });

    if (c.drop) {
      // The same file dropped on the page rather than chosen.
      const bytes = [...readFileSync(c.file)];
      await page.$eval('body', (b) => { b.dataset.state = 'idle'; });
      await page.$eval('#drop', (zone, bytes, name) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], name));
        zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, bytes, basename(c.file));
      await page.waitForSelector('body[data-state=done]', { timeout: 120000 });
      compareListing(await readListing(page), n);
    }

    if (c.speed) {
      // Taken in turns, so that both meet the same load on the machine.
      const times = [ms];
      const decodeTimes = [ms - (await handingMs(page))];
      const nativeTimes = [];
      for (let i = 0; i < c.runs; ++i) {
        const timed = JSON.parse(spawnSync(nativeTime, [c.file, '2'], { encoding: 'utf8' }).stdout);
        same([timed.members, timed.sound, timed.bytes], [1, 1, c.bytes], `${c.id}: the native walk's member`);
        nativeTimes.push(timed.best_ms);
        if (i > 0) {
          times.push(await openOnPage(page, c));
          decodeTimes.push(times[times.length - 1] - (await handingMs(page)));
        }
      }
      const browserBest = Math.min(...times);
      const nativeBest = Math.min(...nativeTimes);
      console.log(`  ${c.bytes >> 20} MiB method 9: browser worker best ${browserBest.toFixed(1)} ms of [${times.join(', ')}],` +
                  ` native in-process best ${nativeBest.toFixed(1)} ms of [${nativeTimes.join(', ')}]:` +
                  ` ${(browserBest / nativeBest).toFixed(2)}x; without handing the bytes to the page` +
                  ` ${Math.min(...decodeTimes).toFixed(1)} ms, ${(Math.min(...decodeTimes) / nativeBest).toFixed(2)}x`);
      check(browserBest <= speedFactor * nativeBest,
            `${c.id}: the worker's ${browserBest} ms within ${speedFactor}x the native ${nativeBest} ms`);
    }
    const outside = pageRequests.filter((u) => !u.startsWith(server.origin + '/'));
    same(outside, [], `${c.id}: the page's requests outside its origin`);
    check(pageRequests.includes(server.origin + '/kelpo.wasm'), `${c.id}: the worker's requests are seen`);
  } finally {
    await page.close();
    rmSync(watch.dir, { recursive: true, force: true });
  }
}

// The cases below hold the page to what a person meets: a phone's width,
// the dark scheme, a keyboard alone, a screen reader's view (by axe-core's
// rules), thousands of members, a name taken twice, a look inside DOS text,
// and the page with no network.
const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const shot = (page, name, options = {}) => page.screenshot({ path: join(site, 'screenshots', name + '.png'), ...options });

async function freshPage(browser, { width = 1200, height = 900, dark = false, axe = false } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  await page.emulateTimezone('UTC');
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }]);
  // axe-core is put on the page by the test, past the page's own policy.
  if (axe) await page.setBypassCSP(true);
  page.on('pageerror', (e) => check(false, `error on the page: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') check(false, `the page's console: ${m.text()}`); });
  return page;
}

async function openFile(page, file, salvage) {
  await page.$eval('#salvage', (box, on) => { box.checked = on; }, salvage);
  await page.$eval('body', (b) => { b.dataset.state = 'idle'; });
  await (await page.$('#file')).uploadFile(file);
  await page.waitForSelector('body[data-state=done]', { timeout: 120000 });
}

// axe-core's rules at the level of WCAG 2.1 AA and its best practice; no
// violation is allowed.
async function accessible(page, what, exclude = []) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.addScriptTag({ path: axeScript });
  const violations = await page.evaluate(async (exclude) => {
    const result = await window.axe.run({ include: [document], exclude: exclude.map((e) => [e]) },
      { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  }, exclude);
  same(violations, [], `${what}: accessibility violations`);
}

const nameOf = (file) => basename(file);

// On a phone: no sideways scroll, and each member's name, verdict and Save
// button inside the screen's width; no accessibility violation.
async function phoneCase(browser, width, dark) {
  const scheme = dark ? 'dark' : 'light';
  const what = `${width} px, ${scheme}`;
  const page = await freshPage(browser, { width, height: 844, dark, axe: true });
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    await accessible(page, `${what}, before a file`);
    await openFile(page, join(casesDir, 'damaged.arc'), true);
    const layout = await page.evaluate(() => {
      const inside = (e) => {
        const r = e.getBoundingClientRect();
        return r.left >= 0 && r.right <= window.innerWidth + 0.5 && r.width > 0;
      };
      return {
        scroll: document.documentElement.scrollWidth, width: window.innerWidth,
        rows: [...document.querySelectorAll('#members tbody tr')].map((r) => {
          const save = r.querySelector('button.save');
          const name = r.querySelector('td.name');
          return {
            name: inside(name), verdict: inside(r.querySelector('td.verdict')), save: save === null || inside(save),
            // The button stands beside the name, not below the numbers.
            beside: save === null || save.getBoundingClientRect().top < name.getBoundingClientRect().bottom + 30,
          };
        }),
      };
    });
    check(layout.scroll <= layout.width, `${what}: the page is ${layout.scroll} px wide in ${layout.width}`);
    check(layout.rows.length === 6, `${what}: six members listed`);
    layout.rows.forEach((r, i) => same(r, { name: true, verdict: true, save: true, beside: true }, `${what}: member ${i} in reach`));
    await accessible(page, `${what}, the listing`);
    await shot(page, `phone-${width}-${scheme}`, { fullPage: true });
    // The view of a member: DOS's 80 columns fit the screen.
    await page.click('#members button.view');
    await page.waitForSelector('#viewer[open]');
    const fit = await page.$eval('#screen', (s) => ({
      right: s.getBoundingClientRect().right, scroll: s.scrollWidth, client: s.clientWidth, width: window.innerWidth,
    }));
    check(fit.right <= fit.width && fit.scroll <= fit.client + 1, `${what}: the 80 columns fit: ${JSON.stringify(fit)}`);
    await shot(page, `phone-${width}-${scheme}-view`);
    await page.keyboard.press('Escape');
  } finally {
    await page.close();
  }
}

// At the desktop's width in both schemes, with the map, the view of a
// member and the filter in use.
async function schemeCase(browser, dark) {
  const scheme = dark ? 'dark' : 'light';
  const page = await freshPage(browser, { dark, axe: true });
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    await openFile(page, join(casesDir, 'scratched.exe'), true);
    await accessible(page, `1200 px, ${scheme}`);
    await shot(page, `desktop-${scheme}`, { fullPage: true });
    await page.click('#members button.view');
    await page.waitForSelector('#viewer[open]');
    // The screen shows DOS's own colours, as DOS did, whatever their contrast.
    await accessible(page, `1200 px, ${scheme}, a member's view`, ['#screen']);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#viewer:not([open])');
  } finally {
    await page.close();
  }
}

// Files that are not archives are called so, as `kelpo -t` calls them,
// with and without salvage; nothing is called a stub.
async function notArchiveCase(browser) {
  const page = await freshPage(browser);
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    for (const file of ['empty.arc', 'random.bin']) {
      for (const salvage of [false, true]) {
        const path = join(casesDir, file);
        const what = `${file}${salvage ? ' with salvage' : ''}`;
        const run = runKelpo(['-t', ...(salvage ? ['-s'] : []), path]);
        check(run.stdout.includes(`${path} is not an ARC archive`), `${what}: the program's verdict: ${run.stdout}`);
        const reason = /not an ARC archive: ([^(\n]*)/.exec(run.stderr)[1].trim();
        await openFile(page, path, salvage);
        const summary = await page.$eval('#summary', (p) => p.textContent);
        check(summary.startsWith(`${file} is not an ARC archive: ${reason}`), `${what}: the summary "${summary}"`);
        check(!/sound|member[s]?,/.test(summary), `${what}: no members called sound: "${summary}"`);
        same(await page.$$eval('#members tbody tr', (r) => r.length), 0, `${what}: members listed`);
        same(await page.$eval('#zip', (b) => b.disabled), true, `${what}: nothing to zip`);
        const text = await page.$eval('#result', (r) => r.innerText);
        check(!/stub|self-extracting/.test(text), `${what}: no stub named: ${text}`);
        if (salvage) {
          const stretches = await page.$$eval('#map .segment', (s) => s.map((e) => e.getAttribute('class')));
          check(!stretches.some((k) => k.includes('stub')), `${what}: no stub drawn: ${stretches}`);
        }
        if (file === 'random.bin' && salvage) await shot(page, 'not-an-archive', { fullPage: true });
      }
    }
  } finally {
    await page.close();
  }
}

// A name taken twice and three times: the zip and the Save buttons keep
// every member, the later ones as NAME (2).EXT, and the page says which.
async function twiceCase(browser, session) {
  const file = join(casesDir, 'twice.arc');
  const n = native({ file, salvage: false });
  // The page names a second file of one name as the program does.
  const expected = Object.entries(n.files).sort();
  same(expected.map(([name]) => name).sort(),
       ['CAFé (2).TXT', 'CAFé (3).TXT', 'CAFé.TXT', 'README', 'README (2)'].sort(), 'twice.arc: the names expected');
  const watch = await watchDownloads(session);
  const page = await freshPage(browser);
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    await openFile(page, file, false);
    compareListing(await readListing(page), n);
    const notes = await page.$$eval('#problems li', (l) => l.map((e) => e.textContent));
    for (const [name] of expected) {
      if (name.includes('(')) check(notes.some((t) => t.endsWith(`saved as ${name}.`)), `twice.arc: the page says ${name}: ${notes}`);
    }
    for (const button of await page.$$('#members button.save')) await button.click();
    check(await watch.waitFor(5), 'twice.arc: every Save completes');
    await page.click('#zip');
    check(await watch.waitFor(6), "twice.arc: the zip's download completes");
    const saved = watch.done.slice(0, 5).map((d) => [d.name, sha256(readFileSync(d.path))]).sort();
    same(saved, expected, 'twice.arc: the files saved one by one');
    same(watch.done[5].name, 'twice.zip', "twice.arc: the zip's name");
    same(readZip(readFileSync(watch.done[5].path)).map((e) => [e.name, e.hash]).sort(), expected, "twice.arc: the zip's contents");
    await shot(page, 'twice', { fullPage: true });
  } finally {
    await page.close();
    rmSync(watch.dir, { recursive: true, force: true });
  }
}

// 5,000 members: the listing comes without a long block of the main
// thread, the map fits its box with every damaged member drawn, the
// header stays in view and the filter finds members.
async function manyCase(browser) {
  const file = join(casesDir, 'many.arc');
  const n = native({ file, salvage: true });
  const page = await freshPage(browser);
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    await page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
        .observe({ type: 'longtask' });
    });
    await openFile(page, file, true);
    const longest = Math.max(0, ...(await page.evaluate(() => window.longTasks)));
    console.log(`  5,000 members: the main thread's longest task ${longest.toFixed(0)} ms`);
    check(longest <= 100, `many.arc: a task of ${longest} ms on the main thread`);
    compareListing(await readListing(page), n);
    const map = await page.evaluate(() => {
      const box = document.getElementById('map').getBoundingClientRect();
      const drawing = document.querySelector('#map svg').getBoundingClientRect();
      const parts = [...document.querySelectorAll('#map .segment')];
      return {
        fits: drawing.width <= box.width && document.documentElement.scrollWidth <= window.innerWidth,
        parts: parts.length, bad: parts.filter((p) => p.getAttribute('class').includes('bad')).map((p) => Number(p.dataset.start)),
      };
    });
    check(map.fits, 'many.arc: the map fits its box');
    check(map.parts < 2000, `many.arc: ${map.parts} parts drawn for 5,000 members`);
    same(map.bad, n.tested.members.filter((m) => m.status !== 'ok').map((m) => m.offset), 'many.arc: the damaged members drawn');
    // The map by keyboard: the last part, then the one before it.
    await page.$eval('#map svg', (s) => s.focus());
    await page.keyboard.press('End');
    const last = await page.$eval('#map-hover', (p) => p.textContent);
    check(last.startsWith(`Part ${map.parts} of ${map.parts}, bytes `) && last.endsWith('end marker and after'),
          `many.arc: the last part by keyboard: ${last}`);
    await page.keyboard.press('ArrowLeft');
    const before = await page.$eval('#map-hover', (p) => p.textContent);
    check(before.startsWith(`Part ${map.parts - 1} of`), `many.arc: the part before it: ${before}`);
    await shot(page, 'many-map', { clip: await page.$eval('#result', (r) => {
      const b = r.getBoundingClientRect();
      return { x: 0, y: b.top + window.scrollY, width: window.innerWidth, height: 700 };
    }) });
    // Far down the table its header is still in view.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight / 2));
    const header = await page.$eval('#members thead th', (th) => th.getBoundingClientRect().top);
    check(Math.abs(header) <= 2, `many.arc: the table's header at ${header} px`);
    await shot(page, 'many-scrolled');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.type('#find', 'M0477');
    const found = await page.$$eval('#members tbody tr', (rows) => rows.filter((r) => !r.hidden).map((r) => r.querySelector('td.name').textContent));
    same(found, Array.from({ length: 10 }, (_, i) => `M0477${i}.TXT`), 'many.arc: the members found by name');
    check((await page.$eval('#found', (s) => s.textContent)) === '10 of 5,000 members shown', 'many.arc: the count found');
    await shot(page, 'many-found', { fullPage: true });
  } finally {
    await page.close();
  }
}

// A look inside: FILE_ID.DIZ drawn as ANSI.SYS drew it on DOS's screen,
// README.1ST as DOS text, DATA.BIN in hex.
async function viewCase(browser) {
  const file = join(casesDir, 'text.arc');
  const page = await freshPage(browser, { axe: true });
  const screenLines = () => page.$eval('#screen', (s) => s.textContent.replaceAll('\u00a0', ' ').split('\n').map((l) => l.trimEnd()));
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    await openFile(page, file, false);
    const buttons = await page.$$('#members button.view');
    same(await Promise.all(buttons.map((b) => b.evaluate((e) => e.textContent))),
         ['View FILE_ID.DIZ', 'View README.1ST', 'View DATA.BIN'], 'text.arc: the View buttons, named by file');
    await buttons[0].click();
    await page.waitForSelector('#viewer[open]');
    same(await page.$eval('#screen', (s) => s.dataset.mode), 'text', 'FILE_ID.DIZ: shown as text');
    same(await screenLines(), [
      '╔══╗ KELPO red', '', '', '', '         at row 5bright' + ' '.repeat(37) + 'up', 'reversed', 'tab     here',
    ], 'FILE_ID.DIZ: the screen');
    const runs = await page.$$eval('#screen span', (spans) => spans.map((s) => [s.textContent.replaceAll('\u00a0', ' ').trim(), s.className]).filter(([t]) => t));
    for (const [text, colours] of [['╔══╗', 'c14 b1'], ['red', 'c4 b0'], ['at row 5', 'c2 b0'], ['bright', 'c10 b0'], ['reversed', 'c0 b7']]) {
      check(runs.some(([t, c]) => t === text && c === colours), `FILE_ID.DIZ: "${text}" in ${colours}: ${JSON.stringify(runs)}`);
    }
    const shownText = await page.$eval('#screen', (s) => s.textContent);
    check(!shownText.includes('SAUCE'), 'FILE_ID.DIZ: nothing after DOS\'s end of file');
    await accessible(page, 'the DOS screen', ['#screen']);
    await shot(page, 'ansi');
    await page.click('#viewer-close');
    await buttons[1].click();
    await page.waitForSelector('#viewer[open]');
    const readme = await screenLines();
    same(readme.slice(0, 2), ['Line 1 of a DOS text file, Ä ö ü.', 'Line 2 of a DOS text file, Ä ö ü.'], 'README.1ST: code page 437');
    same(readme.slice(30), ['w'.repeat(80), 'w'.repeat(20)], 'README.1ST: a long line wraps at 80 columns');
    await page.keyboard.press('Escape');
    await buttons[2].click();
    await page.waitForSelector('#viewer[open]');
    same(await page.$eval('#screen', (s) => s.dataset.mode), 'hex', 'DATA.BIN: shown in hex');
    const hex = await screenLines();
    const dir = mkdtempSync(join(tmpdir(), 'kelpo-web-native-'));
    runKelpo(['-q', '-d', dir, file]);
    const data = readFileSync(join(dir, 'DATA.BIN'));
    rmSync(dir, { recursive: true, force: true });
    same(hex.length, Math.ceil(data.length / 16), 'DATA.BIN: lines of hex');
    same(hex[1].slice(0, 57), `00000010  ${[...data.subarray(16, 32)].map((b) => b.toString(16).padStart(2, '0')).join(' ')}`,
         'DATA.BIN: its second line');
    await shot(page, 'hex');
    await page.click('#viewer-mode');
    same(await page.$eval('#screen', (s) => s.dataset.mode), 'text', 'DATA.BIN: shown as text on asking');
  } finally {
    await page.close();
  }
}

// The page's actions: the drop box by keyboard, ticking Salvage reads the
// file again, and a new file cancels what is under way; the live region
// says how it ended.
async function actionsCase(browser, session) {
  const watch = await watchDownloads(session);
  const page = await freshPage(browser);
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    for (const key of ['Enter', 'Space']) {
      await page.focus('#drop');
      // The browser is told to hand the chooser to the test before the key
      // is pressed; a press that raced ahead of that is pressed again.
      let chooser = null;
      for (let attempt = 1; chooser === null && attempt <= 3; ++attempt) {
        const waiting = page.waitForFileChooser({ timeout: 3000 }).catch(() => null);
        await new Promise((r) => setTimeout(r, 100));
        await page.keyboard.press(key);
        chooser = await waiting;
        if (chooser === null) console.log(`  ${key} on the drop box: no chooser at attempt ${attempt}`);
      }
      if (!check(chooser !== null, `${key} on the drop box opens the chooser`)) continue;
      await page.$eval('body', (b) => { b.dataset.state = 'idle'; });
      await chooser.accept([join(casesDir, 'scratched.exe')]);
      await page.waitForSelector('body[data-state=done]');
    }
    const refused = await page.$eval('#summary', (p) => p.textContent);
    check(refused.startsWith('scratched.exe is not an ARC archive: no member header at its start'), `scratched.exe without salvage: ${refused}`);
    same(await page.$eval('#announce', (p) => p.textContent), refused, 'the live region says how it ended');
    await page.$eval('body', (b) => { b.dataset.state = 'idle'; });
    await page.click('#salvage');
    await page.waitForSelector('body[data-state=done]');
    compareListing(await readListing(page), native({ file: join(casesDir, 'scratched.exe'), salvage: true }));
    same(await page.$eval('#map-box', (b) => b.hidden), false, 'ticking Salvage shows the map');
    const names = await page.$$eval('#members button.save', (b) => b.map((e) => e.textContent));
    same(names[0], 'Save READ.ME', 'a Save button named by its file');

    // A new file while the large member is read, and while its zip is made.
    const big = join(casesDir, 'big9.arc');
    const small = join(casesDir, 'text.arc');
    await page.$eval('#salvage', (box) => { box.checked = false; });
    await page.$eval('body', (b) => { b.dataset.state = 'idle'; });
    await (await page.$('#file')).uploadFile(big);
    await page.waitForSelector('body[data-state=working]');
    const label = await page.$eval('#progress', (p) => document.getElementById(p.getAttribute('aria-labelledby')).textContent);
    check(/^(Reading|Unpacking) big9\.arc/.test(label), `the progress bar's label: "${label}"`);
    await (await page.$('#file')).uploadFile(small);
    await page.waitForSelector('body[data-state=done]');
    same(await page.$eval('#archive-name', (h) => h.textContent), 'text.arc', 'a new file replaces one being read');
    await openFile(page, big, false);
    await page.click('#zip');
    const started = Date.now();
    await page.$eval('body', (b) => { b.dataset.state = 'idle'; });
    await (await page.$('#file')).uploadFile(small);
    await page.waitForSelector('body[data-state=done]');
    const took = Date.now() - started;
    console.log(`  a new file during the zip of 16 MiB: shown after ${took} ms`);
    same(await page.$eval('#archive-name', (h) => h.textContent), 'text.arc', 'a new file replaces a zip being made');
    await new Promise((r) => setTimeout(r, 1500));
    same(watch.done.map((d) => d.name), [], 'no zip of the archive left behind is saved');
    await shot(page, 'replaced', { fullPage: true });

    // A file dropped on the page's foot, far from the drop box, is opened.
    await page.$eval('body', (b) => { b.dataset.state = 'idle'; });
    await page.$eval('footer', (foot, bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'twice.arc'));
      foot.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [...readFileSync(join(casesDir, 'twice.arc'))]);
    await page.waitForSelector('body[data-state=done]');
    same(await page.$eval('#archive-name', (h) => h.textContent), 'twice.arc', 'a file dropped anywhere on the page');
  } finally {
    await page.close();
    rmSync(watch.dir, { recursive: true, force: true });
  }
}

// After one visit the page opens and reads an archive with its server
// gone; its manifest offers to open .ARC files.
async function offlineCase(browser) {
  const own = await serve(site);
  const page = await freshPage(browser);
  try {
    await page.goto(own.origin + '/index.html', { waitUntil: 'load' });
    await page.evaluate(async () => { await navigator.serviceWorker.ready; });
    if (!(await page.evaluate(() => navigator.serviceWorker.controller !== null))) await page.reload({ waitUntil: 'load' });
    check(await page.evaluate(() => navigator.serviceWorker.controller !== null), 'the service worker controls the page');
    const manifest = await page.evaluate(() => fetch('manifest.webmanifest').then((r) => r.json()));
    const handler = (manifest.file_handlers || [])[0] || {};
    same(Object.values(handler.accept || {}).flat().map((e) => e.toLowerCase()).includes('.arc'), true, "the manifest's file_handlers take .arc");
    const cdp = await page.createCDPSession();
    const parsed = await cdp.send('Page.getAppManifest');
    same(parsed.errors, [], "the manifest's errors");
    const installable = await cdp.send('Page.getInstallabilityErrors');
    same(installable.installabilityErrors.map((e) => e.errorId), [], 'what keeps the page from being installed');
    await own.close();
    await page.reload({ waitUntil: 'load' });
    await openFile(page, sample, false);
    compareListing(await readListing(page), native({ file: sample, salvage: false }));
    await shot(page, 'offline', { fullPage: true });
  } finally {
    await page.close();
  }
}

const pageCases = [
  { id: 'phone', run: async (browser) => { for (const w of [320, 390]) for (const d of [false, true]) await phoneCase(browser, w, d); } },
  { id: 'schemes', run: async (browser) => { await schemeCase(browser, false); await schemeCase(browser, true); } },
  { id: 'notarc', run: notArchiveCase },
  { id: 'twice', run: twiceCase },
  { id: 'many', run: manyCase },
  { id: 'view', run: viewCase },
  { id: 'actions', run: actionsCase },
  { id: 'offline', run: offlineCase },
];
const chosenPageCases = only.length > 0 ? pageCases.filter((c) => only.includes(c.id)) : pageCases;

const server = await serve(site);
const profile = mkdtempSync(join(tmpdir(), 'kelpo-web-chromium-'));
mkdirSync(join(site, 'screenshots'), { recursive: true });
const args = [
  '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', `--user-data-dir=${profile}`,
];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findBrowser(), headless: true, args });
try {
  const session = await browser.target().createCDPSession();
  for (const c of chosen) {
    try {
      await runCase(browser, session, server, c);
    } catch (error) {
      check(false, `${c.id}: ${error.stack || error}`);
    }
  }
  for (const c of chosenPageCases) {
    console.log(`case ${c.id}`);
    try {
      await c.run(browser, session);
    } catch (error) {
      check(false, `${c.id}: ${error.stack || error}`);
    }
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(profile, { recursive: true, force: true });
}

// What the server was asked for: the page's own files and nothing else.
const pageFiles = new Set(['/', '/sw.js', '/manifest.webmanifest', '/icon.svg', '/index.html', '/page.css', '/page.js', '/worker.js', '/kelpo.js', '/kelpo.wasm', '/fflate.js']);

// All of the page, compressed as gzip -9 does, is under 150 KB.
const sizes = [...pageFiles].filter((f) => f !== '/').map((f) => {
  const bytes = readFileSync(join(site, f));
  return [f.slice(1), bytes.length, gzipSync(bytes, { level: constants.Z_BEST_COMPRESSION }).length];
});
const compressed = sizes.reduce((sum, [, , z]) => sum + z, 0);
console.log(`the page: ${sizes.map(([f, n, z]) => `${f} ${n} (${z})`).join(', ')}; ` +
            `${compressed} bytes compressed in all`);
check(compressed < 150000, `the page is ${compressed} bytes compressed, not under 150 KB`);
const strays = server.requests.filter((u) => !pageFiles.has(new URL(u).pathname));
same(strays, [], "requests to the server for anything but the page's own files");
console.log(`the server had ${server.requests.length} requests, ${strays.length} of them for other files`);

if (failures.length > 0) {
  console.log(`web-test: ${failures.length} failure(s)`);
  process.exit(1);
}
console.log(`web-test: all ${chosen.length + chosenPageCases.length} cases passed`);
