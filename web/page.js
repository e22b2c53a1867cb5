// The page: hands the chosen file to the worker, and shows what comes back.
'use strict';

// A method's name as the listing shows it, with its number beside it; one
// that has no name of its own is "method".
function methodName(m) {
  return m.method_name === String(m.method) ? 'method' : m.method_name;
}

// The saving in percent, rounded half away from zero.
function savedPercent(size, packed) {
  if (size === 0) return 0;
  const exact = (100 * (size - packed)) / size;
  return Math.sign(exact) * Math.floor(Math.abs(exact) + 0.5);
}

// One formatter for all: making one for each number is slow.
const numbers = new Intl.NumberFormat('en-US');
const grouped = (n) => numbers.format(n);

// A member's verdict in the words of `kelpo -t`.
const VerdictWords = { ok: 'OK', crc: 'CRC check failed', damaged: 'damaged', unsupported: 'method cannot be unpacked' };

// The walk's reasons, in the words the program gives them, and in plain
// words where the walk's own are the decoder's.
const PlainReasons = new Map([
  ['invalid decode tree', 'its compressed data is corrupt (invalid decode tree)'],
  ['a string overflows the decode stack',
   'its compressed data is corrupt: a code in it stands for more bytes than the method can ever make'],
  ['longer than its header says', 'its data makes more bytes than the archive recorded'],
  ['shorter than its header says', 'its data makes fewer bytes than the archive recorded'],
  ["the archive ends inside a member's data", 'the file ends inside its data'],
  ['the archive ends inside a member header', 'the file ends inside a member header'],
  ['no member header where one should start', 'no member header where one should start'],
  ['packed with a code width the method cannot have', 'its compressed data is corrupt (a code width the method cannot have)'],
]);
const plain = (reason) => PlainReasons.get(reason) || reason;

function verdictText(member) {
  const word = VerdictWords[member.status] || member.status;
  return member.status === 'ok' || member.status === 'crc' || !member.reason ? word : `${word}: ${plain(member.reason)}`;
}

function megabytes(n) {
  return n < 10 << 20 ? (n / (1 << 20)).toFixed(1) : String(Math.round(n / (1 << 20)));
}

const $ = (id) => document.getElementById(id);
const counted = (n, what) => `${grouped(n)} ${what}${n === 1 ? '' : 's'}`;

let worker = null;
// What the worker is doing: 'open', 'zip' or null.
let job = null;
// The file last chosen, read again when Salvage is changed.
let chosen = null;
// The archive shown: its name, its members with their bytes, what salvage
// passed over, and its size.
let shown = null;
// How many files were opened so far: each one's messages are told by its number.
let opened = 0;

function startWorker() {
  const started = new Worker('worker.js');
  // What a worker let go of had posted before it ended is of no use.
  started.onmessage = (event) => { if (started === worker) received(event.data); };
  worker = started;
}

// The live region: what is under way (at most once every few seconds) and
// how it ended.
let lastAnnounced = 0;
function announce(text, now) {
  const t = performance.now();
  if (!now && t - lastAnnounced < 3000) return;
  lastAnnounced = t;
  $('announce').textContent = text;
}

function open(file) {
  // A new file replaces whatever is still under way.
  if (job !== null) {
    worker.terminate();
    startWorker();
  }
  chosen = file;
  job = 'open';
  const salvage = $('salvage').checked;
  shown = { id: ++opened, name: file.name, size: file.size, salvage, members: [], passedOver: [], problems: [] };
  document.body.dataset.state = 'working';
  $('work').hidden = false;
  $('result').hidden = true;
  $('progress').value = 0;
  $('progress-what').textContent = 'Reading ' + file.name;
  $('progress-text').textContent = '';
  announce('Reading ' + file.name, true);
  worker.postMessage({ type: 'open', file, salvage });
}

function received(message) {
  switch (message.type) {
    case 'progress': {
      $('progress').value = message.size ? message.done / message.size : 1;
      const verb = message.phase === 'reading' ? 'Reading' : 'Unpacking';
      $('progress-what').textContent = `${verb} ${shown.name}`;
      $('progress-text').textContent = `${megabytes(message.done)} of ${megabytes(message.size)} MB`;
      announce(`${verb} ${shown.name}: ${megabytes(message.done)} of ${megabytes(message.size)} MB`);
      break;
    }
    case 'code-page':
      takeCodePage(message.upperHalf);
      break;
    case 'member':
      message.member.bytes = message.bytes;
      shown.members.push(message.member);
      break;
    case 'passed-over':
      shown.passedOver.push(message);
      break;
    case 'problem':
      shown.problems.push(message.text);
      break;
    case 'end':
      job = null;
      shown.end = message.end;
      shown.error = message.error;
      shown.ms = message.ms;
      shown.handing = message.handing || 0;
      show();
      break;
    case 'zip-progress':
      if (message.archive === shown.id) zipProgress(message.done, message.total);
      break;
    case 'zip':
    case 'zip-failed':
      job = null;
      zipped(message);
      break;
  }
}

function cell(row, text, className) {
  const td = row.insertCell();
  // The table is drawn as a grid: its roles are said outright.
  td.setAttribute('role', 'cell');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// The names the members get as files, in the .zip as on saving one: a name
// taken by an earlier member (letters of either case counting as one) gets
// " (2)", " (3)" and so on before its extension, as the program names a
// second file of one name. Gives the members renamed.
function nameFiles(members) {
  const taken = new Set();
  const renamed = [];
  for (const m of members) {
    m.fileName = m.bytes ? m.file_name : null;
    m.saveName = m.fileName;
    if (m.fileName === null) continue;
    if (taken.has(m.fileName.toLowerCase())) {
      const dot = m.fileName.lastIndexOf('.');
      const stem = dot > 0 ? m.fileName.slice(0, dot) : m.fileName;
      const extension = dot > 0 ? m.fileName.slice(dot) : '';
      let n = 2;
      while (taken.has(`${stem} (${n})${extension}`.toLowerCase())) ++n;
      m.saveName = `${stem} (${n})${extension}`;
      renamed.push(m);
    }
    taken.add(m.saveName.toLowerCase());
  }
  return renamed;
}

function summaryOf(a) {
  const unsound = a.members.filter((m) => m.status !== 'ok').length;
  const damaged = a.end === 'damaged' || a.passedOver.some((p) => !p.stub);
  const error = a.error ? plain(a.error) : '';
  const count = counted(a.members.length, 'member');
  if (a.members.length === 0) {
    if (/^not an ARC archive/.test(error)) return `${a.name} is ${error}.`;
    if (a.end === 'damaged') return `${a.name} is not an ARC archive${error ? ': ' + error : ''}.`;
    return `${a.name} holds no member.`;
  }
  if (unsound === 0 && !damaged) return `No errors in ${count} of ${a.name}.`;
  const because = a.end === 'damaged' && error ? ': ' + error : '';
  if (unsound === 0) return `${count} of ${a.name} sound, but the archive is damaged${because}.`;
  return `${grouped(unsound)} of ${count} of ${a.name} failed${damaged ? '; the archive is damaged' + because : ''}.`;
}

function show() {
  const a = shown;
  $('work').hidden = true;
  $('result').hidden = false;
  $('archive-name').textContent = a.name;
  // With no member found, nothing stands before one.
  if (a.members.length === 0) for (const p of a.passedOver) p.stub = false;
  const renamed = nameFiles(a.members);
  const took = a.ms < 1000 ? Math.round(a.ms) + ' ms' : (a.ms / 1000).toFixed(1) + ' s';
  const summary = summaryOf(a);
  $('summary').textContent = summary + (a.members.length > 0 ? ` Unpacked and checked in ${took}.` : '');
  const problems = $('problems');
  problems.replaceChildren();
  const item = (text, note) => {
    const li = document.createElement('li');
    li.textContent = text;
    if (note) li.className = 'note';
    problems.append(li);
  };
  for (const p of a.passedOver) {
    item(`Passed over ${grouped(p.length)} bytes at offset ${grouped(p.offset)}` +
      (p.stub ? ' before the first member (a self-extracting program, not damage).' : '.'), p.stub);
  }
  for (const text of a.problems) item(text[0].toUpperCase() + text.slice(1) + '.');
  for (const m of renamed) {
    item(`${m.fileName} is the name of an earlier member: the one at offset ${grouped(m.offset)} is saved as ${m.saveName}.`, true);
  }
  $('map-box').hidden = !a.salvage;
  // The map is drawn in a task of its own, beside the table's slices.
  if (a.salvage) setTimeout(() => { if (a === shown) drawMap(a); }, 0);
  const any = a.members.some((m) => m.fileName !== null);
  zipButton('Save all as .zip', any);
  $('zip').dataset.ready = any ? 'yes' : 'nothing';
  $('zip-line').hidden = $('zip-hint').hidden = !any;
  $('zip-progress').hidden = true;
  $('zip-text').textContent = '';
  $('find').value = '';
  $('find-line').hidden = a.members.length < 2;
  document.body.dataset.end = a.end;
  document.body.dataset.ms = a.ms.toFixed(1);
  document.body.dataset.handingMs = a.handing.toFixed(1);
  const body = $('members').tBodies[0];
  body.replaceChildren();
  $('members').hidden = a.members.length === 0;
  buildRows(a, 0, () => {
    countFound();
    document.body.dataset.state = 'done';
    announce(summary, true);
  });
}

// The table is built a slice of rows at a time, so that the page answers
// while thousands of members are listed.
const rowsPerSlice = 150;

function buildRows(a, from, done) {
  if (a !== shown) return;
  const body = $('members').tBodies[0];
  const filter = $('find').value.toLowerCase();
  const end = Math.min(a.members.length, from + rowsPerSlice);
  const rows = document.createDocumentFragment();
  for (let i = from; i < end; ++i) rows.append(memberRow(a.members[i], filter));
  body.append(rows);
  if (end < a.members.length) setTimeout(() => buildRows(a, end, done), 0);
  else done();
}

function memberRow(m, filter) {
  m.shownName = m.shown_name;
  const row = document.createElement('tr');
  row.setAttribute('role', 'row');
  row.dataset.status = m.status;
  row.dataset.offset = m.offset;
  row.dataset.dosDate = m.dos_date;
  row.dataset.dosTime = m.dos_time;
  if (filter && !m.shownName.toLowerCase().includes(filter)) row.hidden = true;
  cell(row, m.shownName, 'name');
  const method = cell(row, methodName(m) + ' ', 'method');
  const number = document.createElement('span');
  number.className = 'number';
  number.textContent = m.method;
  method.append(number);
  cell(row, grouped(m.size), 'n size');
  cell(row, grouped(m.packed_size), 'n packed');
  cell(row, savedPercent(m.size, m.packed_size) + '%', 'n saved');
  cell(row, m.date_time ? m.date_time.text : '–', 'date');
  cell(row, m.crc.toString(16).padStart(4, '0'), 'crc');
  const verdict = cell(row, '', 'verdict verdict-' + m.status);
  const word = document.createElement('span');
  word.className = 'word';
  word.textContent = VerdictWords[m.status] || m.status;
  verdict.append(word);
  const text = verdictText(m);
  if (text !== word.textContent) {
    const reason = document.createElement('span');
    reason.className = 'reason';
    reason.textContent = text.slice(word.textContent.length).replace(/^: /, '');
    verdict.append(reason);
  }
  const actions = cell(row, '', 'actions');
  if (m.saveName !== null) {
    actions.append(nameButton('Save', m.saveName, 'save', () => download(m.saveName, m.bytes)));
    actions.append(nameButton('View', m.saveName, 'view', () => view(m)));
  }
  return row;
}

// A button whose name, for those who hear it, says which file it is for.
function nameButton(label, name, className, action) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.append(label);
  const hidden = document.createElement('span');
  hidden.className = 'visually-hidden';
  hidden.textContent = ' ' + name;
  button.append(hidden);
  button.onclick = action;
  return button;
}

function countFound() {
  const a = shown;
  const filter = $('find').value.toLowerCase();
  if (!filter) {
    $('found').textContent = '';
    return;
  }
  const found = a.members.filter((m) => m.shownName !== undefined && m.shownName.toLowerCase().includes(filter)).length;
  $('found').textContent = `${grouped(found)} of ${counted(a.members.length, 'member')} shown`;
}

function filterRows() {
  const filter = $('find').value.toLowerCase();
  const rows = $('members').tBodies[0].rows;
  shown.members.forEach((m, i) => {
    if (i < rows.length) rows[i].hidden = filter !== '' && !m.shownName.toLowerCase().includes(filter);
  });
  countFound();
}

// The map: one drawing of the file's bytes as wide as its box. Each member,
// each stretch passed over and what is left (the end marker and anything
// after it) is a part; sound members too small to see are drawn together,
// never a damaged member nor a stretch. Each kind has a pattern of its own
// besides its colour.
const Kinds = [
  ['member', 'sound member'], ['bad', 'damaged member'], ['skipped', 'passed over'],
  ['stub', 'stub before the archive'], ['other', 'end marker and after'],
];
const svgNS = 'http://www.w3.org/2000/svg';
function svg(name, attributes) {
  const e = document.createElementNS(svgNS, name);
  for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
  return e;
}

function patterns() {
  if ($('map-patterns')) return;
  const holder = svg('svg', { id: 'map-patterns', width: 0, height: 0, 'aria-hidden': 'true', focusable: 'false' });
  holder.style.position = 'absolute';
  const defs = svg('defs');
  const marks = {
    member: [],
    bad: [svg('path', { d: 'M-1,1 l2,-2 M0,8 l8,-8 M7,9 l2,-2', class: 'mark' })],
    skipped: [svg('circle', { cx: 2, cy: 2, r: 1.2, class: 'dot' }), svg('circle', { cx: 6, cy: 6, r: 1.2, class: 'dot' })],
    stub: [svg('path', { d: 'M0,2 h8 M0,6 h8', class: 'mark' })],
    other: [svg('path', { d: 'M2,0 v8 M6,0 v8', class: 'mark' })],
  };
  for (const [kind] of Kinds) {
    const p = svg('pattern', { id: 'pattern-' + kind, width: 8, height: 8, patternUnits: 'userSpaceOnUse' });
    p.append(svg('rect', { width: 8, height: 8, class: 'fill-' + kind }), ...marks[kind]);
    defs.append(p);
  }
  holder.append(defs);
  document.body.append(holder);
}

function mapSegments(a) {
  const items = a.members.map((m) => ({
    start: m.offset, end: m.end, kind: m.status === 'ok' ? 'member' : 'bad', members: 1,
    what: `${m.shown_name} (${m.status === 'ok' ? 'sound' : verdictText(m)})`,
  }));
  for (const p of a.passedOver) {
    items.push({
      start: p.offset, end: p.offset + p.length, kind: p.stub ? 'stub' : 'skipped',
      what: p.stub ? 'stub before the archive' : 'passed over',
    });
  }
  items.sort((x, y) => x.start - y.start);
  const segments = [];
  let at = 0;
  items.forEach((item, i) => {
    if (item.start > at) segments.push({ start: at, end: item.start, kind: 'other', what: 'end marker and after' });
    const next = i + 1 < items.length ? items[i + 1].start : a.size;
    const end = Math.max(item.start, Math.min(item.end, next));
    if (end > item.start) segments.push({ ...item, end });
    at = Math.max(at, end);
  });
  if (at < a.size) segments.push({ start: at, end: a.size, kind: 'other', what: 'end marker and after' });
  return segments;
}

// The parts drawn in `width` pixels: each at least `least` pixels wide where
// there is room; sound members below that joined with their neighbours.
function layOut(segments, size, width) {
  const least = 3;
  const parts = [];
  for (const s of segments) {
    const natural = ((s.end - s.start) / size) * width;
    const last = parts[parts.length - 1];
    if (s.kind === 'member' && natural < least && last && last.kind === 'member' && last.small &&
        ((last.end - last.start) / size) * width < least) {
      last.end = s.end;
      last.members += 1;
      last.what = `${grouped(last.members)} sound members, drawn together`;
      continue;
    }
    parts.push({ ...s, small: natural < least });
  }
  const widthOf = (p) => ((p.end - p.start) / size) * width;
  const smallCount = parts.filter((p) => widthOf(p) < least).length;
  const floor = Math.min(least, width / Math.max(1, parts.length));
  const bigTotal = parts.filter((p) => widthOf(p) >= least).reduce((sum, p) => sum + widthOf(p), 0);
  const scale = bigTotal > 0 ? Math.max(0, width - smallCount * floor) / bigTotal : 0;
  let x = 0;
  for (const p of parts) {
    p.x = x;
    p.w = widthOf(p) < least ? floor : widthOf(p) * scale;
    x += p.w;
  }
  return parts;
}

let mapParts = [];
let mapCurrent = -1;

function drawMap(a) {
  patterns();
  const box = $('map');
  const width = Math.max(100, Math.round(box.clientWidth || 1000));
  const height = 40;
  mapParts = a.size > 0 ? layOut(mapSegments(a), a.size, width) : [];
  mapCurrent = -1;
  const drawing = svg('svg', {
    viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: 'none', tabindex: 0, role: 'group',
    'aria-label': `Map of the file's bytes in ${counted(mapParts.length, 'part')}: the arrow keys go from part to part`,
  });
  mapParts.forEach((p, i) => {
    const rect = svg('rect', {
      x: p.x.toFixed(2), y: 0, width: Math.max(0.5, p.w).toFixed(2), height, fill: `url(#pattern-${p.kind})`,
      class: 'segment ' + p.kind,
    });
    p.text = `bytes ${grouped(p.start)} to ${grouped(p.end - 1)} (${grouped(p.end - p.start)}): ${p.what}`;
    rect.dataset.start = p.start;
    rect.dataset.end = p.end;
    rect.dataset.text = p.text;
    rect.dataset.index = i;
    drawing.append(rect);
  });
  const current = svg('rect', { class: 'current', y: 1.5, height: height - 3, width: 0 });
  drawing.append(current);
  const choose = (i) => {
    mapCurrent = Math.max(0, Math.min(mapParts.length - 1, i));
    const p = mapParts[mapCurrent];
    if (!p) return;
    current.setAttribute('x', p.x.toFixed(2));
    current.setAttribute('width', Math.max(1, p.w).toFixed(2));
    $('map-hover').textContent = `Part ${mapCurrent + 1} of ${mapParts.length}, ${p.text}`;
  };
  drawing.onmouseover = (event) => {
    const i = event.target.dataset && event.target.dataset.index;
    if (i !== undefined) $('map-hover').textContent = mapParts[i].text;
  };
  drawing.onclick = (event) => {
    const i = event.target.dataset && event.target.dataset.index;
    if (i !== undefined) choose(Number(i));
  };
  drawing.onfocus = () => choose(mapCurrent < 0 ? 0 : mapCurrent);
  drawing.onkeydown = (event) => {
    const moves = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1, PageDown: 10, PageUp: -10 };
    if (event.key in moves) choose(mapCurrent + moves[event.key]);
    else if (event.key === 'Home') choose(0);
    else if (event.key === 'End') choose(mapParts.length - 1);
    else return;
    event.preventDefault();
  };
  box.replaceChildren(drawing);
  box.dataset.width = width;
  // The legend names the kinds drawn.
  const legend = $('legend');
  legend.replaceChildren();
  for (const [kind, what] of Kinds) {
    if (!mapParts.some((p) => p.kind === kind)) continue;
    const li = document.createElement('li');
    const swatch = svg('svg', { 'aria-hidden': 'true', focusable: 'false' });
    swatch.append(svg('rect', { width: '100%', height: '100%', fill: `url(#pattern-${kind})` }));
    li.append(swatch, what);
    legend.append(li);
  }
  $('map-size').textContent = grouped(a.size) + ' bytes';
}

function download(name, bytes) {
  const blob = bytes instanceof Blob ? bytes : new Blob([bytes], { type: 'application/octet-stream' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function zipName() {
  return shown.name.replace(/\.[^.]*$/, '') + '.zip';
}

function zipButton(label, ready) {
  const button = $('zip');
  button.textContent = label;
  button.disabled = !ready;
  button.dataset.ready = ready ? 'yes' : 'no';
}

function memberButtons(enabled) {
  for (const b of document.querySelectorAll('#members button')) b.disabled = !enabled;
}

// One click makes the zip, showing its progress, and saves it; a second
// click saves the zip already made.
function zipClicked() {
  if (shown.zip) {
    download(zipName(), shown.zip);
    return;
  }
  const entries = [];
  for (const m of shown.members) {
    if (m.saveName === null) continue;
    const moment = m.date_time;
    // The zip's dates, like the archive's, are local time, 1980 to 2099.
    const mtime = moment && moment.year <= 2099
      ? new Date(moment.year, moment.month - 1, moment.day, moment.hour, moment.minute, moment.second).getTime()
      : null;
    entries.push({ name: m.saveName, mtime, member: m });
  }
  zipButton('Making the .zip …', false);
  $('zip-progress').hidden = false;
  zipProgress(0, 1);
  // The members' bytes are lent to the worker until the zip is made.
  shown.zipping = entries.map((e) => e.member);
  memberButtons(false);
  job = 'zip';
  const bytes = entries.map((e) => e.member.bytes);
  worker.postMessage({ type: 'zip', archive: shown.id, entries: entries.map((e, i) => ({ name: e.name, mtime: e.mtime, bytes: bytes[i] })) },
                     bytes);
}

function zipProgress(done, total) {
  $('zip-progress').value = total ? done / total : 1;
  $('zip-text').textContent = `${megabytes(done)} of ${megabytes(total)} MB in the .zip`;
  announce(`Making the .zip: ${megabytes(done)} of ${megabytes(total)} MB`);
}

function zipped(message) {
  // A zip of an archive no longer shown is of no use.
  if (message.archive !== shown.id) return;
  message.entries.forEach((e, i) => { shown.zipping[i].bytes = e.bytes; });
  memberButtons(true);
  $('zip-progress').hidden = true;
  if (message.type === 'zip') {
    shown.zip = message.zip;
    zipButton('Save all as .zip', true);
    const size = shown.zip.size;
    $('zip-text').textContent = `${zipName()}: ${size < 1 << 20 ? counted(size, 'byte') : megabytes(size) + ' MB'}`;
    announce(`${zipName()} is made and saved`, true);
    download(zipName(), shown.zip);
  } else {
    zipButton('Save all as .zip', false);
    $('zip-text').textContent = '';
    const li = document.createElement('li');
    li.textContent = 'The .zip could not be made: ' + message.error;
    $('problems').append(li);
    announce(li.textContent, true);
  }
}

// The view of a member, on the page: DOS text on a screen of 80 columns, or
// its bytes in hex. Nothing is saved.
// A byte's glyph there: the screen's for the controls, space and DEL, and
// above 0x7F code page 437 as the library reads it, which the worker sends
// before the first member.
const lowHalf = '\u00a0☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼';
let glyphs = null;
function takeCodePage(upperHalf) {
  const upper = Array.from(upperHalf);
  glyphs = Array.from({ length: 256 }, (_, b) =>
    b < 0x20 ? lowHalf[b] : b === 0x7f ? '⌂' : b === 0x20 ? '\u00a0' : b < 0x80 ? String.fromCharCode(b)
      : upper[b - 0x80]);
}
const textNames = /\.(TXT|DIZ|NFO|ANS|ASC|DOC|ME|1ST)$/i;

// Whether a member reads as DOS text: its name says so, or nearly all of
// its first bytes are letters, line ends, tabs or escapes.
function isText(m) {
  if (textNames.test(m.fileName || '')) return true;
  const bytes = new Uint8Array(m.bytes, 0, Math.min(m.bytes.byteLength, 4096));
  if (bytes.length === 0) return false;
  let control = 0;
  for (const b of bytes) if (b < 0x20 && b !== 9 && b !== 10 && b !== 12 && b !== 13 && b !== 26 && b !== 27) ++control;
  return control <= bytes.length / 100;
}

// What DOS showed of `bytes` written to its console with ANSI.SYS loaded: a
// screen 80 columns wide (and as tall as the text), each cell a character
// and its colours. Returns the rows, each of [byte, attribute] cells, the
// attribute's low four bits the colour, the next three the background.
const ScreenColumns = 80;
const AnsiColour = [0, 4, 2, 6, 1, 5, 3, 7];

function dosScreen(bytes) {
  let rows = [];
  let row = 0;
  let column = 0;
  let saved = [0, 0];
  let fg = 7;
  let bg = 0;
  let bold = false;
  let reverse = false;
  let hidden = false;
  const attribute = () => {
    let f = fg + (bold ? 8 : 0);
    let b = bg;
    if (reverse) [f, b] = [b, fg];
    if (hidden) f = b;
    return f | (b << 4);
  };
  const line = (r) => {
    while (rows.length <= r) rows.push([]);
    return rows[r];
  };
  const put = (r, c, byte, attr) => {
    const cells = line(r);
    while (cells.length < c) cells.push([0x20, 7]);
    cells[c] = [byte, attr];
  };
  const erase = (r, from, to) => {
    const a = (bg << 4) | 7;
    for (let c = from; c < to; ++c) put(r, c, 0x20, a);
  };
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === 0x1a) break; // DOS's end of a text file.
    if (b === 0x1b && bytes[i + 1] === 0x5b) {
      let j = i + 2;
      let params = '';
      while (j < bytes.length && (bytes[j] < 0x40 || bytes[j] > 0x7e) && j - i < 40) params += String.fromCharCode(bytes[j++]);
      if (j >= bytes.length) break;
      const command = String.fromCharCode(bytes[j]);
      i = j;
      const numbers = params.replace(/^[?=]/, '').split(';').map((p) => (p === '' ? NaN : Number(p)));
      const n = (k, d) => (Number.isFinite(numbers[k]) ? numbers[k] : d);
      switch (command) {
        case 'H': case 'f':
          row = Math.max(0, n(0, 1) - 1);
          column = Math.min(ScreenColumns - 1, Math.max(0, n(1, 1) - 1));
          break;
        case 'A': row = Math.max(0, row - Math.max(1, n(0, 1))); break;
        case 'B': row += Math.max(1, n(0, 1)); break;
        case 'C': column = Math.min(ScreenColumns - 1, column + Math.max(1, n(0, 1))); break;
        case 'D': column = Math.max(0, column - Math.max(1, n(0, 1))); break;
        case 's': saved = [row, column]; break;
        case 'u': [row, column] = saved; break;
        case 'J':
          if (n(0, 0) === 2) {
            rows = [];
            row = 0;
            column = 0;
          } else if (n(0, 0) === 0) {
            erase(row, column, ScreenColumns);
            rows.length = Math.min(rows.length, row + 1);
          } else {
            for (let r = 0; r < row; ++r) erase(r, 0, ScreenColumns);
            erase(row, 0, column + 1);
          }
          break;
        case 'K': {
          const how = n(0, 0);
          if (how === 0) erase(row, column, ScreenColumns);
          else if (how === 1) erase(row, 0, column + 1);
          else erase(row, 0, ScreenColumns);
          break;
        }
        case 'm':
          for (let k = 0; k < Math.max(1, numbers.length); ++k) {
            const code = n(k, 0);
            if (code === 0) { fg = 7; bg = 0; bold = false; reverse = false; hidden = false; }
            else if (code === 1) bold = true;
            else if (code === 7) reverse = true;
            else if (code === 8) hidden = true;
            else if (code >= 30 && code <= 37) fg = AnsiColour[code - 30];
            else if (code >= 40 && code <= 47) bg = AnsiColour[code - 40];
          }
          break;
        default:
          break;
      }
      continue;
    }
    if (b === 13) { column = 0; continue; }
    if (b === 10) { ++row; continue; }
    if (b === 8) { column = Math.max(0, column - 1); continue; }
    if (b === 7) continue;
    if (column >= ScreenColumns) {
      column = 0;
      ++row;
    }
    if (b === 9) {
      const to = Math.min(ScreenColumns, (Math.floor(column / 8) + 1) * 8);
      erase(row, column, to);
      column = to;
      continue;
    }
    put(row, column, b, attribute());
    ++column;
  }
  return rows;
}

// The screen's rows as HTML-free nodes: a span for each run of one colour.
function drawScreen(rows, into) {
  const fragment = document.createDocumentFragment();
  rows.forEach((cells, r) => {
    let run = '';
    let runAttr = 7;
    const flush = () => {
      if (run === '') return;
      if (runAttr === 7) fragment.append(run);
      else {
        const span = document.createElement('span');
        span.className = `c${runAttr & 15} b${(runAttr >> 4) & 7}`;
        span.textContent = run;
        fragment.append(span);
      }
      run = '';
    };
    for (const [byte, attr] of cells) {
      if (attr !== runAttr) {
        flush();
        runAttr = attr;
      }
      run += glyphs[byte];
    }
    flush();
    if (r + 1 < rows.length) fragment.append('\n');
  });
  into.replaceChildren(fragment);
}

const viewLimit = 1 << 20;
const hexLimit = 64 << 10;

function hexLines(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const part = bytes.subarray(at, at + 16);
    const hex = Array.from(part, (b) => b.toString(16).padStart(2, '0')).join(' ');
    lines.push(`${at.toString(16).padStart(8, '0')}  ${hex.padEnd(47, ' ')}  ${Array.from(part, (b) => glyphs[b]).join('')}`);
  }
  return lines.join('\n');
}

function view(m, mode) {
  const asText = mode ? mode === 'text' : isText(m);
  const all = new Uint8Array(m.bytes);
  const screen = $('screen');
  $('viewer-name').textContent = m.saveName;
  const limit = asText ? viewLimit : hexLimit;
  const bytes = all.subarray(0, limit);
  if (asText) {
    screen.className = 'dos';
    screen.setAttribute('aria-label', `${m.saveName} as DOS showed it`);
    drawScreen(dosScreen(bytes), screen);
  } else {
    screen.className = 'hex';
    screen.setAttribute('aria-label', `${m.saveName} in hex`);
    screen.textContent = hexLines(bytes);
  }
  screen.dataset.mode = asText ? 'text' : 'hex';
  $('viewer-note').textContent = (asText ? 'As DOS showed it, on a screen of 80 columns. ' : 'Its bytes in hex. ') +
    (all.length > limit ? `The first ${grouped(limit)} of ${grouped(all.length)} bytes.` : `${counted(all.length, 'byte')}.`);
  $('viewer-mode').textContent = asText ? 'Show in hex' : 'Show as DOS text';
  $('viewer-mode').onclick = () => view(m, asText ? 'hex' : 'text');
  const dialog = $('viewer');
  if (!dialog.open) dialog.showModal();
  screen.scrollTop = 0;
}

addEventListener('DOMContentLoaded', () => {
  startWorker();
  $('file').onchange = () => {
    if ($('file').files.length > 0) open($('file').files[0]);
    $('file').value = '';
  };
  $('salvage').onchange = () => {
    if (chosen !== null) open(chosen);
  };
  $('zip').onclick = zipClicked;
  $('find').oninput = filterRows;
  $('viewer-close').onclick = () => $('viewer').close();
  const drop = $('drop');
  drop.onclick = () => $('file').click();
  drop.onkeydown = (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      $('file').click();
    }
  };
  // A file dropped anywhere on the page is opened.
  let over = 0;
  addEventListener('dragenter', (event) => {
    event.preventDefault();
    ++over;
    document.body.classList.add('over');
  });
  addEventListener('dragover', (event) => event.preventDefault());
  addEventListener('dragleave', () => {
    if (--over <= 0) {
      over = 0;
      document.body.classList.remove('over');
    }
  });
  addEventListener('drop', (event) => {
    event.preventDefault();
    over = 0;
    document.body.classList.remove('over');
    if (event.dataTransfer && event.dataTransfer.files.length > 0) open(event.dataTransfer.files[0]);
  });
  addEventListener('resize', () => {
    if (shown && shown.salvage && document.body.dataset.state === 'done' &&
        Number($('map').dataset.width) !== Math.round($('map').clientWidth)) drawMap(shown);
  });
  // Installed, the page is offered the .ARC files a person opens with it.
  if ('launchQueue' in window) {
    window.launchQueue.setConsumer(async (params) => {
      if (params.files && params.files.length > 0) open(await params.files[0].getFile());
    });
  }
  // After one visit the page works with no network.
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
});
