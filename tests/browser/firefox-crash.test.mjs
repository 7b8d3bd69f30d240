// Which crash reports firefox-crash.mjs takes for Firefox's own crash in its PipeWire stream:
// the report of that crash as Firefox ESR wrote it here, and the same report changed in each way
// that makes it another crash; and which logs it takes for WebRTC's race checker stopping it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { classify, crashesIn, stoppedOnRaceCheck } from './firefox-crash.mjs';

const modules = ['firefox-esr', 'libpipewire-0.3.so.0', 'libspa-support.so', 'libc.so.6',
                 'libxul.so'].map((filename, index) => ({
  base_address: `0x7f00${index}0000000`, filename }));
const frame = (index, at) => ({ ip: `0x7f00${index}00${at}`, module_index: index });
// The crashing thread as Firefox's parent reported it: PipeWire's thread loop running a queued
// call, which dies inside libpipewire.
const ownFrames = [frame(1, '95314'), frame(2, '069ae'), frame(2, '067f8'), frame(2, '08ecd'),
                   frame(1, 'a5b49'), frame(0, '48ff8'), frame(3, '891f4'), frame(3, '1098eb')];
function report({ frames = ownFrames, crashType = 'SIGSEGV / SI_KERNEL', url = 'auto=720p60',
                  reason } = {}) {
  const stack = { crash_type: crashType, crash_address: '0x0', crash_thread: 0, modules,
                  threads: [{ frames }] };
  return { URL: `http://127.0.0.1:40000/?${url}&width=1280&height=720`,
           StackTraces: JSON.stringify(stack), ...(reason ? { MozCrashReason: reason } : {}) };
}

test('Firefox\'s own crash in its PipeWire stream, and every other crash', () => {
  const own = classify(report());
  assert.equal(own.own, true);
  assert.equal(own.phase, '720p60');
  assert.match(own.summary, /^SIGSEGV \/ SI_KERNEL at libpipewire-0\.3\.so\.0\+0x95314, called from libspa-support\.so\+0x69ae/);
  const others = {
    'Firefox stopped itself': report({ reason: 'MOZ_RELEASE_ASSERT(false)' }),
    'an abort': report({ crashType: 'SIGABRT' }),
    'the top frame in libspa': report({ frames: ownFrames.slice(1) }),
    'libpipewire called from Firefox': report({ frames: [frame(1, '95314'), frame(4, '01000'),
                                                         ...ownFrames.slice(1)] }),
    'Firefox\'s own code below the loop': report({ frames: [...ownFrames.slice(0, 5),
                                                            frame(4, '02000')] }),
    'the top frame alone': report({ frames: ownFrames.slice(0, 1) }),
    'not one of the check\'s pages': report({ url: 'other=1' }),
    'a stack that is not JSON': { ...report(), StackTraces: '{' },
    'no stack': { URL: report().URL },
  };
  for (const [name, extra] of Object.entries(others)) {
    const crash = classify(extra);
    assert.equal(crash.own, false, name);
    assert.equal(crash.phase, undefined, name);
  }
});

test('the reports in a crash folder, a minidump without its .extra being another crash', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'firefox-crash-test-'));
  try {
    assert.deepEqual(crashesIn(dir), []);
    const pending = path.join(dir, 'pending');
    mkdirSync(pending);
    writeFileSync(path.join(pending, 'a.dmp'), 'MDMP');
    writeFileSync(path.join(pending, 'a.extra'), JSON.stringify(report()));
    // An .extra without its minidump is no report.
    writeFileSync(path.join(pending, 'b.extra'), JSON.stringify(report({ crashType: 'SIGABRT' })));
    const found = () => crashesIn(dir)
      .map(crash => [path.basename(crash.dump), crash.complete, crash.own]).sort();
    assert.deepEqual(found(), [['a.dmp', true, true]]);
    writeFileSync(path.join(pending, 'c.dmp'), 'MDMP');
    assert.deepEqual(found(), [['a.dmp', true, true], ['c.dmp', false, false]]);
    // Half written, and then written without a stack.
    writeFileSync(path.join(pending, 'c.extra'), JSON.stringify(report()).slice(0, 100));
    assert.deepEqual(found(), [['a.dmp', true, true], ['c.dmp', false, false]]);
    writeFileSync(path.join(pending, 'c.extra'), JSON.stringify({ URL: report().URL }));
    assert.deepEqual(found(), [['a.dmp', true, true], ['c.dmp', false, false]]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('WebRTC\'s race checker in Firefox\'s log, and other fatal errors', () => {
  // The end of the log as Firefox ESR wrote it here when the check stopped it.
  const fatal = (file, check) => [
    '*** You are running in headless mode.', '', '', '#',
    `# Fatal error in: ../../../../../../third_party/libwebrtc/modules/${file}, line 301`,
    '# last system error: 32', `# Check failed: ${check}`,
    '# Redirecting call to abort() to mozalloc_abort', '',
    'ExceptionHandler::GenerateDump attempting to generate:'].join('\n');
  const capture = 'video_capture/linux/video_capture_pipewire.cc';
  const raced = '!race_checker301.RaceDetected()';
  assert.equal(stoppedOnRaceCheck(fatal(capture, raced)), true);
  const others = {
    'another file\'s race checker': fatal(
      'desktop_capture/linux/wayland/shared_screencast_stream.cc', raced),
    'another check in the capture': fatal(capture, 'stream_ != nullptr'),
    'the race check before the capture\'s fatal line': [
      `# Check failed: ${raced}`, fatal(capture, 'stream_ != nullptr')].join('\n'),
    'a plain abort': '# Redirecting call to abort() to mozalloc_abort',
    'nothing': '',
  };
  for (const [name, log] of Object.entries(others)) {
    assert.equal(stoppedOnRaceCheck(log), false, name);
  }
});
