// The page's worker: reads the chosen file into kelpo.wasm, walks the
// archive there, and posts each member to the page as it is decoded; and
// writes the .zip of the members. The page stays responsive meanwhile.
'use strict';
importScripts('kelpo.js', 'fflate.js');

let kelpo = createKelpo();
// Progress is posted at most this often, in milliseconds.
const progressEvery = 50;
// The file is copied into the module's memory this many bytes at a time.
const chunk = 8 << 20;
// A module whose memory grew past this is replaced after its archive.
const heapKept = 64 << 20;

async function open(file, salvage) {
  const module = await kelpo;
  const size = file.size;
  let lastPost = 0;
  let lastPhase = '';
  const progress = (phase, done) => {
    const now = performance.now();
    if (phase === lastPhase && now - lastPost < progressEvery) return;
    lastPost = now;
    lastPhase = phase;
    postMessage({ type: 'progress', phase, done, size });
  };
  // The module's memory takes no single block of 2 GiB.
  const at = size < 2 ** 31 ? module._PageArchiveBuffer(size) >>> 0 : 0;
  if (at === 0) {
    const error = 'not enough memory to hold the file' + (size < 2 ** 31 ? '' : ': the page takes files below 2 GiB');
    postMessage({ type: 'end', end: 'damaged', error, ms: 0 });
    return;
  }
  const reader = new FileReaderSync();
  for (let from = 0; from < size; from += chunk) {
    const part = reader.readAsArrayBuffer(file.slice(from, Math.min(size, from + chunk)));
    module.HEAPU8.set(new Uint8Array(part), at + from);
    progress('reading', from + part.byteLength);
  }
  // The time spent handing members to the page, told apart from decoding.
  let handing = 0;
  module.onMember = (member, bytes, copying) => {
    const from = performance.now() - copying;
    member.name = Array.from(member.name);
    postMessage({ type: 'member', member, bytes: bytes && bytes.buffer }, bytes ? [bytes.buffer] : []);
    handing += performance.now() - from;
  };
  module.onCodePage = (upperHalf) => postMessage({ type: 'code-page', upperHalf });
  module.onPassedOver = (offset, length, stub) => postMessage({ type: 'passed-over', offset, length, stub });
  module.onProblem = (text) => postMessage({ type: 'problem', text });
  module.onProgress = (position) => progress('decoding', position);
  let end = null;
  module.onEnd = (how, error) => { end = { how, error }; };
  const started = performance.now();
  module._PageWalkArchive(salvage ? 1 : 0);
  const ms = performance.now() - started;
  postMessage({ type: 'end', end: end.how, error: end.error, ms, handing });
  // A module's memory only grows: after a large archive the next starts
  // with a fresh one, and the old is given back.
  if (module.HEAPU8.length > heapKept) kelpo = createKelpo();
}

// Members whose start deflates by less than a tenth are stored in the zip
// as they are: deflating a gigabyte of such bytes takes minutes and saves
// nothing.
const sample = 64 << 10;
function zipLevel(bytes) {
  if (bytes.length <= sample) return 6;
  return fflate.deflateSync(bytes.subarray(0, sample), { level: 1 }).length > 0.9 * sample ? 0 : 6;
}

// The zip is made a member at a time, its bytes gathered into a Blob (which
// the browser may keep outside this worker's memory) as they come, so that
// the members' bytes are not held a second time in one block.
const zipSlice = 4 << 20;
const foldEvery = 32 << 20;

// entries: [{ name, bytes (ArrayBuffer), mtime (ms or null) }]. The bytes go
// back with the zip, so the page keeps them.
function zip(archive, entries) {
  let parts = [];
  let pending = 0;
  let failure = null;
  const writer = new fflate.Zip((error, data) => {
    if (error) {
      failure = error;
      return;
    }
    parts.push(data);
    pending += data.length;
    if (pending >= foldEvery) {
      parts = [new Blob(parts)];
      pending = 0;
    }
  });
  const total = entries.reduce((sum, e) => sum + e.bytes.byteLength, 0);
  let done = 0;
  let lastPost = 0;
  for (const e of entries) {
    const bytes = new Uint8Array(e.bytes);
    const level = zipLevel(bytes);
    const file = level === 0 ? new fflate.ZipPassThrough(e.name) : new fflate.ZipDeflate(e.name, { level });
    file.mtime = e.mtime;
    writer.add(file);
    if (bytes.length === 0) file.push(bytes, true);
    for (let at = 0; at < bytes.length; at += zipSlice) {
      const end = Math.min(bytes.length, at + zipSlice);
      file.push(bytes.subarray(at, end), end === bytes.length);
      if (failure) throw failure;
      done += end - at;
      const now = performance.now();
      if (now - lastPost >= progressEvery) {
        lastPost = now;
        postMessage({ type: 'zip-progress', archive, done, total });
      }
    }
  }
  writer.end();
  if (failure) throw failure;
  const made = new Blob(parts, { type: 'application/zip' });
  parts = null;
  const buffers = entries.map((e) => e.bytes);
  postMessage({ type: 'zip', archive, zip: made, entries }, buffers);
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === 'open') {
    open(message.file, message.salvage).catch((error) => {
      // A module that failed part way is not trusted with the next file.
      kelpo = createKelpo();
      postMessage({ type: 'end', end: 'damaged', error: 'the page failed: ' + error, ms: 0 });
    });
  } else if (message.type === 'zip') {
    try {
      zip(message.archive, message.entries);
    } catch (error) {
      postMessage({ type: 'zip-failed', archive: message.archive, error: String(error), entries: message.entries },
                  message.entries.map((e) => e.bytes));
    }
  }
};
