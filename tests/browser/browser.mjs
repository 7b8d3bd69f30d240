// What the browser check and the browser benchmark share: the system's Chromium driven headless
// through the camera portal, the camera page served on loopback, and the camera's controlling
// program.
import { execFile, spawn } from 'node:child_process';
import { accessSync, constants, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

// Chromium's own switches: PipeWire cameras through the portal, the permission prompt answered
// yes, and nothing that reaches the network or the GPU.
const chromiumArguments = [
  '--enable-features=WebRtcPipeWireCamera',
  '--use-fake-ui-for-media-stream',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The chromium named by HOLVANE_CHROMIUM, or the first one on the PATH. Never a downloaded one.
function findChromium() {
  const chosen = process.env.HOLVANE_CHROMIUM;
  if (chosen) return chosen;
  for (const folder of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(folder || '.', 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('no chromium on the PATH (set HOLVANE_CHROMIUM to choose one)');
}

// Playwright gives each launch a fresh profile folder and removes it on close. Chromium's own
// sandbox cannot run as root, and only then is it switched off.
export function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: chromiumArguments,
  });
}

// The frames of one POST /pictures?width=W&height=H, RGBA one after the other, through
// holvane-picture-check, which answers with the counts of what the pictures showed.
function checkPostedPictures(pictureCheck, request, response) {
  const query = new URL(request.url, 'http://127.0.0.1').searchParams;
  const size = ['width', 'height'].map(key => query.get(key) ?? '');
  if (!pictureCheck || !size.every(value => /^[0-9]{1,5}$/.test(value))) {
    request.resume();
    response.writeHead(400).end();
    return;
  }
  const child = spawn(pictureCheck,
                      ['raw', '--format', 'rgba', '--width', size[0], '--height', size[1]],
                      { stdio: ['pipe', 'pipe', 'inherit'] });
  let counts = '';
  child.stdout.on('data', chunk => { counts += chunk; });
  child.stdin.on('error', () => {});
  request.pipe(child.stdin);
  child.once('close', () => {
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(counts.trim() || 'null');
  });
}

// Serves the camera page on a loopback port: getUserMedia needs a secure context, which an
// http page on 127.0.0.1 is. With `pictureCheck` (holvane-picture-check's path) it also reads the
// pictures the page posts; `received(name, bytes)` takes what a page posts under /report/NAME.
export async function servePage({ pictureCheck = null, received = null } = {}) {
  const page = readFileSync(path.join(here, 'camera.html'));
  const server = http.createServer((request, response) => {
    if (request.method === 'POST' && request.url.startsWith('/pictures?')) {
      checkPostedPictures(pictureCheck, request, response);
      return;
    }
    if (request.method === 'POST' && request.url.startsWith('/report/') && received) {
      const chunks = [];
      request.on('data', chunk => chunks.push(chunk));
      request.on('end', () => {
        received(decodeURIComponent(request.url.slice('/report/'.length)), Buffer.concat(chunks));
        response.writeHead(204).end();
      });
      return;
    }
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise(resolve => server.close(resolve)),
  };
}

export const maxRetries = 3;

// A page of its own with the camera open; the answer carries the label, the track's settings,
// the NotFoundError retries and the time to the first frame, or the error's name. After a mode
// change, `newMode` ({ width, height, fps }) is the mode the browser must list first. The page's
// context holds the camera permission, so that the browser's list of cameras shows formats.
export async function openCameraPage(browser, url, constraints, newMode = null) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 620 },
                                       permissions: ['camera'] });
  await page.goto(url);
  const opened = await page.evaluate(
    ([wanted, retries, mode]) => openCamera(wanted, retries, mode),
    [constraints, maxRetries, newMode]);
  return { page, opened };
}

export function countFrames(page, ms) {
  return page.evaluate(duration => countFrames(duration), ms);
}

// Whether the pictures a page presented went on camera frame by camera frame: a browser may
// leave frames out of its presentation, and now and then present one twice (Firefox does), but
// it never goes back. A frame shown again more often than that, in over 10 % of the pictures, is
// the camera's, unless the camera is known to fall behind its grid (`cameraRepeats`): it then
// repeats its last frame, as it must, and only the order is checked.
export function presentedInOrder(counts, cameraRepeats = false) {
  return counts.backward === 0 && (cameraRepeats || counts.repeats * 10 <= counts.frames);
}

// A tally of named checks, each printed as it is made; `finish` prints the count and ends the
// process, with status 0 only when every check passed.
export function checks() {
  let passed = 0;
  let failed = 0;
  return {
    check(name, ok, detail = '') {
      if (ok) passed += 1;
      else failed += 1;
      console.log(`${ok ? 'ok' : 'not ok'} - ${name}${detail ? `: ${detail}` : ''}`);
      return ok;
    },
    // Exits 0 when every check passed, else `failedStatus`.
    finish(failedStatus = 1) {
      console.log(`checks: ${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : failedStatus);
    },
  };
}

// Checks the counts of `expected` pictures a page presented (checkPictures): every one read, and
// in order (presentedInOrder), or out of order when a pacing fault was planted.
export function checkPicturesPresented(check, name, counts, expected, planted, cameraRepeats) {
  const complete = counts !== null && counts.frames === expected && counts.unreadable === 0;
  if (planted) {
    return check(`${name}: the planted pacing fault shows in the picture`,
                 complete && !presentedInOrder(counts), JSON.stringify(counts));
  }
  return check(`${name}: every picture presented is the next camera frame or a later one`,
               complete && presentedInOrder(counts, cameraRepeats), JSON.stringify(counts));
}

// What `count` pictures the page presents at width × height show of the camera's frame numbers.
export function checkPictures(page, count, width, height) {
  return page.evaluate(([n, w, h]) => checkPictures(n, w, h), [count, width, height]);
}

export async function closeCameraPage(page) {
  await page.evaluate(() => closeCamera());
  await page.close();
}

const run = promisify(execFile);

// Runs holvane-camera-ctl; its answer's first line, or the refusal.
export async function ctl(program, ...args) {
  const { stdout } = await run(program, args, { timeout: 10000 });
  return stdout.trim();
}

// Starts `holvane-camera-ctl watch` and keeps every status it prints.
export function watchStatuses(program) {
  const child = spawn(program, ['watch'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let pending = '';
  child.stdout.on('data', chunk => {
    const parts = (pending + chunk).split('\n');
    pending = parts.pop();
    lines.push(...parts.filter(line => line.length > 0));
  });
  return {
    lines,
    stop: () => new Promise(resolve => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    }),
  };
}

export const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// Polls a condition every 20 ms; the milliseconds it took, or null when it did not hold within
// the bound.
export async function waitFor(condition, boundMs) {
  const start = Date.now();
  while (Date.now() - start <= boundMs) {
    if (await condition()) return Date.now() - start;
    await sleep(20);
  }
  return null;
}

export function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1);
  return sorted[Math.max(0, at)];
}
