// A plain driver for the byte-level targets of this folder, so that they build and run with the
// normal compiler and under the sanitizers: the files named on the command line, or else the
// target's seeds, then a fixed number of mutations of them (bytes inserted, overwritten, erased)
// and of wholly random inputs, from a fixed-seed generator so that a run is repeatable and
// bounded. Built with -fsanitize=fuzzer instead, the same targets run under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// The inputs a target starts from.
std::vector<std::string> fuzzSeeds();

namespace {

constexpr int mutations = 6000;
constexpr int randomInputs = 1000;

int feed(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream file(argv[i], std::ios::binary);
            feed(std::string(std::istreambuf_iterator<char>(file), {}));
        }
        return 0;
    }
    const std::vector<std::string> seeds = fuzzSeeds();
    for (const std::string& seed : seeds) {
        feed(seed);
    }
    std::mt19937 random(11);
    for (int i = 0; i < mutations; ++i) {
        std::string input = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
            const char c = static_cast<char>(random());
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
        feed(input);
    }
    for (int i = 0; i < randomInputs; ++i) {
        std::string input(random() % 1024, '\0');
        for (char& c : input) {
            c = static_cast<char>(random());
        }
        feed(input);
    }
    return 0;
}
