// A plain driver for the libFuzzer-style targets: each argument is an input file; with none, a
// fixed-seed batch of generated inputs runs, so CTest exercises the target on every build.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int index = 1; index < argc; ++index) {
            std::ifstream file(argv[index], std::ios::binary);
            std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
        return 0;
    }
    std::mt19937 generator(20261220);
    std::uniform_int_distribution<int> length(0, 64);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> digit('0', '9');
    for (int run = 0; run < 20000; ++run) {
        std::vector<uint8_t> input(static_cast<std::size_t>(length(generator)));
        // Half the inputs are mostly digits, to reach the numeric paths.
        const bool digits = run % 2 == 0;
        for (auto& value : input) {
            value = static_cast<uint8_t>(digits && byte(generator) < 230 ? digit(generator)
                                                                         : byte(generator));
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
