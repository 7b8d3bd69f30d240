/*
 * These tests fix what `Locale::current()` reads from the process environment. Each test sets
 * `LC_ALL` through a guard object, asks for the current conventions and lets the guard put the old
 * value back. Since the environment is shared by the whole process, that restoring is what keeps
 * one test from changing the result of the next.
 */
#include "platform/foundation/Locale.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <cstdlib>
#include <optional>
#include <string>

namespace foundation {
namespace {

// Sets one environment variable for the test's lifetime and restores the previous value.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied into a string, since the `setenv` below may invalidate the pointer that
            // `getenv` gave.
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            // A variable that was absent has to be absent again, which is not the same as being
            // set to an empty text.
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

// Tells whether the system can load the named locale: `newlocale` gives a null handle when it
// cannot. Only the numeric category is asked for, as the separators come from there.
bool installed(const char* name) {
    const locale_t locale = newlocale(LC_NUMERIC_MASK, name, locale_t{});
    if (locale == locale_t{}) {
        return false;
    }
    freelocale(locale);
    return true;
}

TEST(LocaleTest, PlainLocaleUsesAPoint) {
    ScopedVariable all("LC_ALL", "C");
    EXPECT_EQ(Locale::current().decimalSeparator, ".");
}

TEST(LocaleTest, UnknownLocaleNameFallsBackToThePlainConventions) {
    ScopedVariable all("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_EQ(Locale::current(), (Locale{".", ","}));
}

TEST(LocaleTest, FollowsTheEnvironmentAtEachCall) {
    const char* commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8", "de_DE.utf8"};
    const char* comma = nullptr;
    for (const char* name : commaLocales) {
        if (installed(name)) {
            comma = name;
            break;
        }
    }
    // Machines often carry few locales, so without a candidate the test is skipped instead of
    // failing.
    if (comma == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    ScopedVariable all("LC_ALL", "C");
    EXPECT_EQ(Locale::current().decimalSeparator, ".");
    {
        // The inner guard saves the outer "C" and restores it at the end of the block, so the last
        // check sees the point again.
        ScopedVariable changed("LC_ALL", comma);
        EXPECT_EQ(Locale::current().decimalSeparator, ",");
    }
    EXPECT_EQ(Locale::current().decimalSeparator, ".");
}

}  // namespace
}  // namespace foundation
