// A plain driver for the libFuzzer-style targets in the folders below, under any compiler. It takes
// libFuzzer's arguments for the same jobs: a file is run once; a folder is a corpus, whose files
// are run in name order and then mutated -runs=N times (200000 unless told) by a fixed-seed
// generator, so that a run is repeatable and bounded. An input that crashes its target is saved
// as <-artifact_prefix>crash-input before the driver dies of the same signal, as libFuzzer saves
// its crash-<hash>. Other flags are libFuzzer's and ignored.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr long defaultRuns = 200000;

// What a crash handler needs: the input being run and where to save it. Only the driver's thread
// writes them, before it runs an input.
struct CrashRecord {
    const std::string* input = nullptr;
    std::string file = "crash-input";
};
CrashRecord crashRecord;

void saveCrashingInput(int signal) {
    if (const std::string* input = crashRecord.input) {
        const int fd = ::open(crashRecord.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, input->data(), input->size());
            ::close(fd);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int feed(const std::string& input) {
    crashRecord.input = &input;
    const int result =
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    crashRecord.input = nullptr;
    return result;
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// The files of a corpus folder, in name order.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string mutated(std::string input, std::mt19937& random) {
    // Bytes that mean something to a file name, a unit file, a command line or JSON, and a few
    // others.
    static constexpr char bytes[] = "\0\n\t \"'\\%$/.-+@;:=[]{},#abcAZ09\x7f\xc3\xa9\xff";
    static const std::string_view alphabet(bytes, sizeof bytes - 1);
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
            case 0:
                input.insert(at, 1, c);
                break;
            case 1:
                if (at < input.size()) {
                    input[at] = c;
                }
                break;
            default:
                if (at < input.size()) {
                    input.erase(at, 1);
                }
                break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    // A sanitizer's own handler stays: its report names the fault.
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        if (const auto previous = std::signal(signal, saveCrashingInput); previous != SIG_DFL) {
            std::signal(signal, previous);
        }
    }
    long runs = defaultRuns;
    bool corpusGiven = false;
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("-runs=")) {
            runs = std::stol(std::string(argument.substr(6)));
        } else if (argument.starts_with("-artifact_prefix=")) {
            crashRecord.file = std::string(argument.substr(17)) + "crash-input";
        } else if (argument.starts_with("-")) {
            continue;
        } else if (std::filesystem::is_directory(argument)) {
            corpusGiven = true;
            for (const auto& file : filesIn(argument)) {
                corpus.push_back(contents(file));
            }
        } else if (std::filesystem::is_regular_file(argument)) {
            feed(contents(argument));
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
    }
    if (!corpusGiven) {
        return 0;
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "the corpus is empty\n");
        return 1;
    }
    for (const std::string& input : corpus) {
        feed(input);
    }
    std::mt19937 random(13);
    for (long i = 0; i < runs; ++i) {
        feed(mutated(corpus[random() % corpus.size()], random));
    }
    return 0;
}
