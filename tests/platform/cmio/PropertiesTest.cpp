/*
 * Checks the typed property classes as views over a dictionary. Setters write entries under the
 * standard names, and getters turn them back into typed values, with nothing or an invalid time
 * when the entry is missing or of the wrong kind.
 */
#include <gtest/gtest.h>

#include "platform/cmio/DeviceProperties.h"
#include "platform/cmio/ProviderProperties.h"
#include "platform/cmio/StreamProperties.h"

namespace {

// Builds an entry that holds a value and leaves its second part empty.
cmio::PropertyState state(cmio::PropertyValue value) {
    return {std::move(value), std::nullopt};
}

TEST(PropertiesTest, SettersWriteTheStandardEntriesThatTheGettersRead) {
    cmio::DeviceProperties device{{}};
    device.setModel("Model");
    device.setTransportType(0x76697274);
    EXPECT_EQ(device.model(), "Model");
    EXPECT_EQ(device.transportType(), 0x76697274u);
    // The dictionary holds the transport type as int64_t, so the comparison needs that exact type.
    EXPECT_EQ(device.propertiesDictionary().at(std::string(cmio::property::deviceTransportType)),
              state(int64_t{0x76697274}));

    cmio::StreamProperties stream{{}};
    stream.setActiveFormatIndex(0);
    stream.setFrameDuration(cm::Time::make(1000, 30000));
    stream.setMaxFrameDuration(cm::Time::make(1, 30));
    EXPECT_EQ(stream.activeFormatIndex(), 0u);
    // 1000/30000 and 1/30 are the same length of time, so the check is about each being kept as it
    // was written.
    EXPECT_TRUE(cm::identical(*stream.frameDuration(), cm::Time::make(1000, 30000)));
    EXPECT_TRUE(cm::identical(*stream.maxFrameDuration(), cm::Time::make(1, 30)));
    EXPECT_EQ(stream.propertiesDictionary().size(), 3u);
}

TEST(PropertiesTest, AbsentEntriesReadAsNothing) {
    cmio::StreamProperties stream{{}};
    EXPECT_FALSE(stream.activeFormatIndex());
    EXPECT_FALSE(stream.frameDuration());
    EXPECT_FALSE(stream.maxFrameDuration());
    cmio::ProviderProperties provider{{}};
    EXPECT_FALSE(provider.manufacturer());
    EXPECT_TRUE(provider.propertiesDictionary().empty());
}

// What a client wrote is all a source gets to see: entries of the wrong kind must not read as
// if they held a usable value.
TEST(PropertiesTest, EntriesOfTheWrongKindDoNotReadAsValues) {
    cmio::StreamProperties stream{{
        {std::string(cmio::property::streamActiveFormatIndex), state(std::string("0"))},
        {std::string(cmio::property::streamFrameDuration), state(int64_t{30})},
        {std::string(cmio::property::streamMaxFrameDuration), {std::nullopt, std::nullopt}},
    }};
    EXPECT_FALSE(stream.activeFormatIndex());
    // A time entry of the wrong kind, or without a value, reads as present but invalid, unlike an
    // absent entry, which reads as nothing. Callers have to check both.
    ASSERT_TRUE(stream.frameDuration());
    EXPECT_FALSE(stream.frameDuration()->isValid());
    ASSERT_TRUE(stream.maxFrameDuration());
    EXPECT_FALSE(stream.maxFrameDuration()->isValid());

    cmio::StreamProperties negative{
        {{std::string(cmio::property::streamActiveFormatIndex), state(int64_t{-1})}}};
    // The entry has the right kind, but -1 cannot be an index.
    EXPECT_FALSE(negative.activeFormatIndex());

    cmio::DeviceProperties device{{
        {std::string(cmio::property::deviceModel), state(int64_t{1})},
        {std::string(cmio::property::deviceTransportType), state(int64_t{1} << 40)},
    }};
    EXPECT_FALSE(device.model());
    EXPECT_FALSE(device.transportType());

    cmio::ProviderProperties provider{
        {{std::string(cmio::property::providerManufacturer), state(2.5)}}};
    EXPECT_FALSE(provider.manufacturer());
}

TEST(PropertiesTest, ASetterReplacesAnEarlierEntry) {
    cmio::DeviceProperties device{{{"4cc_test_glob_0000", state(std::string("old"))}}};
    device.setPropertyState(state(std::string("new")), "4cc_test_glob_0000");
    // Setting a name that exists replaces its entry, so the count stays at 1.
    EXPECT_EQ(device.propertiesDictionary().size(), 1u);
    EXPECT_EQ(device.propertiesDictionary().at("4cc_test_glob_0000"), state(std::string("new")));
}

}  // namespace
