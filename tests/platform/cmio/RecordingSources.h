/*
 * Provides provider, device and stream sources for the tests that give fixed answers and append
 * each logged call to a CallLog. One log can be shared by several sources, so a test sees the
 * order of calls across them. Public flags let a test make a source refuse, and the call is logged
 * even then.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/cm/FourCC.h"
#include "platform/cm/VideoFormatDescription.h"
#include "platform/cmio/DeviceSource.h"
#include "platform/cmio/ProviderSource.h"
#include "platform/cmio/StreamSource.h"
#include "platform/dispatch/Queue.h"

// Sources that answer plainly and write down every call the framework makes into them, with
// whether it arrived while the main queue was running it.
struct CallLog {
    std::vector<std::string> calls;
    // Once a call arrives off the main queue this stays false, whatever follows, so one check at
    // the end of a test covers all recorded calls.
    bool allOnMainQueue = true;

    void record(std::string call) {
        allOnMainQueue = allOnMainQueue && dispatch::Queue::main()->isCurrent();
        calls.push_back(std::move(call));
    }
};

class RecordingProviderSource : public cmio::ProviderSource {
  public:
    // Keeps a reference, so the log must outlive the source.
    explicit RecordingProviderSource(CallLog& log) : log_(log) {}

    std::expected<void, cmio::Error> connectClient(const cmio::Client& client) override {
        log_.record("connect " + client.clientID);
        return {};
    }
    void disconnectClient(const cmio::Client& client) override {
        log_.record("disconnect " + client.clientID);
    }
    // Not logged, so reading the available names leaves the call list unchanged.
    cmio::PropertySet availableProperties() const override {
        return {std::string(cmio::property::providerManufacturer)};
    }
    // Ignores which names were asked for and gives the manufacturer each time.
    std::expected<cmio::ProviderProperties, cmio::Error> providerProperties(
        const cmio::PropertySet&) override {
        log_.record("providerProperties");
        cmio::ProviderProperties answer{{}};
        answer.setManufacturer("Maker");
        return answer;
    }
    std::expected<void, cmio::Error> setProviderProperties(
        const cmio::ProviderProperties&) override {
        log_.record("setProviderProperties");
        return {};
    }

  private:
    CallLog& log_;
};

class RecordingDeviceSource : public cmio::DeviceSource {
  public:
    explicit RecordingDeviceSource(CallLog& log) : log_(log) {}

    cmio::PropertySet availableProperties() const override {
        return {std::string(cmio::property::deviceModel)};
    }
    std::expected<cmio::DeviceProperties, cmio::Error> deviceProperties(
        const cmio::PropertySet& asked) override {
        log_.record("deviceProperties");
        cmio::DeviceProperties answer{{}};
        // The model is filled in only when asked for; other names are left out of the answer
        // without an error.
        if (asked.contains(cmio::property::deviceModel)) {
            answer.setModel("Model");
        }
        return answer;
    }
    std::expected<void, cmio::Error> setDeviceProperties(
        const cmio::DeviceProperties& properties) override {
        log_.record("setDeviceProperties");
        // Stored before the refusal below, so a test can compare what arrived even when the write
        // is turned down.
        written = properties.propertiesDictionary();
        if (refuseWrites) {
            return std::unexpected(cmio::Error{"test", 7});
        }
        return {};
    }

    // Holds the latest write only; an earlier one is replaced.
    cmio::PropertiesDictionary written;
    bool refuseWrites = false;

  private:
    CallLog& log_;
};

class RecordingStreamSource : public cmio::StreamSource {
  public:
    explicit RecordingStreamSource(CallLog& log) : log_(log) {}

    std::vector<cmio::StreamFormat> formats() const override {
        // Both sides are positive, so create gives a description and it can be dereferenced
        // directly.
        auto description = cm::VideoFormatDescription::create(cm::pixelFormat420v, 640, 480);
        return {cmio::StreamFormat(*description, cm::Time::make(1, 30), cm::Time::make(1, 30),
                                   std::nullopt)};
    }
    cmio::PropertySet availableProperties() const override { return {}; }
    std::expected<cmio::StreamProperties, cmio::Error> streamProperties(
        const cmio::PropertySet&) override {
        log_.record("streamProperties");
        cmio::StreamProperties answer{{}};
        answer.setFrameDuration(cm::Time::make(1, 30));
        return answer;
    }
    std::expected<void, cmio::Error> setStreamProperties(const cmio::StreamProperties&) override {
        log_.record("setStreamProperties");
        return {};
    }
    // Logs the question before answering, so a refused client leaves an authorize entry with no
    // start after it.
    bool authorizedToStartStream(const cmio::Client& client) override {
        log_.record("authorize " + client.clientID);
        return authorized;
    }
    std::expected<void, cmio::Error> startStream() override {
        // Written before the refusal is decided, so "start" in the log means that the source was
        // asked, not that it started.
        log_.record("start");
        if (refuseStart) {
            return std::unexpected(cmio::Error{"test", 9});
        }
        return {};
    }
    std::expected<void, cmio::Error> stopStream() override {
        log_.record("stop");
        return {};
    }

    // Clients are allowed by default; a test clears this to have starts refused before startStream
    // is called.
    bool authorized = true;
    bool refuseStart = false;

  private:
    CallLog& log_;
};
