// A plain driver for a libFuzzer-style target: the files named on the command line, or else the
// target's seeds followed by a fixed number of mutations of them from a fixed-seed generator, so
// that a run is repeatable and bounded.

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

constexpr int mutations = 200000;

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
    std::mt19937 random(13);
    // Bytes that mean something to a file name, a unit file or a command line, and a few others.
    static constexpr char bytes[] = "\0\n\t \"'\\%$/.-+@;:=[]#abcAZ09\x7f\xc3\xa9\xff";
    const std::string alphabet(bytes, sizeof bytes - 1);
    for (int i = 0; i < mutations; ++i) {
        std::string input = seeds[random() % seeds.size()];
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
        feed(input);
    }
    return 0;
}
