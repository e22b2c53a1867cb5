// The page: hands the chosen file to the worker, and shows what comes back.
'use strict';

// Bytes 0x80 to 0xFF of code page 437; below them it is ASCII.
const upperHalf =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
  '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

// A name's bytes as code page 437 in Unicode, each control byte shown as
// `control` (it could otherwise pass for something it is not).
function cp437(bytes, control) {
  let text = '';
  for (const b of bytes) {
    if (b < 0x20 || b === 0x7f) text += control;
    else text += b < 0x80 ? String.fromCharCode(b) : upperHalf[b - 0x80];
  }
  return text;
}

// The name a member's file gets, as the program gives it: what follows the
// last \, / or :, at most 79 bytes; null when that leaves no name.
function fileName(bytes) {
  let cut = -1;
  bytes.forEach((b, i) => { if (b === 0x5c || b === 0x2f || b === 0x3a) cut = i; });
  const name = cp437(bytes.slice(cut + 1, cut + 1 + 79), '_');
  return name === '' || name === '.' || name === '..' ? null : name;
}

// The names the program's listing gives each method; those above 9 that
// have a name are listed, though this version cannot unpack them.
const MethodNames = ['', 'stored1', 'stored', 'packed', 'squeezed', 'crunched5', 'crunched6', 'crunched7',
  'crunched8', 'squashed', 'crushed', 'distilled'];

function methodName(method) {
  return MethodNames[method] || 'method';
}

// The saving in percent, rounded half away from zero.
function savedPercent(size, packed) {
  if (size === 0) return 0;
  const exact = (100 * (size - packed)) / size;
  return Math.sign(exact) * Math.floor(Math.abs(exact) + 0.5);
}

// The MS-DOS date and time fields, or null when they make no real date.
function dosMoment(date, time) {
  const m = {
    year: 1980 + (date >> 9), month: (date >> 5) & 15, day: date & 31,
    hour: time >> 11, minute: (time >> 5) & 63, second: (time & 31) * 2,
  };
  const leap = (m.year % 4 === 0 && m.year % 100 !== 0) || m.year % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  if (m.month < 1 || m.month > 12 || m.day < 1 || m.day > days[m.month - 1]) return null;
  if (m.hour > 23 || m.minute > 59 || m.second > 59) return null;
  return m;
}

const two = (n) => String(n).padStart(2, '0');
const formatMoment = (m) =>
  `${m.year}-${two(m.month)}-${two(m.day)} ${two(m.hour)}:${two(m.minute)}:${two(m.second)}`;
const grouped = (n) => n.toLocaleString('en-US');

function verdictText(member) {
  switch (member.status) {
    case 'ok': return 'OK';
    case 'crc': return 'CRC check failed';
    case 'damaged': return 'damaged: ' + member.reason;
    default: return 'cannot unpack method ' + member.method;
  }
}

function megabytes(n) {
  return n < 10 << 20 ? (n / (1 << 20)).toFixed(1) : String(Math.round(n / (1 << 20)));
}

const $ = (id) => document.getElementById(id);

let worker = null;
let busy = false;
// The archive shown: its name, its members with their bytes, what salvage
// passed over, and its size.
let shown = null;
// How many files were opened so far: each one's zip is told by its number.
let opened = 0;

function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = (event) => received(event.data);
}

function open(file) {
  if (busy) {
    // A new file replaces the one still being read.
    worker.terminate();
    startWorker();
  }
  busy = true;
  const salvage = $('salvage').checked;
  shown = { id: ++opened, name: file.name, size: file.size, salvage, members: [], passedOver: [], problems: [] };
  document.body.dataset.state = 'working';
  $('work').hidden = false;
  $('result').hidden = true;
  $('progress').value = 0;
  $('progress-text').textContent = 'Reading ' + file.name + ' …';
  worker.postMessage({ type: 'open', file, salvage });
}

function received(message) {
  switch (message.type) {
    case 'progress': {
      $('progress').value = message.size ? message.done / message.size : 1;
      const verb = message.phase === 'reading' ? 'Reading' : 'Unpacking';
      $('progress-text').textContent =
        `${verb} ${shown.name}: ${megabytes(message.done)} of ${megabytes(message.size)} MB`;
      break;
    }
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
      busy = false;
      shown.end = message.end;
      shown.error = message.error;
      shown.ms = message.ms;
      show();
      break;
    case 'zip':
    case 'zip-failed':
      zipped(message);
      break;
  }
}

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function show() {
  const a = shown;
  $('work').hidden = true;
  $('result').hidden = false;
  $('archive-name').textContent = a.name;
  const body = $('members').tBodies[0];
  body.replaceChildren();
  let unsound = 0;
  for (const m of a.members) {
    if (m.status !== 'ok') ++unsound;
    const row = body.insertRow();
    row.dataset.status = m.status;
    row.dataset.offset = m.offset;
    row.dataset.dosDate = m.dos_date;
    row.dataset.dosTime = m.dos_time;
    cell(row, cp437(m.name, '?'), 'name');
    const method = cell(row, methodName(m.method) + ' ', 'method');
    const number = document.createElement('span');
    number.className = 'number';
    number.textContent = m.method;
    method.append(number);
    cell(row, grouped(m.size), 'n size');
    cell(row, grouped(m.packed_size), 'n packed');
    cell(row, savedPercent(m.size, m.packed_size) + '%', 'n saved');
    const moment = dosMoment(m.dos_date, m.dos_time);
    cell(row, moment ? formatMoment(moment) : '–', 'date');
    cell(row, m.crc.toString(16).padStart(4, '0'), 'crc');
    cell(row, verdictText(m), 'verdict verdict-' + m.status).title = m.reason;
    const save = row.insertCell();
    m.fileName = m.bytes ? fileName(m.name) : null;
    if (m.fileName !== null) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'save';
      button.textContent = 'Save';
      button.title = 'Save as ' + m.fileName;
      button.onclick = () => download(m.fileName, m.bytes);
      save.append(button);
    }
  }
  const count = `${a.members.length} member${a.members.length === 1 ? '' : 's'}`;
  let summary = unsound === 0 ? `${count}, all sound.` : `${count}, ${unsound} of them not sound.`;
  if (a.end === 'marker') summary += ' The archive ends with its end marker.';
  else if (a.end === 'end-of-file') summary += ' The archive ends where the file does, without an end marker.';
  else summary += ' The archive is damaged' + (a.error ? ': ' + a.error + '.' : '.');
  const damage = a.passedOver.filter((p) => !p.stub);
  if (damage.length > 0) {
    const bytes = damage.reduce((sum, p) => sum + p.length, 0);
    summary += ` It is damaged: salvage passed over ${grouped(bytes)} bytes it could not read.`;
  }
  summary += ` Unpacked and checked in ${a.ms < 1000 ? Math.round(a.ms) + ' ms' : (a.ms / 1000).toFixed(1) + ' s'}.`;
  $('summary').textContent = summary;
  const problems = $('problems');
  problems.replaceChildren();
  for (const p of a.passedOver) {
    const li = document.createElement('li');
    li.textContent = `Passed over ${grouped(p.length)} bytes at offset ${grouped(p.offset)}` +
      (p.stub ? ' before the first member (a self-extracting program, not damage).' : '.');
    if (p.stub) li.className = 'note';
    problems.append(li);
  }
  for (const text of a.problems) {
    const li = document.createElement('li');
    li.textContent = text[0].toUpperCase() + text.slice(1) + '.';
    problems.append(li);
  }
  $('map-box').hidden = !a.salvage;
  if (a.salvage) drawMap(a);
  prepareZip();
  document.body.dataset.end = a.end;
  document.body.dataset.ms = a.ms.toFixed(1);
  document.body.dataset.state = 'done';
}

// One bar for the file's bytes: each member, each stretch passed over, and
// what is left (the end marker and anything after it).
function drawMap(a) {
  const items = a.members.map((m) => ({
    start: m.offset, end: m.end, kind: m.status === 'ok' ? 'member' : 'bad',
    what: `${cp437(m.name, '?')} (${m.status === 'ok' ? 'sound' : verdictText(m)})`,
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
  const map = $('map');
  map.replaceChildren();
  for (const s of segments) {
    const div = document.createElement('div');
    div.className = 'segment ' + s.kind;
    div.style.flexGrow = String(s.end - s.start);
    const text = `bytes ${grouped(s.start)} to ${grouped(s.end - 1)} (${grouped(s.end - s.start)}): ${s.what}`;
    div.title = text;
    div.dataset.start = s.start;
    div.dataset.end = s.end;
    div.onmouseenter = () => { $('map-hover').textContent = text; };
    map.append(div);
  }
  $('map-size').textContent = grouped(a.size) + ' bytes';
}

function download(name, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The zip of an archive whose members hold at most this many bytes is made
// as soon as the listing is shown, so that the button saves it at once: a
// download that does not follow straight from a click may be held back by
// the browser. A larger one is made on a first click and saved by a second.
const zipAhead = 64 << 20;

function zipName() {
  return shown.name.replace(/\.[^.]*$/, '') + '.zip';
}

function zipButton(label, ready) {
  const button = $('zip');
  button.textContent = label;
  button.disabled = !ready;
  button.dataset.ready = ready ? 'yes' : 'no';
}

function prepareZip() {
  shown.zip = null;
  const total = shown.members.reduce((sum, m) => sum + (m.fileName !== null ? m.bytes.byteLength : 0), 0);
  if (!shown.members.some((m) => m.fileName !== null)) {
    zipButton('Save all as .zip', false);
    $('zip').dataset.ready = 'nothing';
  } else if (total <= zipAhead) {
    makeZip();
  } else {
    zipButton(`Make a .zip of all (${megabytes(total)} MB)`, true);
  }
}

function zipClicked() {
  if (shown.zip !== null) {
    download(zipName(), shown.zip);
  } else {
    makeZip();
  }
}

// The zip's entries, one per file name: of two members of one name the
// later is kept, as extracting them one after the other would leave it.
function makeZip() {
  const byName = new Map();
  for (const m of shown.members) {
    if (m.fileName === null) continue;
    const moment = dosMoment(m.dos_date, m.dos_time);
    // The zip's dates, like the archive's, are local time, 1980 to 2099.
    const mtime = moment && moment.year <= 2099
      ? new Date(moment.year, moment.month - 1, moment.day, moment.hour, moment.minute, moment.second).getTime()
      : null;
    byName.delete(m.fileName);
    byName.set(m.fileName, { name: m.fileName, mtime, member: m });
  }
  const entries = [...byName.values()];
  for (const e of entries) e.bytes = e.member.bytes;
  zipButton('Making the .zip …', false);
  // The members' bytes are lent to the worker until the zip is made.
  shown.zipping = entries.map((e) => e.member);
  for (const b of document.querySelectorAll('button.save')) b.disabled = true;
  worker.postMessage({ type: 'zip', archive: shown.id, entries: entries.map(({ name, mtime, bytes }) => ({ name, mtime, bytes })) },
                     entries.map((e) => e.bytes));
}

function zipped(message) {
  // A zip of an archive no longer shown is of no use.
  if (message.archive !== shown.id) return;
  message.entries.forEach((e, i) => { shown.zipping[i].bytes = e.bytes; });
  for (const b of document.querySelectorAll('button.save')) b.disabled = false;
  if (message.type === 'zip') {
    shown.zip = new Blob([message.zip], { type: 'application/zip' });
    zipButton(shown.zip.size <= zipAhead ? 'Save all as .zip' : `Save the .zip (${megabytes(shown.zip.size)} MB)`, true);
  } else {
    zipButton('Save all as .zip', false);
    const li = document.createElement('li');
    li.textContent = 'The .zip could not be made: ' + message.error;
    $('problems').append(li);
  }
}

addEventListener('DOMContentLoaded', () => {
  startWorker();
  $('file').onchange = () => {
    if ($('file').files.length > 0) open($('file').files[0]);
    $('file').value = '';
  };
  $('zip').onclick = zipClicked;
  const drop = $('drop');
  drop.ondragover = (event) => {
    event.preventDefault();
    drop.classList.add('over');
  };
  drop.ondragleave = () => drop.classList.remove('over');
  drop.ondrop = (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length > 0) open(event.dataTransfer.files[0]);
  };
});
