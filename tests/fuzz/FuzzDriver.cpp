// A plain driver for the libFuzzer-style targets in this folder, so that they build and run with
// the normal compiler and under the sanitizers: every file named on the command line is one
// input, then a fixed number of generated inputs follow (HOLVANE_FUZZ_RUNS, 3000 by default),
// drawn from a seeded generator so that a failure repeats. Built with -fsanitize=fuzzer instead,
// the same targets run under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

uint64_t next(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        std::ifstream file(argv[index], std::ios::binary);
        const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file), {}};
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    const char* runs = std::getenv("HOLVANE_FUZZ_RUNS");
    const long count = runs != nullptr ? std::strtol(runs, nullptr, 10) : 3000;
    uint64_t state = 20261220;
    std::vector<uint8_t> input;
    for (long run = 0; run < count; ++run) {
        // Mostly short inputs, now and then a long one.
        const std::size_t size = next(state) % 8 == 0 ? next(state) % 65536 : next(state) % 512;
        input.resize(size);
        for (auto& byte : input) {
            byte = static_cast<uint8_t>(next(state));
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%ld generated inputs and %d given ones passed\n", count, argc - 1);
    return 0;
}
