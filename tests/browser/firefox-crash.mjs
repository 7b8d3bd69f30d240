// Tells Firefox's own crash in its PipeWire stream from any other crash, by the crash reports
// Firefox left (a minidump and its .extra file, JSON, side by side).
//
// Firefox ESR's PipeWire client library (0.3.65 on Debian 12) hands a stream's process call from
// its data thread to the thread loop through the loop's queue, and frees the stream without
// taking back what is still queued: when Firefox stops its camera while a frame's call waits in
// the queue, the loop's thread runs that call on the freed stream and Firefox's parent process
// dies of a SIGSEGV inside libpipewire, called straight from libspa-support's loop, with none of
// Firefox's own code on that thread. A camera can neither cause nor avoid that: the stream is
// the client's, and frames keep coming until it is gone. On two busy cores it came in about one
// run of 15 of the 720p60 page.
//
// Firefox's WebRTC capture can also stop itself on its race checker, as Chromium's does (see
// tests/browser/browser-session.sh): a callback of its PipeWire stream ran on the loop's thread
// while another thread was still in the checked section. Firefox then aborts, and only its log
// says where; the crash report names no more than the abort.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

// What one .extra file tells: { own: true, phase, summary } for the crash above, or
// { own: false, summary } for any other.
export function classify(extra) {
  const page = (() => {
    try {
      return new URL(extra.URL ?? '').searchParams.get('auto');
    } catch {
      return null;
    }
  })();
  if (extra.MozCrashReason) {
    return { own: false, summary: `Firefox stopped itself: ${extra.MozCrashReason}` };
  }
  let stack = null;
  try {
    stack = typeof extra.StackTraces === 'string' ? JSON.parse(extra.StackTraces)
      : extra.StackTraces;
  } catch {
    return { own: false, summary: 'a crash whose stack is unreadable' };
  }
  const frames = stack?.threads?.[stack.crash_thread]?.frames;
  if (!Array.isArray(frames) || frames.length < 2) {
    return { own: false, summary: 'a crash without its crashing thread' };
  }
  const module = frame => stack.modules?.[frame.module_index]?.filename ?? '?';
  const offset = frame => {
    const base = stack.modules?.[frame.module_index]?.base_address;
    return base ? `+0x${(BigInt(frame.ip) - BigInt(base)).toString(16)}` : '';
  };
  const summary = `${stack.crash_type} at ${module(frames[0])}${offset(frames[0])}, called from ` +
    `${module(frames[1])}${offset(frames[1])}; the thread's first frames: ` +
    `${frames.slice(0, 8).map(module).join(' < ')}`;
  const own = /^SIGSEGV\b/.test(stack.crash_type ?? '') &&
    module(frames[0]) === 'libpipewire-0.3.so.0' && module(frames[1]) === 'libspa-support.so' &&
    !frames.some(frame => module(frame) === 'libxul.so') && page !== null;
  return own ? { own, phase: page, summary } : { own, summary };
}

// Whether the end of Firefox's log is WebRTC's PipeWire capture stopping on its race checker:
//     # Fatal error in: ../…/libwebrtc/modules/video_capture/linux/video_capture_pipewire.cc, line 301
//     # last system error: 32
//     # Check failed: !race_checker301.RaceDetected()
const captureFatal =
  /^# Fatal error in: \S*\/video_capture\/linux\/video_capture_pipewire\.cc, line \d+$/m;
export function stoppedOnRaceCheck(log) {
  const fatal = captureFatal.exec(log);
  return fatal !== null &&
    /^# Check failed: !race_checker\d*\.RaceDetected\(\)$/m.test(log.slice(fatal.index));
}

// Every crash report in Firefox's crash report folder `dir` (it keeps them under pending/), each
// minidump with its .extra file: [{ dump, complete, own, phase?, summary }]. A minidump without
// a readable .extra, or one without the crashing thread's stack, is not complete (Firefox may
// not have written it yet) and counts as another crash.
export function crashesIn(dir) {
  const pending = path.join(dir, 'pending');
  if (!existsSync(pending)) return [];
  return readdirSync(pending).filter(name => name.endsWith('.dmp')).map(name => {
    const dump = path.join(pending, name);
    const extraPath = dump.replace(/\.dmp$/, '.extra');
    let extra = null;
    try {
      extra = JSON.parse(readFileSync(extraPath, 'utf8'));
    } catch {
      return { dump, complete: false, own: false,
               summary: 'a minidump without a readable .extra file' };
    }
    return { dump, complete: extra.StackTraces !== undefined, ...classify(extra) };
  });
}
