// The page in a real browser (Debian's chromium, headless, through the
// DevTools protocol): it loads without console errors; render=wav gives the
// native player's bytes; snapshot= the native PNG's pixels; a dropped file
// plays; keys typed on the canvas mute the channels and end the run; a
// refused file shows the program's message; it plays offline once loaded and
// fetches nothing from outside its folder.
//   node browser_test.mjs URL NATIVE_BINARY WORK_DIR MODULE...
// The modules named are in the served folder under their base names.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';

const [base, native, work, ...modules] = process.argv.slice(2);
const failures = [];
const errors = [];
const elsewhere = [];  // requests for anything outside the page's folder
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

// ---- PNG pixels, for the native snapshot and chromium's screenshot ----------
function decodePng(bytes) {
  let at = 8, width = 0, height = 0, depth = 0, type = 0, palette = null;
  const idat = [];
  while (at < bytes.length) {
    const len = bytes.readUInt32BE(at), kind = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (kind === 'IHDR') [width, height, depth, type] = [data.readUInt32BE(0), data.readUInt32BE(4), data[8], data[9]];
    if (kind === 'PLTE') palette = data;
    if (kind === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  const bpp = Math.max(1, (channels * depth) >> 3), stride = (width * channels * depth + 7) >> 3;
  const rows = [];
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predict = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      line[i] = (line[i] + predict) & 255;
    }
    rows.push(line);
    prev = line;
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const o = 3 * (y * width + x), line = rows[y];
      if (type === 3) {
        const index = depth === 8 ? line[x] : depth === 4 ? (line[x >> 1] >> (x & 1 ? 0 : 4)) & 15 : 0;
        palette.copy(rgb, o, 3 * index, 3 * index + 3);
      } else {
        line.copy(rgb, o, x * channels, x * channels + 3);
      }
    }
  return { width, height, rgb };
}

// ---- The native player, for what the page must equal -------------------------
function nativeRun(env, args) {
  try {
    execFileSync(native, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'ignore'], cwd: work });
  } catch (e) { /* a status other than 0 is the case's own business */ }
}
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--mute-audio'],
});

async function openPage(query, viewport = { width: 1000, height: 700 }) {
  const page = await browser.newPage();
  await page.setViewport({ ...viewport, deviceScaleFactor: 1 });
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`${query}: ${m.text()}`); });
  page.on('pageerror', (e) => errors.push(`${query}: ${e.message}`));
  page.on('request', (r) => { if (!/^(data|blob):/.test(r.url()) && !r.url().startsWith(base)) elsewhere.push(r.url()); });
  await page.goto(base + query, { waitUntil: 'load' });
  return page;
}
const ended = (page, timeout = 120000) =>
  page.waitForFunction(() => document.body.dataset.exitStatus !== undefined, { timeout }).then(() => page.evaluate(() => document.body.dataset.exitStatus));

// ---- Renders: the native player's bytes --------------------------------------
const names = modules.map((m) => path.basename(m));
const demo = names.find((n) => n === 'DEMO.MOD') || names[0];
const renderCases = [
  { mods: [demo], query: '' },
  { mods: [demo], query: '&s=22000&pal' },
  { mods: [demo], query: '&s=4000' },
  { mods: [demo, demo], query: '&s=11025' },
  { mods: [demo], query: '&keys=' + encodeURIComponent('100000:1,150000:+,300000:*,400000:Esc') + '&pal' },
  { mods: [demo], query: '&passes=2&s=8000' },
  ...names.filter((n) => n !== demo).slice(0, 3).map((n, i) => ({ mods: [n], query: ['&pal', '&s=16000', ''][i] })),
];
for (const c of renderCases) {
  const q = new URLSearchParams(c.query.slice(1));
  const args = [...c.mods];
  if (q.has('s')) args.push('/S=' + q.get('s'));
  if (q.has('pal')) args.push('/PAL');
  const env = { QUAVERMILL_OUTPUT: 'wav:' + path.join(work, 'native.wav') };
  if (q.has('keys')) env.QUAVERMILL_KEYS = q.get('keys');
  if (q.has('passes')) env.QUAVERMILL_PASSES = q.get('passes');
  nativeRun(env, args);
  const want = sha256(readFileSync(path.join(work, 'native.wav')));
  const page = await openPage('?render=wav' + c.mods.map((m) => '&module=' + encodeURIComponent(m)).join('') + c.query);
  await ended(page);
  const got = await page.evaluate(() => document.getElementById('render-sha256').textContent);
  const size = await page.evaluate(() => document.getElementById('render-sha256').dataset.size);
  check(got === want && Number(size) === readFileSync(path.join(work, 'native.wav')).length,
    `render=wav ${c.mods.join(' ')}${c.query}: ${got} (${size} bytes), native ${want}`);
  await page.close();
}

// ---- Snapshots: the native PNG, pixel for pixel ------------------------------
for (const at of [400000, 1234567]) {
  nativeRun({ QUAVERMILL_OUTPUT: 'null', QUAVERMILL_SNAPSHOT: path.join(work, 'native.png') + '@' + at }, [demo]);
  const want = decodePng(readFileSync(path.join(work, 'native.png')));
  const page = await openPage(`?module=${demo}&snapshot=${at}`, { width: 640, height: 400 });
  await page.waitForFunction(() => document.body.dataset.snapshot === 'ready', { timeout: 120000 });
  const shot = decodePng(Buffer.from(await page.screenshot({ type: 'png' })));
  let differ = 0;
  for (let i = 0; i < want.rgb.length; ++i) if (want.rgb[i] !== shot.rgb[i]) ++differ;
  check(shot.width === 640 && shot.height === 400 && differ === 0,
    `snapshot=${at}: ${shot.width}x${shot.height}, ${differ} byte(s) of its pixels differ from the native PNG`);
  await page.close();
}

// ---- The canvas while playing: laid over the native snapshot --------------------
{
  const at = 100000;
  nativeRun({ QUAVERMILL_OUTPUT: 'null', QUAVERMILL_SNAPSHOT: path.join(work, 'native.png') + '@' + at }, [demo, '/S=22000']);
  const want = decodePng(readFileSync(path.join(work, 'native.png')));
  const page = await openPage(`?module=${demo}&s=22000&hold=${at}`);
  await page.click('#overlay');
  await page.waitForFunction((at) => Number(document.getElementById('played').textContent) > at + 30000, { timeout: 60000 }, at);
  await new Promise((r) => setTimeout(r, 300));
  const shown = Buffer.from(await page.evaluate(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 400).data;
    return Array.from(data.filter((_, i) => i % 4 !== 3));
  }));
  let differ = 0;
  for (let i = 0; i < want.rgb.length; ++i) if (want.rgb[i] !== shown[i]) ++differ;
  check(differ === 0, `the canvas while playing, held at sample ${at}: ${differ} byte(s) differ from the native PNG`);
  await page.close();
}

// ---- Playing: the overlay, a dropped file, keys, a refused file ----------------
const page = await openPage('');
check(await page.evaluate(() => !document.getElementById('overlay').hidden), 'the page asks for a click before any sound');
await page.click('#overlay');
const played = () => page.evaluate(() => Number(document.getElementById('played').textContent));
await page.waitForFunction(() => Number(document.getElementById('played').textContent) > 0, { timeout: 30000 });
check(true, 'after the click the demo plays');

async function drop(name, bytes) {
  await page.evaluate(async (name, b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], name));
    document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, name, Buffer.from(bytes).toString('base64'));
}
const dropped = readFileSync(modules.find((m) => path.basename(m) !== demo) || modules[0]);
// A name without a ".": the program looks for it with ".MOD", as on the command line.
await drop('Dropped', dropped);
await page.waitForFunction(() => document.getElementById('status').textContent === 'playing Dropped', { timeout: 30000 });
await page.waitForFunction(() => Number(document.getElementById('played').textContent) > 20000, { timeout: 30000 });
// The card's position moves on (at its rate, some 15000 samples a second;
// a third of that is allowed to a loaded machine).
const before = await played();
await new Promise((r) => setTimeout(r, 3000));
const after = await played();
check(after > before + 15000, `a dropped file plays: the card moved from ${before} to ${after} samples in 3 s`);

// Every channel muted: what the card is given turns to one flat level (the
// mixer's rest level) once the mixer's lead has been played; then Esc ends
// the run with status 0.
// Whether the last 3000 samples given to the card are all one level.
const flat = () => {
  const m = run.module, ring = m._quav_web_audio_ring(), words = ring >>> 2;
  const write = m.HEAPU32[words], size = m.HEAPU32[words + 3];
  if (write < 4000) return null;
  const level = m.HEAPU8[ring + 16 + ((write - 1) & (size - 1))];
  for (let i = write - 3000; i < write; ++i) if (m.HEAPU8[ring + 16 + (i & (size - 1))] !== level) return false;
  return true;
};
const waitFor = (want, timeout) =>
  page.waitForFunction(`(${flat})() === ${want}`, { timeout, polling: 100 }).then(() => true, () => false);
check(await waitFor(false, 10000), 'the dropped module is heard (its samples are not flat)');
await page.focus('#screen');
for (const key of ['1', '2', '3', '4']) await page.keyboard.press(key);
const silent = await waitFor(true, 20000);
check(silent, 'keys 1-4 typed on the canvas mute the four channels');
await page.keyboard.press('Escape');
check((await ended(page, 20000)) === '0', 'Esc typed on the canvas ends the run with status 0');

// A file the loader refuses: its message on the screen, status 1.
const runBefore = await page.evaluate(() => Number(document.body.dataset.run));
await drop('BAD.MOD', Buffer.alloc(3000, 0xff));
await page.waitForFunction((n) => Number(document.body.dataset.run) > n, { timeout: 30000 }, runBefore);
const badStatus = await ended(page, 30000);
const message = await page.evaluate(() => document.getElementById('console-text').textContent);
check(badStatus === '1' && message.includes('Module Corrupted In: PATTERN BLOCKS'),
  `a refused file: status ${badStatus}, the screen says ${JSON.stringify(message.trim())}`);
await page.close();

// ---- Offline once loaded: the service worker serves the page's folder ---------
{
  const page = await openPage('');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.setOfflineMode(true);
  await page.reload({ waitUntil: 'load' });
  await page.click('#overlay');
  const plays = await page.waitForFunction(() => Number(document.getElementById('played').textContent) > 10000, { timeout: 30000 })
    .then(() => true, () => false);
  check(plays && (await page.evaluate(() => crossOriginIsolated)), 'offline once loaded: the page reloads and plays the demo');
  await page.close();
}

await browser.close();
check(elsewhere.length === 0, 'nothing fetched from outside the page\'s folder' + (elsewhere.length ? ': ' + elsewhere.join(' ') : ''));
check(errors.length === 0, 'no console errors' + (errors.length ? ': ' + errors.join(' | ') : ''));
if (failures.length) {
  console.log(`${failures.length} browser check(s) failed`);
  process.exit(1);
}
console.log('every browser check passed');
