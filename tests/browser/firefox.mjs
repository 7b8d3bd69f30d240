// The browser check in Firefox: headless Firefox opens Holvane Camera through the camera portal
// while the extension runs on the simulated BRIO. No driver steers it: the page runs the check by
// itself (camera.html?auto=…) and posts what it found, and one frame as PNG, to the loopback
// server that served it.
//
//     node firefox.mjs --ctl PATH --picture-check PATH --screenshots DIR [--crashes DIR]
//                      [--only NAME]...
//
// The camera portal and the extension must already run in the session this process's variables
// name (firefox-check.sh starts them). --only runs the named pages alone (1080p30, 720p60; the
// second sets its mode first). Each Firefox keeps its crash reports in a folder of its own under
// --crashes. Exits 0 when every check passed, 3 when every page that failed did so only because
// Firefox crashed in its own PipeWire stream or its WebRTC capture stopped on its race checker
// (firefox-crash.mjs), 1 otherwise.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import * as b from './browser.mjs';
import { crashesIn, stoppedOnRaceCheck } from './firefox-crash.mjs';

const { values: options } = parseArgs({
  options: {
    ctl: { type: 'string' },
    'picture-check': { type: 'string' },
    screenshots: { type: 'string' },
    // The extension is a test build with a pacing fault planted: only 1080p30 runs, and its
    // picture check must fail.
    planted: { type: 'boolean', default: false },
    crashes: { type: 'string' },
    only: { type: 'string', multiple: true },
  },
});
if (!options.ctl || !options['picture-check'] || !options.screenshots) {
  console.error('usage: node firefox.mjs --ctl PATH --picture-check PATH --screenshots DIR');
  process.exit(2);
}
mkdirSync(options.screenshots, { recursive: true });

// A run that hangs is a failure, not a wait: a page gets its camera in well under a second.
const runBoundMs = 90000;

const checks = b.checks();
const { finish } = checks;
// The pages whose checks failed, and those whose Firefox crashed in its own PipeWire stream.
let page = null;
const failedPages = new Set();
const ownCrashPages = new Set();
function check(name, ok, detail) {
  if (!ok) failedPages.add(page ?? name);
  return checks.check(name, ok, detail);
}
const runs = name => !options.only || options.only.includes(name);

// Firefox's own settings for this run: PipeWire cameras through the portal, no question asked,
// and nothing that reaches the network.
const preferences = {
  'media.webrtc.camera.allow-pipewire': true,
  'media.navigator.permission.disabled': true,
  'media.autoplay.default': 0,
  'app.update.enabled': false,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'toolkit.telemetry.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'extensions.update.enabled': false,
  'services.settings.server': 'http://127.0.0.1:9/',
};

// What pages post: the result of a run by its name, its frame saved beside the screenshots.
const results = new Map();
const waiting = new Map();
function received(name, bytes) {
  if (!/^[A-Za-z0-9_-]+\.(json|png)$/.test(name)) return;
  if (name.endsWith('.png')) {
    writeFileSync(path.join(options.screenshots, `firefox-${name}`), bytes);
    return;
  }
  let value = null;
  try {
    value = JSON.parse(bytes.toString());
  } catch {
    value = { error: 'unreadable result' };
  }
  const key = name.replace(/\.json$/, '');
  results.set(key, value);
  waiting.get(key)?.(value);
  waiting.get('error')?.(null);
}

const server = await b.servePage({ pictureCheck: options['picture-check'], received });

// Ends a planted run after its one page.
class Planted extends Error {}

// One Firefox, with a fresh profile, for one run of the page; what the page posted, or null.
async function runPage(name, width, height) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'holvane-firefox-'));
  writeFileSync(path.join(profile, 'user.js'), Object.entries(preferences)
    .map(([key, value]) => `user_pref(${JSON.stringify(key)}, ${JSON.stringify(value)});`)
    .join('\n'));
  const url = `${server.url}?auto=${name}&width=${width}&height=${height}`;
  // Firefox's crash reports go to its configuration folder: one of this run's own, beside the
  // profile unless kept, so nothing lands in the user's own.
  const config = options.crashes ? path.join(options.crashes, name) : path.join(profile, 'config');
  const reports = path.join(config, 'mozilla', 'firefox', 'Crash Reports');
  const env = { ...process.env, XDG_CONFIG_HOME: config };
  const firefox = spawn('firefox-esr', ['--headless', '--no-remote', '--profile', profile, url],
                        { stdio: ['ignore', 'ignore', 'pipe'], env });
  let log = '';
  firefox.stderr.on('data', chunk => { log = (log + chunk).slice(-4000); });
  const exited = new Promise(resolve => firefox.once('exit', resolve));
  const result = await Promise.race([
    new Promise(resolve => waiting.set(name, resolve)),
    new Promise(resolve => waiting.set('error', () => resolve(results.get('error') ?? null))),
    exited.then(() => null),
    b.sleep(runBoundMs).then(() => null),
  ]);
  waiting.clear();
  const crashedByItself = firefox.exitCode !== null || firefox.signalCode !== null;
  firefox.kill('SIGTERM');
  await Promise.race([exited, b.sleep(5000).then(() => firefox.kill('SIGKILL'))]);
  // Firefox's crash helper moves a report to pending/, and writes its .extra there, a moment
  // after the browser is gone.
  let crashes = crashesIn(reports);
  for (let waited = 0; crashedByItself && waited < 20000 &&
       (crashes.length === 0 || crashes.some(crash => !crash.complete)); waited += 200) {
    await b.sleep(200);
    crashes = crashesIn(reports);
  }
  rmSync(profile, { recursive: true, force: true });
  if (!result) console.log(`firefox ${name}: no result; the end of its log:\n${log}`);
  for (const crash of crashes) {
    console.log(`firefox ${name}: ${crash.own ? "Firefox's own crash in its PipeWire stream"
      : 'a crash'} (${path.basename(crash.dump)}): ${crash.summary}`);
  }
  if (result || !crashedByItself) return result;
  const raceChecked = stoppedOnRaceCheck(log);
  if (raceChecked) {
    console.log(`firefox ${name}: Firefox's own crash in its PipeWire stream (WebRTC's capture ` +
      'stopped on its race checker, as its log says)');
  }
  if (raceChecked ||
      (crashes.length > 0 && crashes.every(crash => crash.own && crash.phase === name))) {
    ownCrashPages.add(name);
  }
  return result;
}

async function runAndCheck(name, width, height, modeFps) {
  // A frame left from an earlier run must not pass for this one's.
  const saved = path.join(options.screenshots, `firefox-${name}.png`);
  rmSync(saved, { force: true });
  const result = await runPage(name, width, height);
  if (!check(`${name}: the page ran`, result && !result.error, JSON.stringify(result))) return;
  const { opened, counted, pictures } = result;
  if (!check(`${name}: getUserMedia answers`, !opened.error,
             opened.error && `${opened.error} ${opened.message}`)) return;
  check(`${name}: the device's label`, opened.label === 'Holvane Camera', opened.label);
  check(`${name}: the track's size`,
        opened.settings.width === width && opened.settings.height === height,
        `${opened.settings.width}×${opened.settings.height}`);
  // As in the Chromium check: frames must keep coming, at least a tenth of the mode's rate, which
  // only a camera or page that stopped misses; how close to the rate it comes is printed.
  check(`${name}: frames keep coming`, counted.fps >= modeFps / 10,
        `${counted.frames} frames in ${counted.seconds.toFixed(3)} s, ` +
        `${counted.fps.toFixed(2)} fps (at least ${modeFps / 10}, the mode's ${modeFps})`);
  b.checkPicturesPresented(check, name, pictures, 150, options.planted);
  // The frame the page drew to a canvas and posted: a PNG of the track's size.
  const png = existsSync(saved) ? readFileSync(saved) : Buffer.alloc(0);
  const pngSize = png.length >= 24 && png.readUInt32BE(12) === 0x49484452 // IHDR
    ? `${png.readUInt32BE(16)}×${png.readUInt32BE(20)}` : 'none';
  check(`${name}: one frame saved as PNG`, pngSize === `${width}×${height}`, `${saved}: ${pngSize}`);
}

try {
  if (runs('1080p30')) {
    page = '1080p30';
    await runAndCheck('1080p30', 1920, 1080, 30);
    page = null;
  }
  if (options.planted) throw new Planted();
  if (runs('720p60')) {
    const mode = '1:0:1280:720:60000';
    await b.ctl(options.ctl, 'set-mode', mode);
    const applied = await b.waitFor(
      async () => (await b.ctl(options.ctl, 'status')) === `idle|${mode}`, 10000);
    if (check(`set-mode ${mode} applies`, applied !== null)) {
      page = '720p60';
      await runAndCheck('720p60', 1280, 720, 60);
      page = null;
    }
  }
} catch (error) {
  if (!(error instanceof Planted)) throw error;
} finally {
  await server.close();
}

console.log(`frames saved in ${options.screenshots}`);
const onlyOwnCrashes = failedPages.size > 0 &&
  [...failedPages].every(name => ownCrashPages.has(name));
if (onlyOwnCrashes) {
  console.log(`firefox: failed only by Firefox's own crash in its PipeWire stream: ${
    [...failedPages].join(' ')}`);
}
finish(onlyOwnCrashes ? 3 : 1);
