// Runs a fuzz target without libFuzzer, for the test suite: every seed in the folders given, then
// a fixed number of mutations of them (bytes flipped, inserted, dropped, seeds spliced), from a
// fixed start so that a failure comes back on the next run. The fuzz preset links the targets
// with libFuzzer instead, for long runs (scripts/fuzz).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);

namespace {

struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t below(size_t bound) { return bound ? static_cast<size_t>(next() % bound) : 0; }
};

void run(std::string const& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<uint8_t const*>(input.data()), input.size());
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 20000;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument.rfind("-runs=", 0) == 0) {
            rounds = std::atoi(argument.c_str() + 6);
            continue;
        }
        for (auto const& entry : std::filesystem::directory_iterator(argument)) {
            std::ifstream file(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    if (seeds.empty())
        seeds.emplace_back();
    for (auto const& seed : seeds)
        run(seed);

    // Bytes that matter to the parsers, more likely than others.
    static constexpr char special[] = "\"\\/.%{}[]:,u0dD8fF\x00\xff\xed\xa0\x80";
    Random random;
    for (int round = 0; round < rounds; ++round) {
        std::string input = seeds[random.below(seeds.size())];
        int edits = 1 + static_cast<int>(random.below(4));
        for (int edit = 0; edit < edits; ++edit) {
            char byte = random.below(2) ? special[random.below(sizeof special - 1)] : static_cast<char>(random.below(256));
            size_t at = random.below(input.size() + 1);
            switch (random.below(4)) {
            case 0:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), byte);
                break;
            case 1:
                if (at < input.size())
                    input[at] = byte;
                break;
            case 2:
                if (at < input.size())
                    input.erase(at, 1 + random.below(4));
                break;
            default: {
                auto const& other = seeds[random.below(seeds.size())];
                size_t from = random.below(other.size() + 1);
                input.insert(at, other.substr(from, random.below(16)));
            }
            }
        }
        run(input);
    }
    std::printf("%zu seeds and %d mutations passed\n", seeds.size(), rounds);
    return 0;
}
