// Feeds arbitrary bytes to the robots.txt parser for a few crawler identities and matches paths
// made from the same bytes, checking the compiled matcher against a slow dynamic-programming one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "crawl_config/crawl_config.h"
#include "sitelens/crawler/robots.h"

namespace robots = sitelens::crawler::robots;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// reach[j]: the pattern read so far can match the first j bytes of the path.
bool reference_matches(std::string_view pattern, bool anchored, std::string_view path) {
    std::vector<char> reach(path.size() + 1, 0);
    std::vector<char> next(path.size() + 1, 0);
    reach[0] = 1;
    for (const char p : pattern) {
        if (p == '*') {
            char any = 0;
            for (std::size_t j = 0; j <= path.size(); ++j) next[j] = any = static_cast<char>(any | reach[j]);
        } else {
            next[0] = 0;
            for (std::size_t j = 1; j <= path.size(); ++j) next[j] = reach[j - 1] && path[j - 1] == p;
        }
        reach.swap(next);
    }
    if (anchored) return reach[path.size()] != 0;
    for (const char r : reach) {
        if (r) return true;
    }
    return false;
}

bool reference_allowed(const robots::RobotsRules& rules, std::string_view path) {
    if (path == "/robots.txt") return true;
    const std::string normalized = robots::normalize(path.empty() ? std::string_view("/") : path);
    const robots::Rule* best = nullptr;
    std::size_t best_specificity = 0;
    for (const auto& rule : rules.rules) {
        if (!reference_matches(rule.pattern, rule.anchored, normalized)) continue;
        const std::size_t specificity = rule.pattern.size() + (rule.anchored ? 1 : 0);
        if (best == nullptr || specificity > best_specificity ||
            (specificity == best_specificity && rule.allow && !best->allow)) {
            best = &rule;
            best_specificity = specificity;
        }
    }
    return best == nullptr || best->allow;
}

// Paths likely to meet the rules: each rule's pattern with its stars filled by input bytes,
// plus slices of the input itself, the last line whole (the big seeds end in a long path).
std::vector<std::string> paths_for(const robots::RobotsRules& rules, std::string_view input) {
    const std::size_t last_line = input.find_last_of("\r\n");
    std::vector<std::string> paths = {"", "/", "/robots.txt", "/" + std::string(input.substr(0, 64)),
                                      std::string(input.substr(input.size() > 48 ? input.size() - 48 : 0)),
                                      std::string(input.substr(last_line == std::string_view::npos ? 0 : last_line + 1))};
    std::size_t filler = 0;
    for (std::size_t r = 0; r < rules.rules.size() && r < 8; ++r) {
        std::string path;
        for (const char c : rules.rules[r].pattern) {
            if (c != '*') {
                path.push_back(c);
            } else if (!input.empty()) {
                path.append(input.substr(filler % input.size(), filler % 4));
                ++filler;
            }
        }
        paths.push_back(path);
        paths.push_back(path + "?q");
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view first_line = input.substr(0, std::min<std::size_t>(input.find('\n'), 48));
    const std::string_view agents[] = {crawl_config::DEFAULT_USER_AGENT, "Mozilla/5.0 (compatible; ExampleBot/2.1)", "",
                                       first_line};

    for (const std::string_view agent : agents) {
        const robots::RobotsRules rules = robots::RobotsRules::parse(input, agent);
        check(rules.rules.size() <= robots::MAX_RULES);
        for (const auto& rule : rules.rules) check(rule.pattern.size() <= robots::MAX_PATTERN_BYTES);
        if (rules.crawl_delay) check(rules.crawl_delay->count() >= 0);
        check(rules.is_allowed("/robots.txt"));

        std::size_t pattern_bytes = 0;
        for (const auto& rule : rules.rules) pattern_bytes += rule.pattern.size() + 1;
        for (const std::string& path : paths_for(rules, input)) {
            const bool allowed = rules.is_allowed(path);
            // The reference is quadratic: only for inputs it finishes quickly.
            if (pattern_bytes * (3 * path.size() + 2) <= 200'000) check(allowed == reference_allowed(rules, path));
        }
    }

    // A leading byte-order mark changes nothing.
    if (!input.starts_with("\xEF\xBB\xBF") && size + 3 <= robots::MAX_TEXT_BYTES) {
        const std::string with_bom = "\xEF\xBB\xBF" + std::string(input);
        check(robots::RobotsRules::parse(with_bom, agents[0]) == robots::RobotsRules::parse(input, agents[0]));
    }
    return 0;
}
