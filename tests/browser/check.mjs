// The browser check: headless Chromium opens Holvane Camera through the camera portal while the
// extension runs on the simulated BRIO, and each step checks what a page gets and what the
// extension says meanwhile.
//
//     node check.mjs --ctl PATH --screenshots DIR
//
// The camera portal and the extension must already run in the session this process's variables
// name (browser-check.sh starts them). Exits 0 when every check passed.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import * as b from './browser.mjs';

const { values: options } = parseArgs({
  options: {
    ctl: { type: 'string' },
    screenshots: { type: 'string' },
    'picture-check': { type: 'string' },
    // The extension is a test build with a pacing fault planted: only the picture check runs,
    // and it must fail.
    planted: { type: 'boolean', default: false },
    // The extension is a build too slow to keep its grid (ThreadSanitizer's): it repeats frames
    // because it is late, so pictures shown twice are no fault.
    'camera-repeats': { type: 'boolean', default: false },
  },
});
if (!options.ctl || !options.screenshots || !options['picture-check']) {
  console.error('usage: node check.mjs --ctl PATH --screenshots DIR --picture-check PATH');
  process.exit(2);
}
mkdirSync(options.screenshots, { recursive: true });

// Generous bounds for events of real processes; the time each took is printed, not judged.
const statusBoundMs = 5000;
const gstreamerBoundMs = 20000;
const countMs = 5000;
// Time for a wrong stop to show after a consumer leaves: the extension stops within 100 ms of
// the last one leaving.
const settleMs = 500;

const { check, finish } = b.checks();

const retries = [];
// The status text, or what holvane-camera-ctl said instead (the extension not running, say).
const status = () => b.ctl(options.ctl, 'status').catch(error => `${error.stderr ?? error}`.trim());
// The feed runs in both "streaming" and "repeating" (the BRIO late, frames shown again).
const stateOf = text => text.split('|')[0].replace('repeating', 'streaming');

// The status seen once the condition holds, or the last one seen when it did not.
async function waitForStatus(condition) {
  let last = '';
  const ms = await b.waitFor(async () => condition((last = await status())), statusBoundMs);
  return { ms, last };
}

// The mode set last, which the next page waits for the browser to list.
let newMode = null;

// Opens a page, checks its label, size and retries; the page, or null when it got no camera.
async function openAndCheck(name, constraints, width, height) {
  const { page, opened } =
    await b.openCameraPage(browser, server.url, constraints, newMode);
  newMode = null;
  retries.push(opened.retries);
  console.log(`${name}: getUserMedia retries ${opened.retries}`);
  if (opened.modeListedMs != null) {
    console.log(`${name}: the browser listed the new mode after ${Math.round(opened.modeListedMs)} ms`);
  }
  if (!check(`${name}: getUserMedia answers`, !opened.error,
             opened.error && `${opened.error} ${opened.message} after ${opened.retries} retries`)) {
    await page.close();
    return null;
  }
  console.log(`${name}: track settings ${JSON.stringify(opened.settings)}`);
  check(`${name}: the device's label`, opened.label === 'Holvane Camera', opened.label);
  check(`${name}: the track's size`,
        opened.settings.width === width && opened.settings.height === height,
        `${opened.settings.width}×${opened.settings.height}`);
  return page;
}

// The page must keep receiving frames: at least a tenth of the mode's rate, which only a camera
// (or a page) that stopped misses, as a loaded machine slows a headless browser without any fault
// of the camera's. How close to the mode's rate it comes is browser-bench's figure.
async function countAndCheck(name, page, modeFps) {
  const minimumFps = modeFps / 10;
  const counted = await b.countFrames(page, countMs);
  check(`${name}: frames keep coming`, counted.fps >= minimumFps,
        `${counted.frames} frames in ${counted.seconds.toFixed(3)} s, ` +
        `${counted.fps.toFixed(2)} fps (at least ${minimumFps}, the mode's ${modeFps}); ` +
        `the track delivered ${counted.delivered}`);
}

// What the page presents, read back frame by frame: each picture names a camera frame, and none
// goes back (b.presentedInOrder). A browser may present fewer frames than it receives, so a frame
// it leaves out is no fault of the camera's.
const pictureCount = 150;
async function picturesAndCheck(name, page) {
  const counts = await b.checkPictures(page, pictureCount, 320, 180);
  b.checkPicturesPresented(check, name, counts, pictureCount, options.planted,
                           options['camera-repeats']);
}

async function closeAndCheckIdle(name, page) {
  await b.closeCameraPage(page);
  const idle = await waitForStatus(text => stateOf(text) === 'idle');
  check(`${name}: idle after the page closed the camera`, idle.ms !== null,
        idle.ms === null ? `still ${idle.last}` : `after ${idle.ms} ms`);
}

// With GStreamer still taking frames, the page leaves: the status stays streaming until
// GStreamer has left too, then goes idle.
async function closeAndCheck720(page, gstreamer) {
  await b.closeCameraPage(page);
  await b.sleep(settleMs);
  check('720p60: still streaming with the page gone and GStreamer taking frames',
        stateOf(await status()) === 'streaming');
  check('720p60: GStreamer received its 240 frames after the page left',
        (await gstreamer.done) === 0);
  const idle = await waitForStatus(text => stateOf(text) === 'idle');
  check('720p60: idle after both left', idle.ms !== null,
        idle.ms === null ? `still ${idle.last}` : `after ${idle.ms} ms`);
}

async function setModeAndWait(mode) {
  await b.ctl(options.ctl, 'set-mode', mode);
  const [, , width, height, milliFps] = mode.split(':').map(Number);
  newMode = { width, height, fps: milliFps / 1000 };
  const applied = await waitForStatus(text => text === `idle|${mode}`);
  return check(`set-mode ${mode} applies`, applied.ms !== null, applied.last);
}

// GStreamer's pipewiresrc taking a number of frames from the camera: `receiving` resolves at
// its first frame, `done` with its exit status, which is 0 only when every frame arrived.
function gstreamerConsumer(frames) {
  // With a sink that accepts anything, pipewiresrc 0.3.65 never settles on a format. The sink
  // prints a line for each frame it takes.
  const child = spawn('gst-launch-1.0',
    ['-v', 'pipewiresrc', 'target-object=holvane-camera', `num-buffers=${frames}`, '!',
     'video/x-raw', '!', 'fakesink', 'silent=false'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const timer = setTimeout(() => child.kill('SIGKILL'), gstreamerBoundMs);
  const done = new Promise(resolve => child.once('exit', code => {
    clearTimeout(timer);
    resolve(code);
  }));
  const receiving = new Promise(resolve => {
    child.stdout.on('data', chunk => {
      if (chunk.includes('chain')) resolve(true);
    });
    done.then(() => resolve(false));
  });
  return { receiving, done };
}

// The states announced from the first start on, successive equal ones collapsed: one start of
// the feed that lasts until the last consumer leaves reads starting, streaming, idle.
// A loaded machine may stall the simulated BRIO long enough for the status to say interrupted;
// the feed runs on through it, so here it counts as streaming: what must not happen is a second
// start, or idle before the last consumer has left.
function statesFromStart(lines) {
  const states = lines.map(text => stateOf(text).replace('interrupted', 'streaming'))
    .filter((state, i, all) => i === 0 || state !== all[i - 1]);
  return states.slice(Math.max(0, states.indexOf('starting')));
}

// Ends a planted run after its one check.
class Planted extends Error {}

const browser = await b.launchBrowser();
const server = await b.servePage({ pictureCheck: options['picture-check'] });
try {
  const initial = await waitForStatus(text => stateOf(text) === 'idle');
  check('the extension answers, idle', initial.ms !== null, initial.last);

  // 1920×1080 at 30: frames, the status while the page has the camera, idle after.
  let page = await openAndCheck('1080p30', { width: 1920, height: 1080 }, 1920, 1080);
  if (page && options.planted) {
    await picturesAndCheck('1080p30', page);
    await b.closeCameraPage(page);
  } else if (page) {
    const streaming = await waitForStatus(text => stateOf(text) === 'streaming');
    check('1080p30: streaming while the page has the camera', streaming.ms !== null, streaming.last);
    await countAndCheck('1080p30', page, 30);
    await picturesAndCheck('1080p30', page);
    await page.screenshot({ path: path.join(options.screenshots, 'browser-1920x1080-30.png') });
    await closeAndCheckIdle('1080p30', page);
  }

  if (options.planted) {
    throw new Planted();
  }
  // A new mode, and a browser and GStreamer at once: one feed start, frames to both, and
  // streaming until the last has left.
  await setModeAndWait('1:0:1280:720:60000');
  const watcher = b.watchStatuses(options.ctl);
  await b.sleep(300);
  page = await openAndCheck('720p60', { width: 1280, height: 720 }, 1280, 720);
  if (page) {
    const gstreamer = gstreamerConsumer(180);
    check('720p60: GStreamer receiving beside the page', await gstreamer.receiving);
    await countAndCheck('720p60 with GStreamer', page, 60);
    await picturesAndCheck('720p60 with GStreamer', page);
    await page.screenshot({ path: path.join(options.screenshots, 'browser-1280x720-60.png') });
    check('720p60: GStreamer received its 180 frames', (await gstreamer.done) === 0);
    await b.sleep(settleMs);
    check('720p60: still streaming with GStreamer gone and the page open',
          stateOf(await status()) === 'streaming');
    const second = gstreamerConsumer(240);
    check('720p60: GStreamer receiving again', await second.receiving);
    await closeAndCheck720(page, second);
  }
  await b.sleep(300);
  await watcher.stop();
  console.log(`statuses while both streamed: ${watcher.lines.join(', ')}`);
  const states = statesFromStart(watcher.lines).join(' → ');
  check('720p60: one feed start, streaming until both left', states === 'starting → streaming → idle',
        states);

  // A page asking for what the camera does not offer gets the offered mode or a clear
  // OverconstrainedError; a GStreamer consumer meanwhile keeps its frames.
  const gstreamer = gstreamerConsumer(240);
  check('bad input: GStreamer receiving', await gstreamer.receiving);
  for (const { name, constraints, expected } of [
    { name: 'a size larger than offered, exactly', constraints: { width: { exact: 3840 }, height: { exact: 2160 } },
      expected: 'OverconstrainedError' },
    { name: 'a rate higher than offered, exactly', constraints: { frameRate: { exact: 120 } },
      expected: 'OverconstrainedError' },
    { name: 'a rate higher than offered, at least', constraints: { frameRate: { min: 90 } },
      expected: 'OverconstrainedError' },
    { name: 'a size and rate not offered, ideally', constraints: { width: 3840, height: 2160, frameRate: 120 },
      expected: '1280×720' },
  ]) {
    const { page: asking, opened } = await b.openCameraPage(browser, server.url, constraints);
    retries.push(opened.retries);
    const got = opened.error ?? `${opened.settings.width}×${opened.settings.height}`;
    check(`bad input, ${name}`, got === expected, `${got}${opened.constraint ? ` (${opened.constraint})` : ''}`);
    await b.closeCameraPage(asking);
  }
  check('bad input: GStreamer kept receiving meanwhile', (await gstreamer.done) === 0);
  const afterBad = await waitForStatus(text => stateOf(text) === 'idle');
  check('bad input: idle afterwards', afterBad.ms !== null, afterBad.last);

  // A fractional rate, the BRIO's 7.5: the node offers the exact rate and the whole number
  // Chromium asks for, and the page gets the frames at the exact rate.
  if (await setModeAndWait('1:0:1920:1080:7500')) {
    page = await openAndCheck('1080p7.5', { width: 1920, height: 1080 }, 1920, 1080);
    if (page) {
      await countAndCheck('1080p7.5', page, 7.5);
      await page.screenshot({ path: path.join(options.screenshots, 'browser-1920x1080-7.5.png') });
      await closeAndCheckIdle('1080p7.5', page);
    }
  }
} catch (error) {
  if (!(error instanceof Planted)) throw error;
} finally {
  await browser.close();
  await server.close();
}

const total = retries.reduce((sum, n) => sum + n, 0);
console.log(`getUserMedia retries on NotFoundError: ${total} in ${retries.length} opens ` +
            `(${retries.join(', ')})`);
console.log(`screenshots in ${options.screenshots}`);
finish();
