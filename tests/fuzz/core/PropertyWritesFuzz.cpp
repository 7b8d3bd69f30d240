// Property writes as any client of the camera service can send them, through the framework's host
// side to the real provider, device and stream on virtual time: any names, any kinds of value of
// any size, between streaming starts and stops and the passing of time. A write that is refused
// changes no property, no stored value and sends no notice; one that is accepted changes nothing
// but the mode, which then reads back and is stored as written, announced once when it changed.
// The stream accepts only what it already runs, so a duration it takes reads back at its rate.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/core/CameraProperty.h"
#include "extension/source/VideoRate.h"
#include "platform/cmio/PropertyName.h"
#include "tests/extension/core/CameraFixture.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace holvane {

namespace {

// Reads the input a field at a time; past its end every field reads as zero.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    template <typename T>
    T number() {
        T value{};
        const size_t count = std::min(sizeof value, size - std::min(at, size));
        std::memcpy(&value, data + std::min(at, size), count);
        at += count;
        return value;
    }
    std::string text(size_t length) {
        const size_t count = std::min(length, size - std::min(at, size));
        std::string bytes(reinterpret_cast<const char*>(data + std::min(at, size)), count);
        at += count;
        return bytes;
    }
};

const std::string modeName = propertyName(CameraProperty::mode);

std::vector<std::string> knownNames() {
    return {modeName,
            propertyName(CameraProperty::status),
            std::string(cmio::property::deviceModel),
            std::string(cmio::property::deviceTransportType),
            std::string(cmio::property::providerManufacturer),
            std::string(cmio::property::streamActiveFormatIndex),
            std::string(cmio::property::streamFrameDuration),
            std::string(cmio::property::streamMaxFrameDuration)};
}

const char* const modeTexts[] = {"1:0:1920:1080:30000", "1:0:1280:720:60000",
                                 "1:337641472:1920:1080:30000", "1:0:640:480:5000"};

cmio::PropertyValue valueFrom(Reader& in, uint8_t kind) {
    switch (kind % 5) {
        case 0: {
            const uint8_t choice = in.byte();
            if (choice < 128) {
                return std::string(modeTexts[choice % std::size(modeTexts)]);
            }
            return in.text(in.byte() % 64);
        }
        case 1:
            return in.number<int64_t>();
        case 2:
            return in.number<double>();
        case 3: {
            const uint8_t choice = in.byte();
            if (choice < 128) {
                return cm::Time::make(choice % 2 == 0 ? 1 : 1000, choice % 4 < 2 ? 30 : 30000);
            }
            return cm::Time{in.number<int64_t>(), in.number<int32_t>(), in.number<uint32_t>(),
                            in.number<int64_t>()};
        }
        default: {
            const std::string bytes = in.text(in.byte());
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
    }
}

cmio::PropertiesDictionary writeFrom(Reader& in) {
    cmio::PropertiesDictionary written;
    const auto names = knownNames();
    for (int entries = 1 + in.byte() % 3; entries > 0; --entries) {
        const uint8_t choice = in.byte();
        std::string name = choice < 200 ? names[choice % names.size()] : in.text(in.byte() % 24);
        cmio::PropertyState state;
        const uint8_t kind = in.byte();
        if (kind % 8 != 7) {
            state.value = valueFrom(in, kind);
        }
        if (kind >= 224) {
            state.attributes =
                cmio::PropertyAttributes{std::nullopt, std::nullopt, std::nullopt, kind % 2 == 0};
        }
        written.insert_or_assign(std::move(name), std::move(state));
    }
    return written;
}

// The camera as the CameraFixture tests build it, driven by the input instead of a test body.
class PropertyWritesRig final : public CameraFixture {
  public:
    void TestBody() override {}
    void run(Reader& in);

  private:
    // Everything a write could change: what every property reads as, the stored selection, the
    // store's count of writes and the notices sent.
    struct Snapshot {
        std::expected<cmio::PropertiesDictionary, cmio::Error> provider, device, stream;
        std::optional<foundation::DefaultsValue> stored;
        int writes = 0;
        size_t notices = 0;

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    Snapshot snapshot(const cmio::PropertiesDictionary& written);
    void write(Reader& in);
};

PropertyWritesRig::Snapshot PropertyWritesRig::snapshot(const cmio::PropertiesDictionary& written) {
    cmio::PropertySet names;
    for (const auto& name : knownNames()) {
        names.insert(name);
    }
    for (const auto& [name, state] : written) {
        names.insert(name);
    }
    return Snapshot{
        readProvider(names),    readDevice(names),
        readStream(names),      defaults->objectForKey(std::string(CameraDevice::storageKey)),
        defaults->writeCount(), notices.size()};
}

void PropertyWritesRig::write(Reader& in) {
    const uint8_t target = in.byte() % 3;
    const auto written = writeFrom(in);
    const Snapshot before = snapshot(written);
    const auto result = target == 0   ? writeProvider(written)
                        : target == 1 ? writeDevice(written)
                                      : writeStream(written);
    // The fixture's own answer when the host never replied.
    fuzzCheck(result || result.error().domain != "no reply");
    Snapshot after = snapshot(written);

    const auto* mode = cmio::valueAs<std::string>(written, modeName);
    if (!result || target != 1 || !written.contains(modeName)) {
        fuzzCheck(after == before);
    } else {
        fuzzCheck(mode != nullptr && after.device && textOf(after.device->at(modeName)) == *mode);
        // The same output again is neither stored nor announced once more.
        const bool changed = textOf(before.device->at(modeName)) != *mode;
        fuzzCheck(changed ? after.stored == foundation::DefaultsValue(*mode)
                          : after.stored == before.stored);
        fuzzCheck(after.writes == before.writes + (changed ? 1 : 0));
        fuzzCheck(after.notices == before.notices + (changed ? 1 : 0));
        fuzzCheck(!changed || modeNotices().back() == *mode);
        // Beyond the mode nothing changed.
        after.device->at(modeName) = before.device->at(modeName);
        after.stored = before.stored;
        after.writes = before.writes;
        after.notices = before.notices;
        fuzzCheck(after == before);
    }
    if (result && target == 2 && after.stream) {
        for (const std::string_view name :
             {cmio::property::streamFrameDuration, cmio::property::streamMaxFrameDuration}) {
            const auto* duration = cmio::valueAs<cm::Time>(written, name);
            const auto* running = cmio::valueAs<cm::Time>(*after.stream, name);
            fuzzCheck(duration == nullptr ||
                      (running != nullptr && VideoRate::fromFrameDuration(*duration) ==
                                                 VideoRate::fromFrameDuration(*running)));
        }
    }
}

void PropertyWritesRig::run(Reader& in) {
    SetUp();
    fuzzCheck(camera != nullptr && connect(alice).has_value());
    for (int step = 0; step < 24 && !in.done(); ++step) {
        switch (in.byte() % 6) {
            case 0:
                (void)start(alice);
                break;
            case 1:
                (void)stop(alice);
                break;
            case 2:
                advance(std::chrono::milliseconds(in.byte() * 10));
                break;
            default:
                write(in);
                break;
        }
    }
}

}  // namespace

}  // namespace holvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    holvane::Reader in{data, size};
    holvane::PropertyWritesRig rig;
    rig.run(in);
    return 0;
}
