// The bound on one page's findings: a page keeps at most FindingCap::PER_KEY findings with the
// same key, the first ones met, and counts by key what it left out, so that a page that repeats
// one element hundreds of thousands of times costs what a thousand of them cost.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sitelens::page::output {

class FindingCap {
public:
    static constexpr std::size_t PER_KEY = 1000;

    // Whether one more finding with `key` may be kept: counts it as kept, or past the bound as
    // left out.
    bool admit(std::string_view key);
    // Whether the findings with `key` have reached the bound.
    bool full(std::string_view key) const;
    void keep(std::string_view key);
    void leave_out(std::string_view key, std::size_t count = 1);
    // Adds what `other` left out to what this one left out.
    void add_left_out(const FindingCap& other);

    // The keys whose findings were left out, in the order they reached the bound, with how many.
    const std::vector<std::pair<std::string, std::size_t>>& left_out() const { return left_out_; }
    // "key: count, key: count", or empty when nothing was left out.
    std::string left_out_text() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> kept_;
    std::vector<std::pair<std::string, std::size_t>> left_out_;
};

}  // namespace sitelens::page::output
