// A small stand-in for libFuzzer's driver so every fuzz target also runs in the ordinary test
// suite: a few thousand deterministic pseudo-random inputs (raw bytes and splices of markup-like
// fragments) go through the target. Crashes and sanitizer reports fail the test; nothing is timed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3000;
    static const std::vector<std::string> FRAGMENTS = {
        "<", ">", "</", "<a href=\"", "\"", "'", "=", "<div>", "</div>", "<script>", "</script>", "<!--", "-->",
        "http://", "https://", "//", "/", "?", "#", "%", "%2e", "@", ":", "[", "]", "::1", "127.0.0.1", "xn--",
        "\\", "*", "$", "User-agent: ", "Disallow: ", "Allow: ", "Crawl-delay: ", "\n", "\r\n", "\t", " ",
        "{", "}", "\"@context\"", "&amp;", "&#", "\xEF\xBB\xBF", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\x00",
        "a", "b.c", "..", "meta[name=x]", ".cls", "#id", ">", "+", "~", ",", ":not(", ")", "0x7f.1", "1e400"};
    std::mt19937_64 rng(0x5eed);
    std::string input;
    for (int i = 0; i < runs; ++i) {
        input.clear();
        const int pieces = static_cast<int>(rng() % 40);
        for (int p = 0; p < pieces; ++p) {
            if (rng() % 4 == 0) {
                const int n = static_cast<int>(rng() % 16);
                for (int k = 0; k < n; ++k) input += static_cast<char>(rng() & 0xFF);
            } else {
                input += FRAGMENTS[rng() % FRAGMENTS.size()];
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    int seeds = 0;
    std::error_code missing;
    if (argc > 2) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[2], missing)) {
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string seed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
            ++seeds;
        }
    }
    std::printf("%d inputs and %d seed files ran\n", runs, seeds);
    return 0;
}
