/*
 * Checks the conversion between cmio::PropertyValue and sdbus::Variant in both directions. A value
 * goes through busValue, has its D-Bus signature compared, and must come back equal through
 * propertyValue. Variants of other types must yield their signature as the error.
 */
#include "platform/cmio/linux/BusValue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ValueCase {
    const char* name;
    cmio::PropertyValue value;
    const char* signature;
};

class BusValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(BusValueTest, TravelsUnderItsSignatureAndComesBackTheSame) {
    const auto variant = cmio::busValue(GetParam().value);
    EXPECT_EQ(variant.peekValueType(), GetParam().signature);
    EXPECT_EQ(cmio::propertyValue(variant), GetParam().value);
}

// A time is a struct of a signed 64-bit, a signed 32-bit, an unsigned 32-bit and a signed 64-bit
// number. The names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Values, BusValueTest,
    ::testing::Values(ValueCase{"text", std::string("1:0:1280:720:60000"), "s"},
                      ValueCase{"emptyText", std::string(), "s"},
                      ValueCase{"integer", int64_t{-42}, "x"}, ValueCase{"real", 29.97, "d"},
                      ValueCase{"bytes", std::vector<uint8_t>{0, 1, 255}, "ay"},
                      ValueCase{"time", cm::Time::make(1000, 30000), "(xiux)"},
                      // Flags and epoch travel as they are.
                      ValueCase{"invalidTime", cm::Time{5, 7, 0, 3}, "(xiux)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusValueTest, AVariantOfAnotherTypeNamesItsSignature) {
    EXPECT_EQ(cmio::propertyValue(sdbus::Variant(true)).error(), "b");
    // A 32-bit integer is refused, not widened to the 64-bit x.
    EXPECT_EQ(cmio::propertyValue(sdbus::Variant(int32_t{5})).error(), "i");
    EXPECT_EQ(cmio::propertyValue(sdbus::Variant(std::vector<std::string>{"a"})).error(), "as");
}

}  // namespace
