// Counting a page's findings by key against the bound.
#include "sitelens/findings/finding_cap.h"

#include <algorithm>

#include <fmt/format.h>

namespace sitelens::page::output {

bool FindingCap::admit(std::string_view key) {
    if (full(key)) {
        leave_out(key);
        return false;
    }
    keep(key);
    return true;
}

bool FindingCap::full(std::string_view key) const {
    const auto found = kept_.find(key);
    return found != kept_.end() && found->second >= PER_KEY;
}

void FindingCap::keep(std::string_view key) {
    auto found = kept_.find(key);
    if (found == kept_.end()) found = kept_.emplace(std::string(key), 0).first;
    ++found->second;
}

void FindingCap::leave_out(std::string_view key, std::size_t count) {
    if (count == 0) return;
    // Few keys ever reach the bound: a list is the cheaper table.
    const auto found =
        std::find_if(left_out_.begin(), left_out_.end(), [key](const auto& entry) { return entry.first == key; });
    if (found != left_out_.end()) {
        found->second += count;
    } else {
        left_out_.emplace_back(std::string(key), count);
    }
}

void FindingCap::add_left_out(const FindingCap& other) {
    for (const auto& [key, count] : other.left_out_) leave_out(key, count);
}

std::string FindingCap::left_out_text() const {
    std::string text;
    for (const auto& [key, count] : left_out_) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{}: {}", key, count);
    }
    return text;
}

}  // namespace sitelens::page::output
