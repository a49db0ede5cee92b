// A small stand-in for libFuzzer's driver so every fuzz target also runs in the ordinary test
// suite: every file of the corpus folders named on the command line (seeds and the reproducers of
// past findings), then a few thousand deterministic pseudo-random inputs (raw bytes and splices of
// markup-like fragments). Crashes and sanitizer reports fail the test; nothing is timed.
#include <algorithm>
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

namespace {

// Runs `path` itself, or every regular file under it in name order; the count run.
int run_corpus(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    } else {
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    return static_cast<int>(files.size());
}

}  // namespace

// Arguments: corpus folders or files (a missing one is an error) and, optionally, a number of
// random runs.
int main(int argc, char** argv) {
    int runs = 3000;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            runs = std::atoi(argument.c_str());
            continue;
        }
        if (!std::filesystem::exists(argument)) {
            std::fprintf(stderr, "no corpus folder or file %s\n", argument.c_str());
            return 1;
        }
        std::printf("%d corpus inputs ran from %s\n", run_corpus(argument), argument.c_str());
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
