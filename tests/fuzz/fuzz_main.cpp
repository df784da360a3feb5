// Where libFuzzer is missing, a fuzz target still runs: every seed in the
// folders named on the command line, then each of them mutated a fixed number
// of times from a fixed seed (bytes flipped, cut, doubled), so a run repeats.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::vector<std::string> seeds{std::string()};
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    std::mt19937_64 random(1);
    for (const std::string& seed : seeds) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
        for (int round = 0; round < 2000; ++round) {
            std::string s = seed;
            for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
                size_t at = s.empty() ? 0 : random() % s.size();
                switch (random() % 4) {
                    case 0: if (!s.empty()) s[at] = static_cast<char>(random()); break;
                    case 1: s.insert(at, 1, static_cast<char>(random())); break;
                    case 2: s.erase(at, random() % 16); break;
                    default: s.insert(at, s.substr(at, random() % 64)); break;
                }
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        }
    }
    return 0;
}
