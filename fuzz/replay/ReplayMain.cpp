// Runs a fuzz target without libFuzzer: every file of the corpus folder given as the first
// argument, then a fixed number of deterministic mutations of those files (GW_FUZZ_RUNS,
// default 20000). Used by the g++ and sanitizer builds so that CI exercises every target.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> readCorpus(const std::filesystem::path& folder) {
    std::vector<std::string> inputs;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return inputs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string mutate(const std::string& seed, std::mt19937_64& rng) {
    std::string out = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        const auto pos = out.empty() ? 0 : rng() % (out.size() + 1);
        switch (rng() % 5) {
        case 0: if (!out.empty() && pos < out.size()) out[pos] = static_cast<char>(rng()); break;
        case 1: out.insert(out.begin() + static_cast<long>(pos), static_cast<char>(rng())); break;
        case 2: if (pos < out.size()) out.erase(pos, 1 + rng() % 4); break;
        case 3: { static const char* tokens[] = {"%", "%00", "@", ":", "/", ".", "xn--", "[", "]", "?", "#", "\\", "\xd0\xb0", "\xe2\x80\xae"};
                  out.insert(pos, tokens[rng() % std::size(tokens)]); break; }
        default: if (!seed.empty()) out.insert(pos, seed.substr(rng() % seed.size(), 1 + rng() % 16)); break;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> corpus = argc > 1 ? readCorpus(argv[1]) : std::vector<std::string>{};
    for (const auto& input : corpus) run(input);
    long runs = 20000;
    if (const char* env = std::getenv("GW_FUZZ_RUNS")) runs = std::strtol(env, nullptr, 10);
    std::mt19937_64 rng(0x676c696e74ULL);
    const std::vector<std::string> seeds = corpus.empty() ? std::vector<std::string>{std::string()} : corpus;
    for (long i = 0; i < runs; ++i) run(mutate(seeds[static_cast<size_t>(rng() % seeds.size())], rng));
    std::cout << "replayed " << corpus.size() << " corpus inputs and " << runs << " mutations\n";
    return 0;
}
