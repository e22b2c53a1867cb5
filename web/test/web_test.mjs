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
  { id: 'big9', file: join(casesDir, 'big9.arc'), salvage: false, speed: true },
];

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

// Downloads land in `dir` under names of the browser's choosing; each is
// noted with the name the page gave it once it is complete.
function watchDownloads(session, dir) {
  const begun = new Map();
  const done = [];
  session.on('Browser.downloadWillBegin', (e) => begun.set(e.guid, e.suggestedFilename));
  session.on('Browser.downloadProgress', (e) => {
    if (e.state === 'completed') done.push({ name: begun.get(e.guid), path: join(dir, e.guid) });
    if (e.state === 'canceled') done.push({ name: begun.get(e.guid), path: null });
  });
  return {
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
  const downloads = mkdtempSync(join(tmpdir(), 'kelpo-web-downloads-'));
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
  const watch = watchDownloads(session, downloads);
  try {
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    if (c.speed) {
      // What the progress bar showed while the large member was decoded.
      await page.evaluate(() => {
        window.progressSeen = [];
        const note = () => {
          if (document.getElementById('work').hidden) return;
          window.progressSeen.push([document.getElementById('progress').value,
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
      const nativeTimes = [];
      for (let i = 0; i < speedRuns; ++i) {
        const timed = JSON.parse(spawnSync(nativeTime, [c.file, '2'], { encoding: 'utf8' }).stdout);
        same([timed.members, timed.sound, timed.bytes], [1, 1, 16 << 20], `${c.id}: the native walk's member`);
        nativeTimes.push(timed.best_ms);
        if (i > 0) times.push(await openOnPage(page, c));
      }
      const browserBest = Math.min(...times);
      const nativeBest = Math.min(...nativeTimes);
      console.log(`  16 MiB method 9: browser worker best ${browserBest.toFixed(1)} ms of [${times.join(', ')}],` +
                  ` native in-process best ${nativeBest.toFixed(1)} ms of [${nativeTimes.join(', ')}]:` +
                  ` ${(browserBest / nativeBest).toFixed(2)}x`);
      check(browserBest <= speedFactor * nativeBest,
            `${c.id}: the worker's ${browserBest} ms within ${speedFactor}x the native ${nativeBest} ms`);
    }
    const outside = pageRequests.filter((u) => !u.startsWith(server.origin + '/'));
    same(outside, [], `${c.id}: the page's requests outside its origin`);
    check(pageRequests.includes(server.origin + '/kelpo.wasm'), `${c.id}: the worker's requests are seen`);
  } finally {
    await page.close();
    rmSync(downloads, { recursive: true, force: true });
  }
}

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
console.log(`web-test: all ${chosen.length} cases passed`);
