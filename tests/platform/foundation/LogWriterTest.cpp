// Log lines as they go out: stamped with the local time when run by hand, plain when the journal
// takes standard error, one whole line per write.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/foundation/linux/LogWriter.h"

namespace {

using foundation::LogWriter;
using namespace std::chrono;

// Sets JOURNAL_STREAM for the test's lifetime and puts the previous value back.
class JournalStream {
  public:
    explicit JournalStream(const std::string& value) {
        if (const char* old = std::getenv("JOURNAL_STREAM")) {
            // Copied because the `setenv` that follows may invalidate the pointer from `getenv`.
            previous_ = old;
        }
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
    }
    ~JournalStream() {
        if (previous_) {
            ::setenv("JOURNAL_STREAM", previous_->c_str(), 1);
        } else {
            ::unsetenv("JOURNAL_STREAM");
        }
    }

  private:
    std::optional<std::string> previous_;
};

// Builds the "device:inode" text by which `JOURNAL_STREAM` names a stream. Device 8 and inode 15
// give "8:15". Two descriptors of different files differ in at least one of the two numbers.
std::string identity(int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST(LogWriterTest, ALineRunByHandCarriesTheLocalTimeAndTheProgram) {
    // The descriptor is -1 because `format` only builds the text and nothing is written in this
    // test.
    const LogWriter writer("holvane-camera-extension", LogWriter::Stamp::localTime, -1);
    const auto at = system_clock::from_time_t(1'800'000'000) + milliseconds(42);
    const std::time_t seconds = 1'800'000'000;
    std::tm local{};
    // The expected text is computed in the zone of the machine running the test, so the check
    // holds in any time zone.
    localtime_r(&seconds, &local);
    char expected[64];
    // `strftime` has no field for fractions of a second, so the 42 milliseconds stand in the
    // pattern as ".042", padded to three digits.
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S.042 ", &local);
    EXPECT_EQ(writer.format("camera connected", at),
              std::string(expected) + "holvane-camera-extension: camera connected\n");
}

TEST(LogWriterTest, ALineForTheJournalIsPlain) {
    const LogWriter writer("holvane-camera-extension", LogWriter::Stamp::none, -1);
    EXPECT_EQ(writer.format("camera connected", system_clock::now()), "camera connected\n");
}

TEST(LogWriterTest, OnlyTheDescriptorTheJournalStreamNamesIsTheJournal) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // A second open descriptor with another identity, so that a match has to depend on device and
    // inode and not merely on the variable being set.
    const int other = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    {
        JournalStream stream(identity(pipe[1]));
        EXPECT_EQ(LogWriter::stampFor(pipe[1]), LogWriter::Stamp::none);
        // A child that inherited the variable but logs elsewhere still stamps its lines.
        EXPECT_EQ(LogWriter::stampFor(other), LogWriter::Stamp::localTime);
    }
    // Values with a missing part, without digits or with trailing characters match no descriptor,
    // so the lines keep their stamp.
    for (const auto* malformed : {"", "12", "12:", ":34", "a:b", "12:34x"}) {
        JournalStream stream(malformed);
        EXPECT_EQ(LogWriter::stampFor(pipe[1]), LogWriter::Stamp::localTime) << malformed;
    }
    ::unsetenv("JOURNAL_STREAM");
    // Without the variable there is no journal to match, and the line is stamped.
    EXPECT_EQ(LogWriter::stampFor(pipe[1]), LogWriter::Stamp::localTime);
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(other);
}

TEST(LogWriterTest, WritesEachLineWhole) {
    // A pipe stands in for standard error: it holds the written bytes in order until the test
    // reads them.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const LogWriter writer("p", LogWriter::Stamp::none, pipe[1]);
    writer.write("first");
    writer.write("second");
    ::close(pipe[1]);
    // Room for 64 bytes, well above the 13 that the two lines take with their line ends.
    std::string read(64, '\0');
    // Both writes have finished by now, so a single read returns the two lines together.
    const auto length = ::read(pipe[0], read.data(), read.size());
    ::close(pipe[0]);
    ASSERT_GT(length, 0);
    read.resize(static_cast<size_t>(length));
    EXPECT_EQ(read, "first\nsecond\n");
}

}  // namespace
