// A small stand-in for libFuzzer's driver so every fuzz target also runs in the ordinary test
// suite: a few thousand deterministic pseudo-random inputs (raw bytes and splices of markup-like
// fragments) go through the target. Crashes and sanitizer reports fail the test; nothing is timed.
// An argument naming a folder (the target's seed corpus) feeds each file in it first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Runs every file of a seed-corpus directory through the target first.
void run_corpus(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu corpus files ran\n", files.size());
}

int main(int argc, char** argv) {
    int runs = 3000;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            run_corpus(argv[i]);
        } else {
            runs = std::atoi(argv[i]);
        }
    }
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
    std::printf("%d inputs ran\n", runs);
    return 0;
}
