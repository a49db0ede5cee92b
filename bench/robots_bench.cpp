// CPU time of testing paths against big robots.txt files within the parser's limits: tens of
// thousands of distinct wildcard rules against long paths that none of them matches, one rule
// repeated until the file is full against a path that nearly matches it everywhere, and pieces
// nested in each other. Each row is one run of all its paths; read the CPU column. Parsing is
// timed alone in BM_Parse_*; the BM_Parse_InvalidBytes_* rows also show the memory the parsed
// rules keep (held_MB, with pattern_MB of it the rules' own text).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "sitelens/crawler/robots.h"
#include "sitelens/utils/utf8.h"

namespace {

namespace robots = sitelens::crawler::robots;

constexpr std::size_t FILE_BYTES = 511'000;

// "Allow:/*Q<i>z" for i = 0, 1, ... until the file holds FILE_BYTES (about 34,000 rules).
std::string distinct_rules() {
    std::string text = "User-agent: *\n";
    for (int i = 0; text.size() < FILE_BYTES; ++i) text += "Allow:/*Q" + std::to_string(i) + "z\n";
    return text;
}

// `line` repeated until the file holds 512,000 bytes (39,383 rules for "Disallow:*ab").
std::string repeated_rule(const std::string& line) {
    std::string text = "User-agent: *\n";
    while (text.size() + line.size() <= 512'000) text += line;
    return text;
}

const robots::RobotsRules& distinct() {
    static const robots::RobotsRules rules = robots::RobotsRules::parse(distinct_rules(), "quillmark");
    return rules;
}

// 13 paths of "/" and about `length` Qs each.
void BM_DistinctRules_LongPaths(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < 13; ++k) paths.push_back("/" + std::string(length - k, 'Q'));
    const robots::RobotsRules& rules = distinct();
    state.counters["rules"] = static_cast<double>(rules.rules.size());
    for (auto _ : state) {
        for (const auto& path : paths) benchmark::DoNotOptimize(rules.is_allowed(path));
    }
}
BENCHMARK(BM_DistinctRules_LongPaths)->Arg(2'048)->Arg(8'192)->Arg(32'768)->Unit(benchmark::kMillisecond)->Iterations(1);

// One path of "/" and `length` Qs.
void BM_DistinctRules_OnePath(benchmark::State& state) {
    const std::string path = "/" + std::string(static_cast<std::size_t>(state.range(0)), 'Q');
    const robots::RobotsRules& rules = distinct();
    for (auto _ : state) benchmark::DoNotOptimize(rules.is_allowed(path));
}
BENCHMARK(BM_DistinctRules_OnePath)->Arg(500'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One path of "/" and 8,150 "a" against a rule repeated to fill the file.
void repeated_rule_case(benchmark::State& state, const std::string& line) {
    const robots::RobotsRules rules = robots::RobotsRules::parse(repeated_rule(line), "quillmark");
    const std::string path = "/" + std::string(8'150, 'a');
    state.counters["rules"] = static_cast<double>(rules.rules.size());
    for (auto _ : state) benchmark::DoNotOptimize(rules.is_allowed(path));
}
void BM_RepeatedRule_StarAB(benchmark::State& state) { repeated_rule_case(state, "Disallow:*ab\n"); }
void BM_RepeatedRule_StarA8B(benchmark::State& state) { repeated_rule_case(state, "Disallow:*aaaaaaaab\n"); }
BENCHMARK(BM_RepeatedRule_StarAB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RepeatedRule_StarA8B)->Unit(benchmark::kMillisecond)->Iterations(1);

// "Disallow:*a*b", "Disallow:*aa*b", ... until the file is full (about 1,000 rules), against
// "/" and 8,150 "a": every one of those pieces ends at nearly every byte of the path, while each
// rule waits for a "b" that never comes.
void BM_NestedPieces(benchmark::State& state) {
    std::string text = "User-agent: *\n";
    for (std::size_t k = 1; text.size() + k + 13 <= 512'000; ++k) text += "Disallow:*" + std::string(k, 'a') + "*b\n";
    const robots::RobotsRules rules = robots::RobotsRules::parse(text, "quillmark");
    const std::string path = "/" + std::string(8'150, 'a');
    state.counters["rules"] = static_cast<double>(rules.rules.size());
    for (auto _ : state) benchmark::DoNotOptimize(rules.is_allowed(path));
}
BENCHMARK(BM_NestedPieces)->Unit(benchmark::kMillisecond)->Iterations(1);

// One rule "/*a*a*...*a*c" as long as a pattern may be, whose one waiting place moves on at every
// byte of "/" and 8,191 "a", beside "Disallow:/zz*aa", "/zz*aaa", ... until the file is full:
// those pieces end at every byte too, though no rule ever waits for them.
void BM_MovingRuleBesideNestedPieces(benchmark::State& state) {
    std::string text = "User-agent: *\nDisallow: /*";
    while (text.size() < 16'000) text += "a*";
    text += "c\n";
    for (std::size_t k = 2; text.size() + k + 15 <= 512'000; ++k) text += "Disallow: /zz*" + std::string(k, 'a') + "\n";
    const robots::RobotsRules rules = robots::RobotsRules::parse(text, "quillmark");
    const std::string path = "/" + std::string(8'191, 'a');
    state.counters["rules"] = static_cast<double>(rules.rules.size());
    for (auto _ : state) benchmark::DoNotOptimize(rules.is_allowed(path));
}
BENCHMARK(BM_MovingRuleBesideNestedPieces)->Unit(benchmark::kMillisecond)->Iterations(1);

// Rules of 12 random characters, each a letter or U+FFFD (what the robots cache makes of an
// invalid byte; normalised it takes 9 bytes), until the body would pass 512,000 bytes: the most
// pattern bytes, nearly all distinct, that a fetched file gives. Peak memory shows what holding
// them compiled costs (run this row alone under /usr/bin/time -v).
void BM_DistinctNonAsciiRules(benchmark::State& state) {
    std::mt19937 random(1);
    std::string text = "User-agent: *\n";
    std::size_t body_bytes = text.size();
    while (true) {
        std::string line = "Allow: /*";
        for (int k = 0; k < 12; ++k) {
            if (random() % 2 != 0) {
                line += "\xEF\xBF\xBD";
            } else {
                line += static_cast<char>('a' + random() % 26);
            }
        }
        line += '\n';
        if (body_bytes + 22 > 512'000) break;
        body_bytes += 22;
        text += line;
    }
    const robots::RobotsRules rules = robots::RobotsRules::parse(text, "quillmark");
    const std::string path = "/" + std::string(8'150, 'a');
    state.counters["rules"] = static_cast<double>(rules.rules.size());
    for (auto _ : state) benchmark::DoNotOptimize(rules.is_allowed(path));
}
BENCHMARK(BM_DistinctNonAsciiRules)->Unit(benchmark::kMillisecond)->Iterations(1);

// One URL of "/" and one letter against 43,000 rules "Allow:*<i>": what a URL test costs beside
// the rules it meets.
void BM_ShortPath_ManyRules(benchmark::State& state) {
    std::string text = "User-agent: *\n";
    for (int i = 0; i < 43'000; ++i) text += "Allow:*" + std::to_string(i) + "\n";
    const robots::RobotsRules rules = robots::RobotsRules::parse(text, "quillmark");
    state.counters["rules"] = static_cast<double>(rules.rules.size());
    for (auto _ : state) benchmark::DoNotOptimize(rules.is_allowed("/x"));
}
BENCHMARK(BM_ShortPath_ManyRules)->Unit(benchmark::kMicrosecond);

// A 512,000-byte body whose rules are `prefix`, 40 symbols and `suffix`, the symbols nine in ten an invalid byte and the
// rest letters, decoded as the robots cache decodes it: every invalid byte becomes U+FFFD, nine
// bytes once normalised, so the rules hold about nine times the body in pattern bytes, nearly all
// distinct.
std::string invalid_byte_text(const std::string& prefix, const std::string& suffix) {
    std::mt19937 random(1);
    std::string body = "User-agent: *\n";
    while (true) {
        std::string line = prefix;
        for (int k = 0; k < 40; ++k) line += random() % 10 != 0 ? '\xFF' : static_cast<char>('a' + random() % 26);
        line += suffix + "\n";
        if (body.size() + line.size() > 512'000) break;
        body += line;
    }
    return sitelens::utf8::decode_lossy(body);
}

// Bytes the process has allocated, from the heap and (for big blocks) mapped on their own.
std::size_t allocated_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void parse_invalid_bytes(benchmark::State& state, const std::string& prefix, const std::string& suffix = "") {
    const std::string text = invalid_byte_text(prefix, suffix);
    for (auto _ : state) {
        const std::size_t before = allocated_bytes();
        const robots::RobotsRules rules = robots::RobotsRules::parse(text, "quillmark");
        state.PauseTiming();
        std::size_t pattern_bytes = 0;
        for (const auto& rule : rules.rules) pattern_bytes += rule.pattern.size();
        state.counters["rules"] = static_cast<double>(rules.rules.size());
        state.counters["pattern_MB"] = static_cast<double>(pattern_bytes) / 1e6;
        state.counters["held_MB"] = static_cast<double>(allocated_bytes() - before) / 1e6;
        state.ResumeTiming();
    }
}
void BM_Parse_InvalidBytes_Prefixes(benchmark::State& state) { parse_invalid_bytes(state, "Disallow: /"); }
void BM_Parse_InvalidBytes_Pieces(benchmark::State& state) { parse_invalid_bytes(state, "Allow: /*"); }
void BM_Parse_InvalidBytes_Anchored(benchmark::State& state) { parse_invalid_bytes(state, "Disallow: /*", "$"); }
BENCHMARK(BM_Parse_InvalidBytes_Prefixes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_InvalidBytes_Pieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_InvalidBytes_Anchored)->Unit(benchmark::kMillisecond);

void BM_Parse_DistinctRules(benchmark::State& state) {
    const std::string text = distinct_rules();
    for (auto _ : state) benchmark::DoNotOptimize(robots::RobotsRules::parse(text, "quillmark"));
}
BENCHMARK(BM_Parse_DistinctRules)->Unit(benchmark::kMillisecond);

void BM_Parse_RepeatedRule(benchmark::State& state) {
    const std::string text = repeated_rule("Disallow:*ab\n");
    for (auto _ : state) benchmark::DoNotOptimize(robots::RobotsRules::parse(text, "quillmark"));
}
BENCHMARK(BM_Parse_RepeatedRule)->Unit(benchmark::kMillisecond);

}  // namespace
