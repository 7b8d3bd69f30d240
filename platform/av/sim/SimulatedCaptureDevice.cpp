/*
 * Simulates a camera whose frames come from a chain of delayed tasks on one queue. A starting
 * session is registered and, if the camera is idle and connected, frame 0 is scheduled; each task
 * then books its successor under the mutex, plans its own frame, and paints and delivers it with
 * the mutex released. Stopping raises a generation number, so tasks already posted find themselves
 * stale and return. The frame settings only change the guarded state that the next task reads.
 * Configuration calls that break the rules are counted, not refused.
 */
#include "platform/av/sim/SimulatedCaptureDevice.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/sim/SimulatedCaptureSession.h"
#include "platform/av/sim/SimulatedEventLog.h"
#include "platform/av/sim/SimulatedPixelPool.h"
#include "platform/cm/HostClock.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/dispatch/Queue.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"

namespace av {

namespace {

// Frames of cameras whose durations say nothing usable come at this rate.
const cm::Time fallbackFrameDuration = cm::Time::make(1, 30);

// A frame length as the fraction value/timescale of a second, kept exact so that 1001/30000 s is
// not rounded before it is multiplied.
struct Period {
    int64_t value;
    int32_t timescale;
};

// Multiplies first and divides once, rounding to the nearest nanosecond: three periods of 1/30 s
// give 100,000,000 ns, where three rounded periods would give 99,999,999. The product needs 128
// bits: a period of 33,333,333 ns with a nanosecond timescale would overflow 64 bits at count 277.
std::chrono::nanoseconds multiple(const Period& period, uint64_t count) {
    const __int128 numerator =
        static_cast<__int128>(period.value) * 1'000'000'000 * static_cast<__int128>(count);
    return std::chrono::nanoseconds{
        static_cast<int64_t>((numerator + period.timescale / 2) / period.timescale)};
}

// A fixed mix of (seed, index): the same jitter on every run, whatever else happens.
uint64_t mix(uint64_t seed, uint64_t index) {
    // No generator state is advanced, so any index can be computed on its own; the unsigned
    // arithmetic wraps modulo 2^64 by definition.
    uint64_t z = seed + 0x9e3779b97f4a7c15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The durations a format runs at when made active: its fastest range.
std::pair<cm::Time, cm::Time> defaultDurations(const CaptureDeviceFormat* format) {
    // Two invalid durations make currentPeriod() use the fallback rate.
    if (format == nullptr || format->videoSupportedFrameRateRanges().empty()) {
        return {cm::Time::invalid(), cm::Time::invalid()};
    }
    const auto& ranges = format->videoSupportedFrameRateRanges();
    // Of ranges with the same top rate, max_element returns the first listed.
    auto fastest = std::max_element(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
        return a.maxFrameRate < b.maxFrameRate;
    });
    return {fastest->minFrameDuration, fastest->maxFrameDuration};
}

// The mode as the test card shows it, e.g. "1920x1080@29.97fps"; formatted in place, since it is
// made for every frame.
class ModeCaption {
  public:
    ModeCaption(int32_t width, int32_t height, const cm::Time& duration) {
        // Hundredths of a frame per second, rounded: 1001/30000 s gives (3,000,000 + 500) / 1001 =
        // 2997, shown as 29.97. The guard keeps a zero duration out of the division; such a mode
        // reads 0fps.
        const int64_t centiFps =
            duration.isNumeric() && duration.value > 0
                ? (int64_t{duration.timescale} * 100 + duration.value / 2) / duration.value
                : 0;
        if (centiFps % 100 == 0) {
            std::snprintf(text_.data(), text_.size(), "%dx%d@%lldfps", width, height,
                          static_cast<long long>(centiFps / 100));
        } else {
            std::snprintf(text_.data(), text_.size(), "%dx%d@%lld.%02lldfps", width, height,
                          static_cast<long long>(centiFps / 100),
                          static_cast<long long>(centiFps % 100));
        }
    }
    // The view points into this object, so the caption must outlive every use of it;
    // produceFrame() holds it in a local while the pool paints.
    operator std::string_view() const { return text_.data(); }

  private:
    // snprintf cuts a caption that does not fit and still ends it with a null character.
    std::array<char, 40> text_{};
};

// Both ends of a range count as inside, so a fixed rate, with equal minimum and maximum, accepts
// exactly its own duration. Without a format, or with a duration that is not numeric, nothing is
// covered and the duration setters count a violation.
bool covers(const CaptureDeviceFormat* format, const cm::Time& duration) {
    if (format == nullptr || !duration.isNumeric()) {
        return false;
    }
    const auto& ranges = format->videoSupportedFrameRateRanges();
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
        return range.minFrameDuration <= duration && duration <= range.maxFrameDuration;
    });
}

void postOnDefaultCenter(const std::string& name, const std::shared_ptr<const void>& object) {
    // The current environment is asked for only once one is known to be installed; without it, or
    // without a center in it, the notification is dropped.
    if (!platform::Environment::installed()) {
        return;
    }
    if (auto center = platform::Environment::current().notificationCenter) {
        center->post(name, object);
    }
}

}  // namespace

// Everything that mutex_ guards: the configuration callers see, the scripted refusals and frame
// faults, and the producer's schedule.
struct SimulatedCaptureDevice::State {
    Description description;
    std::shared_ptr<CaptureDeviceFormat> activeFormat;
    cm::Time minimum = cm::Time::invalid();
    cm::Time maximum = cm::Time::invalid();

    bool connected = true;
    bool suspended = false;
    bool inUse = false;
    std::optional<Error> lockError;
    // The lock calls still to come up to and including the one refused once.
    uint64_t locksUntilRefusal = 0;
    // Pending while set; locksUntilRefusal has a meaning only then.
    std::optional<Error> refusalOnce;
    // Empty stands for a missing feature, which the duration setters treat like false.
    std::optional<bool> autoFrameRate = false;
    std::shared_ptr<CaptureDeviceFormat> formatOnSessionStart;
    int lockDepth = 0;
    int violations = 0;

    std::optional<std::chrono::nanoseconds> frameDuration;
    std::chrono::nanoseconds jitter{0};
    uint64_t jitterSeed = 0;
    uint64_t skipCount = 0;
    uint64_t lateCount = 0;
    // Starts at the lowest time there is, so no clock reading falls inside a stall until one is
    // set.
    dispatch::Time stallUntil{std::numeric_limits<int64_t>::min()};
    std::optional<int32_t> frameWidth;
    std::optional<int32_t> frameHeight;
    std::optional<cm::FourCC> framePixelFormat;
    FrameScript script;

    // Weak, so the camera keeps no session alive; expired entries are cleared out whenever a
    // session starts or stops.
    std::vector<std::weak_ptr<SimulatedCaptureSession>> sessions;
    bool producing = false;
    // Raised on each start and stop. A posted frame carries the value it was booked under and is
    // ignored once the two differ.
    uint64_t generation = 0;
    // Frame `anchorIndex` is due at `anchor`; later ones follow every `period` from there, so
    // deadlines never drift however long the camera runs.
    dispatch::Time anchor{0};
    uint64_t anchorIndex = 0;
    Period period{1, 30};
    std::shared_ptr<dispatch::Queue> queue;

    // A positive scripted duration comes first, then a positive active minimum, then the fallback.
    // A scripted 40 ms gives 40,000,000 / 1,000,000,000; a scripted zero or negative duration is
    // passed over.
    Period currentPeriod() const {
        if (frameDuration && frameDuration->count() > 0) {
            return {frameDuration->count(), 1'000'000'000};
        }
        const cm::Time& duration =
            minimum.isNumeric() && minimum.value > 0 ? minimum : fallbackFrameDuration;
        return {duration.value, duration.timescale};
    }

    std::chrono::nanoseconds jitterOf(uint64_t index) const {
        // Less than half a frame either way, so frames never swap places.
        const auto limit = std::min(jitter, multiple(period, 1) / 2 - std::chrono::nanoseconds{1});
        if (limit.count() <= 0) {
            return std::chrono::nanoseconds{0};
        }
        // The number of whole values from -limit to +limit: a limit of 2 gives a span of 5, and
        // remainders 0 to 4 less 2 give -2 to 2.
        const uint64_t span = static_cast<uint64_t>(limit.count()) * 2 + 1;
        return std::chrono::nanoseconds{static_cast<int64_t>(mix(jitterSeed, index) % span) -
                                        limit.count()};
    }

    // Jitter is added to the nominal time and never to the anchor, so it does not build up. The
    // index must not lie below anchorIndex, or the unsigned difference would wrap.
    dispatch::Time deadline(uint64_t index) const {
        return anchor + multiple(period, index - anchorIndex) + jitterOf(index);
    }
};

std::shared_ptr<SimulatedCaptureDevice> SimulatedCaptureDevice::make(
    Description description, std::shared_ptr<SimulatedEventLog> log) {
    // The device must be owned by a shared_ptr: disconnect() calls shared_from_this(), and each
    // scheduled frame finds the device again through weak_from_this().
    return std::make_shared<SimulatedCaptureDevice>(Token{}, std::move(description),
                                                    std::move(log));
}

// A null log is replaced by one of the device's own, so the methods can record without a check.
// With no formats, the active format stays null and both durations stay invalid.
SimulatedCaptureDevice::SimulatedCaptureDevice(Token, Description description,
                                               std::shared_ptr<SimulatedEventLog> log)
    : log_(log ? std::move(log) : std::make_shared<SimulatedEventLog>()),
      state_(std::make_unique<State>()),
      pool_(std::make_unique<SimulatedPixelPool>()) {
    state_->description = std::move(description);
    if (!state_->description.formats.empty()) {
        state_->activeFormat = state_->description.formats.front();
        std::tie(state_->minimum, state_->maximum) = defaultDurations(state_->activeFormat.get());
    }
}

// Defined here, where State and SimulatedPixelPool are complete types, as the unique_ptr members
// need in order to delete them.
SimulatedCaptureDevice::~SimulatedCaptureDevice() = default;

std::string SimulatedCaptureDevice::modelID() const {
    dispatch::MutexLock lock{mutex_};
    return state_->description.modelID;
}

std::string SimulatedCaptureDevice::uniqueID() const {
    dispatch::MutexLock lock{mutex_};
    return state_->description.uniqueID;
}

std::vector<std::shared_ptr<CaptureDeviceFormat>> SimulatedCaptureDevice::formats() const {
    dispatch::MutexLock lock{mutex_};
    return state_->description.formats;
}

std::shared_ptr<CaptureDeviceFormat> SimulatedCaptureDevice::activeFormat() const {
    dispatch::MutexLock lock{mutex_};
    return state_->activeFormat;
}

void SimulatedCaptureDevice::setActiveFormat(std::shared_ptr<CaptureDeviceFormat> format) {
    {
        dispatch::MutexLock lock{mutex_};
        const auto& listed = state_->description.formats;
        // Formats are compared by object identity, so an equal format from another parse of the
        // list counts as a violation. The format is taken over even then.
        if (state_->lockDepth == 0 || !format ||
            std::find(listed.begin(), listed.end(), format) == listed.end()) {
            ++state_->violations;
        }
        state_->activeFormat = std::move(format);
        // The new format resets both durations, so a caller has to set its own durations after the
        // format, not before.
        std::tie(state_->minimum, state_->maximum) = defaultDurations(state_->activeFormat.get());
    }
    // Recorded after mutex_ is released, so the log never runs under it; calls from two threads
    // may therefore be logged in a different order than they took effect.
    log_->record("device.setActiveFormat");
}

cm::Time SimulatedCaptureDevice::activeVideoMinFrameDuration() const {
    dispatch::MutexLock lock{mutex_};
    return state_->minimum;
}

void SimulatedCaptureDevice::setActiveVideoMinFrameDuration(cm::Time duration) {
    {
        dispatch::MutexLock lock{mutex_};
        // The duration is checked against the format active now and stored even when it breaks a
        // rule. A running camera picks it up when it next books a frame.
        if (state_->lockDepth == 0 || state_->autoFrameRate.value_or(false) ||
            !covers(state_->activeFormat.get(), duration)) {
            ++state_->violations;
        }
        state_->minimum = duration;
    }
    log_->record("device.setActiveVideoMinFrameDuration");
}

cm::Time SimulatedCaptureDevice::activeVideoMaxFrameDuration() const {
    dispatch::MutexLock lock{mutex_};
    return state_->maximum;
}

void SimulatedCaptureDevice::setActiveVideoMaxFrameDuration(cm::Time duration) {
    {
        dispatch::MutexLock lock{mutex_};
        // Same rules as for the minimum, but the value has no influence on frame timing, since
        // currentPeriod() reads only the minimum.
        if (state_->lockDepth == 0 || state_->autoFrameRate.value_or(false) ||
            !covers(state_->activeFormat.get(), duration)) {
            ++state_->violations;
        }
        state_->maximum = duration;
    }
    log_->record("device.setActiveVideoMaxFrameDuration");
}

std::expected<void, Error> SimulatedCaptureDevice::lockForConfiguration() {
    std::optional<Error> refusal;
    {
        dispatch::MutexLock lock{mutex_};
        refusal = state_->lockError;
        // Each call counts down while a single refusal is pending, even one that lockError refuses
        // anyway. After refuseLock(3, error) the count falls to 2, 1 and 0, and the third call
        // fails. If both errors apply, lockError is returned and the single refusal is used up.
        if (state_->refusalOnce && --state_->locksUntilRefusal == 0) {
            if (!refusal) {
                refusal = std::move(state_->refusalOnce);
            }
            // Moving from an optional leaves it engaged; without the reset the next call would
            // count down from 0 and wrap.
            state_->refusalOnce.reset();
        }
        if (!refusal) {
            // Only a granted lock adds to the depth, so a caller that was refused must not unlock.
            ++state_->lockDepth;
        }
    }
    log_->record(refusal ? "device.lockRefused" : "device.lock");
    if (refusal) {
        return std::unexpected(*refusal);
    }
    return {};
}

void SimulatedCaptureDevice::unlockForConfiguration() {
    {
        dispatch::MutexLock lock{mutex_};
        // An unmatched unlock leaves the depth at 0 rather than -1, so the next lock still brings
        // it to 1.
        if (state_->lockDepth == 0) {
            ++state_->violations;
        } else {
            --state_->lockDepth;
        }
    }
    log_->record("device.unlock");
}

bool SimulatedCaptureDevice::isConnected() const {
    dispatch::MutexLock lock{mutex_};
    return state_->connected;
}

bool SimulatedCaptureDevice::isSuspended() const {
    dispatch::MutexLock lock{mutex_};
    return state_->suspended;
}

bool SimulatedCaptureDevice::isInUseByAnotherApplication() const {
    dispatch::MutexLock lock{mutex_};
    return state_->inUse;
}

std::optional<bool> SimulatedCaptureDevice::isAutoVideoFrameRateEnabled() const {
    dispatch::MutexLock lock{mutex_};
    return state_->autoFrameRate;
}

void SimulatedCaptureDevice::setModelID(std::string modelID) {
    dispatch::MutexLock lock{mutex_};
    state_->description.modelID = std::move(modelID);
}

void SimulatedCaptureDevice::setUniqueID(std::string uniqueID) {
    dispatch::MutexLock lock{mutex_};
    state_->description.uniqueID = std::move(uniqueID);
}

void SimulatedCaptureDevice::setFormats(std::vector<std::shared_ptr<CaptureDeviceFormat>> formats) {
    dispatch::MutexLock lock{mutex_};
    state_->description.formats = std::move(formats);
}

// The durations are not checked against the format; a minimum that is not numeric or not positive
// makes frames come at the fallback rate.
void SimulatedCaptureDevice::setActiveConfiguration(std::shared_ptr<CaptureDeviceFormat> format,
                                                    cm::Time minimum, cm::Time maximum) {
    dispatch::MutexLock lock{mutex_};
    state_->activeFormat = std::move(format);
    state_->minimum = minimum;
    state_->maximum = maximum;
}

// Sessions stay registered while the camera is disconnected, so connecting it again resumes frames
// for them, with numbering from 0. Connecting a camera that already produces changes nothing.
void SimulatedCaptureDevice::setConnected(bool connected) {
    dispatch::MutexLock lock{mutex_};
    state_->connected = connected;
    if (connected) {
        startProducingLocked();
    } else {
        stopProducingLocked();
    }
}

void SimulatedCaptureDevice::disconnect() {
    setConnected(false);
    // Posted once setConnected() has released mutex_, so an observer may call into the device and
    // already finds it disconnected.
    postOnDefaultCenter(captureDeviceWasDisconnectedNotification, shared_from_this());
}

void SimulatedCaptureDevice::setSuspended(bool suspended) {
    dispatch::MutexLock lock{mutex_};
    state_->suspended = suspended;
}

void SimulatedCaptureDevice::setInUseByAnotherApplication(bool inUse) {
    dispatch::MutexLock lock{mutex_};
    state_->inUse = inUse;
}

void SimulatedCaptureDevice::setLockError(std::optional<Error> error) {
    dispatch::MutexLock lock{mutex_};
    state_->lockError = std::move(error);
}

void SimulatedCaptureDevice::refuseLock(uint64_t ordinal, Error error) {
    dispatch::MutexLock lock{mutex_};
    // An ordinal of 0 is treated as 1, because the count is lowered before it is compared with 0.
    // A new call replaces a refusal still pending.
    state_->locksUntilRefusal = std::max<uint64_t>(ordinal, 1);
    state_->refusalOnce = std::move(error);
}

void SimulatedCaptureDevice::setAutoVideoFrameRateEnabled(std::optional<bool> enabled) {
    dispatch::MutexLock lock{mutex_};
    state_->autoFrameRate = enabled;
}

void SimulatedCaptureDevice::setFormatOnSessionStart(std::shared_ptr<CaptureDeviceFormat> format) {
    dispatch::MutexLock lock{mutex_};
    state_->formatOnSessionStart = std::move(format);
}

void SimulatedCaptureDevice::setFrameDuration(std::optional<std::chrono::nanoseconds> duration) {
    dispatch::MutexLock lock{mutex_};
    state_->frameDuration = duration;
}

void SimulatedCaptureDevice::setFrameJitter(std::chrono::nanoseconds maximum, uint64_t seed) {
    dispatch::MutexLock lock{mutex_};
    // A negative maximum means no jitter. The upper cap is applied in jitterOf(), as it depends on
    // the period in force for the frame.
    state_->jitter = std::max(maximum, std::chrono::nanoseconds{0});
    state_->jitterSeed = seed;
}

void SimulatedCaptureDevice::skipFrames(uint64_t count) {
    dispatch::MutexLock lock{mutex_};
    // Adds to gaps still outstanding: two calls with 2 leave out four frames.
    state_->skipCount += count;
}

void SimulatedCaptureDevice::dropLateFrames(uint64_t count) {
    dispatch::MutexLock lock{mutex_};
    // Late frames wait behind skips: with two skips and one late frame queued, two gaps come
    // first.
    state_->lateCount += count;
}

void SimulatedCaptureDevice::stall(std::chrono::nanoseconds duration) {
    const auto until = dispatch::after(duration);
    dispatch::MutexLock lock{mutex_};
    // The newest call sets the end, so a short stall can cut a longer one short.
    state_->stallUntil = until;
}

void SimulatedCaptureDevice::setFrameSize(std::optional<int32_t> width,
                                          std::optional<int32_t> height) {
    dispatch::MutexLock lock{mutex_};
    state_->frameWidth = width;
    state_->frameHeight = height;
}

void SimulatedCaptureDevice::setFramePixelFormat(std::optional<cm::FourCC> pixelFormat) {
    dispatch::MutexLock lock{mutex_};
    state_->framePixelFormat = pixelFormat;
}

// The script runs without the lock and from a copy, so it may call the device's setters, and a
// frame already planned may still use the old script after this returns.
void SimulatedCaptureDevice::setFrameScript(FrameScript script) {
    dispatch::MutexLock lock{mutex_};
    state_->script = std::move(script);
}

int SimulatedCaptureDevice::lockDepth() const {
    dispatch::MutexLock lock{mutex_};
    return state_->lockDepth;
}

int SimulatedCaptureDevice::configurationViolations() const {
    dispatch::MutexLock lock{mutex_};
    return state_->violations;
}

uint64_t SimulatedCaptureDevice::framesProduced() const {
    // The count orders no other data, so relaxed access is enough.
    return framesProduced_.load(std::memory_order_relaxed);
}

uint64_t SimulatedCaptureDevice::pixelBuffersAllocated() const {
    return pool_->allocations();
}

void SimulatedCaptureDevice::sessionStarted(
    const std::shared_ptr<SimulatedCaptureSession>& session) {
    dispatch::MutexLock lock{mutex_};
    auto& sessions = state_->sessions;
    std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
    // A session listed twice would get each frame twice.
    const bool known = std::any_of(sessions.begin(), sessions.end(),
                                   [&](const auto& weak) { return weak.lock() == session; });
    if (!known) {
        sessions.push_back(session);
    }
    // Applied before production starts, so that the first period already comes from this format.
    // It is neither logged nor counted as a violation.
    if (state_->formatOnSessionStart) {
        state_->activeFormat = state_->formatOnSessionStart;
        std::tie(state_->minimum, state_->maximum) = defaultDurations(state_->activeFormat.get());
    }
    // Returns at once if another session already keeps the camera running; the new session then
    // joins at the next frame.
    startProducingLocked();
}

void SimulatedCaptureDevice::sessionStopped(const SimulatedCaptureSession& session) {
    dispatch::MutexLock lock{mutex_};
    std::erase_if(state_->sessions, [&](const auto& weak) {
        auto strong = weak.lock();
        return !strong || strong.get() == &session;
    });
    // Other sessions keep the frames coming; only the last one to leave stops the camera.
    if (state_->sessions.empty()) {
        stopProducingLocked();
    }
}

// Checks all its conditions itself, so callers may invoke it after any change that could let
// frames begin.
void SimulatedCaptureDevice::startProducingLocked() {
    auto& state = *state_;
    if (state.producing || !state.connected || state.sessions.empty()) {
        return;
    }
    if (!state.queue) {
        state.queue = dispatch::Queue::make("local.holvane.sim.camera",
                                            dispatch::QualityOfService::defaultClass);
    }
    state.producing = true;
    ++state.generation;
    state.period = state.currentPeriod();
    state.anchorIndex = 0;
    const dispatch::Time now = dispatch::now();
    // Frame 0 is due one period after the start, not at once: at 1/30 s, about 33.3 ms later, give
    // or take its jitter.
    state.anchor = now + multiple(state.period, 1);
    scheduleFrameLocked(0, now);
}

// Posted tasks are not cancelled; the new generation makes them return. A frame already past the
// locked part of produceFrame() is still delivered after this.
void SimulatedCaptureDevice::stopProducingLocked() {
    state_->producing = false;
    ++state_->generation;
}

void SimulatedCaptureDevice::scheduleFrameLocked(uint64_t index, std::chrono::nanoseconds now) {
    auto& state = *state_;
    const Period period = state.currentPeriod();
    // If frame 9 was the last at 1/30 s and the anchor is frame 0, the anchor moves 300 ms on to
    // frame 9, and a new period of 1/10 s puts frame 10 at 400 ms. The index is at least 1 here,
    // since startProducingLocked() sets the period just before it books frame 0.
    if (period.value != state.period.value || period.timescale != state.period.timescale) {
        // The rate changed: the grid restarts from the last frame's nominal time.
        state.anchor = state.anchor + multiple(state.period, index - 1 - state.anchorIndex);
        state.anchorIndex = index - 1;
        state.period = period;
    }
    // The queue is only ever posted to, never waited on, so posting under the lock is safe.
    state.queue->asyncAfter(std::max(state.deadline(index), now),
                            [weak = weak_from_this(), generation = state.generation, index] {
                                // A pending frame does not keep the device alive; once the device
                                // is gone the chain simply ends.
                                if (auto self = weak.lock()) {
                                    self->produceFrame(generation, index);
                                }
                            });
}

void SimulatedCaptureDevice::produceFrame(uint64_t generation, uint64_t index) {
    std::vector<std::shared_ptr<SimulatedCaptureSession>> sessions;
    FramePlan plan;
    FrameScript script;
    int32_t activeWidth = 0;
    int32_t activeHeight = 0;
    cm::Time duration;
    {
        dispatch::MutexLock lock{mutex_};
        auto& state = *state_;
        // After a stop and a quick restart producing is true again, and only the generation tells
        // an old task from the new chain. Without it two chains would run side by side.
        if (!state.producing || state.generation != generation) {
            return;
        }
        for (const auto& weak : state.sessions) {
            if (auto session = weak.lock()) {
                sessions.push_back(std::move(session));
            }
        }
        // The sessions died without reporting a stop. Clearing producing lets a later
        // sessionStarted() begin again.
        if (sessions.empty()) {
            stopProducingLocked();
            return;
        }
        const dispatch::Time now = dispatch::now();
        // Suspension and stalls come before the counters, so queued skips and late frames are not
        // used up meanwhile. The index still advances, which keeps the grid.
        if (state.suspended || now < state.stallUntil) {
            plan.fate = FrameFate::skip;
        } else if (state.skipCount > 0) {
            --state.skipCount;
            plan.fate = FrameFate::skip;
        } else if (state.lateCount > 0) {
            --state.lateCount;
            plan.fate = FrameFate::dropLate;
        }
        plan.width = state.frameWidth;
        plan.height = state.frameHeight;
        plan.pixelFormat = state.framePixelFormat;
        script = state.script;
        if (state.activeFormat) {
            const auto dimensions = state.activeFormat->formatDescription().dimensions();
            activeWidth = dimensions.width;
            activeHeight = dimensions.height;
        }
        // Read before the next frame is booked, because booking may replace the period, while this
        // frame was timed by the old one.
        duration = cm::Time::make(state.period.value, state.period.timescale);
        // Booked before any skip can return, since a frame that failed to book its successor would
        // end the chain.
        scheduleFrameLocked(index + 1, now);
    }

    // The script has the last word and may even turn a skip back into a delivery; the counters
    // have been lowered by then.
    if (script) {
        script(index, plan);
    }
    if (plan.fate == FrameFate::skip) {
        return;
    }
    // All sessions share one sample, so without a planned format the first registered session's
    // request decides for every one of them.
    cm::FourCC pixelFormat =
        plan.pixelFormat ? *plan.pixelFormat : sessions.front()->requestedPixelFormat();
    if (pixelFormat != cm::pixelFormat420v && pixelFormat != cm::pixelFormat420f) {
        pixelFormat = cm::pixelFormat420v;
    }
    // Each side falls back separately: a planned width of 640 alone on a 1920x1080 format gives
    // 640x1080. Without an active format the fallback is 0.
    const int32_t width = plan.width.value_or(activeWidth);
    const int32_t height = plan.height.value_or(activeHeight);
    // The timestamp is the moment of making, not the nominal deadline, so jitter and delays show
    // in it.
    const cm::Time captured = cm::HostClock::current();
    const ModeCaption mode{width, height, duration};
    auto image = pool_->image(pixelFormat, width, height,
                              {index, std::chrono::nanoseconds{captured.value}, mode});
    // A frame without an image is neither counted nor delivered; its successor is already booked.
    if (!image) {
        return;
    }
    cm::SampleTimingInfo timing;
    timing.duration = duration;
    timing.presentationTimeStamp = captured;
    cm::SampleBuffer::Contents contents;
    contents.imageBuffer = std::move(image);
    contents.timing = timing;
    auto sample = cm::SampleBuffer::make(std::move(contents));
    // Counted before delivery, so a receiver that reads framesProduced() during delivery finds its
    // own frame included.
    framesProduced_.fetch_add(1, std::memory_order_relaxed);
    for (const auto& session : sessions) {
        session->deliver(*this, sample, plan.fate == FrameFate::dropLate);
    }
}

}  // namespace av
