// CPU of the page while it plays, in Debian's chromium (headless): the CPU
// time of every chromium process (browser, renderer with the program's
// workers, GPU, audio) over SECONDS of play, beside the same page loaded and
// idle. Run by bench/web_cpu.sh.
//   node web_cpu.mjs URL MODULE SECONDS
import { readFileSync, readdirSync } from 'node:fs';
import puppeteer from 'puppeteer-core';

const [url, module, seconds = '20'] = process.argv.slice(2);
const tick = 100;  // USER_HZ

function tree(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'latin1');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (e) { /* gone */ }
  }
  const pids = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parent) if (pids.has(ppid) && !pids.has(pid)) { pids.add(pid); grew = true; }
  }
  return pids;
}
function cpuSeconds(root) {
  let total = 0;
  for (const pid of tree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(f[11]) + Number(f[12])) / tick;
    } catch (e) { /* gone */ }
  }
  return total;
}

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true,
  args: [...(process.getuid() === 0 ? ['--no-sandbox'] : []), '--mute-audio'],
});
const root = browser.process().pid;
const page = await browser.newPage();
await page.setViewport({ width: 1400, height: 900, deviceScaleFactor: 1 });
await page.goto(`${url}?module=${encodeURIComponent(module)}`);
await new Promise((r) => setTimeout(r, 2000));
const measure = async () => {
  const c0 = cpuSeconds(root), t0 = performance.now();
  await new Promise((r) => setTimeout(r, Number(seconds) * 1000));
  return (100 * (cpuSeconds(root) - c0)) / ((performance.now() - t0) / 1000);
};
const idle = await measure();
await page.click('#overlay');
await page.waitForFunction(() => Number(document.getElementById('played').textContent) > 0, { timeout: 30000 });
const playing = await measure();
const played = await page.evaluate(() => Number(document.getElementById('played').textContent));
console.log(`${module}: chromium ${playing.toFixed(1)}% of a core while playing (page idle: ${idle.toFixed(1)}%), ${played} card samples heard`);
await browser.close();
