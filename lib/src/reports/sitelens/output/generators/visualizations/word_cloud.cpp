// The most frequent words of the page titles.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"
#include "sitelens/output/generators/visualizations/visualizations.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::output::generators::visualizations {
namespace {

using nlohmann::ordered_json;

// Measured in UTF-8 bytes, not characters: "the" is too short at 3, while "été" passes at 5
// because each "é" takes two.
constexpr std::size_t MIN_WORD_BYTES = 4;
constexpr std::size_t MAX_WORDS = 100;

// Negative values are what U8_NEXT yields for ill-formed bytes, so those are rejected before any
// property look-up.
bool is_word_character(UChar32 c) {
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Words in the order first counted; ties keep that order.
class WordCounts {
public:
    void add(std::string word) {
        // The size before the append is the position the new word will take in counts_. The key is
        // copied here, which leaves word free to be moved on the next line.
        auto [found, inserted] = index_.try_emplace(word, counts_.size());
        if (inserted) counts_.emplace_back(std::move(word), 0);
        ++counts_[found->second].second;
    }
    // To be called last: index_ keeps its positions although the counts have been moved out.
    std::vector<std::pair<std::string, std::uint64_t>> take() { return std::move(counts_); }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, std::uint64_t>> counts_;
};

// Pieces between runs of white space, each keeping only its letters and numbers.
void count_title(std::string_view title, WordCounts& counts) {
    std::string piece;
    const auto finish = [&] {
        if (piece.empty()) return;
        // Lower-casing comes before the length test, as it can change the number of bytes, and it
        // makes "News" and "news" one entry.
        std::string word = unicode::to_lower(piece);
        piece.clear();
        if (word.size() >= MIN_WORD_BYTES) counts.add(std::move(word));
    };
    std::size_t offset = 0;
    while (offset < title.size()) {
        const std::size_t start = offset;
        UChar32 c;
        // Moves offset past one whole code point, so the bytes from start to offset are that
        // character's original text.
        U8_NEXT(title.data(), offset, title.size(), c);
        // Only white space ends a piece. Other characters are dropped without splitting it, so
        // "Don't-stop now" gives "dontstop", and "now" is too short to count.
        if (c >= 0 && u_isUWhiteSpace(c)) finish();
        else if (is_word_character(c)) piece.append(title.substr(start, offset - start));
    }
    // The last word usually has no white space after it and would be lost without this call.
    finish();
}

}  // namespace

Result<std::string> generate_word_cloud(const PageList& pages) {
    WordCounts counts;
    auto walked = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        if (const auto title = entry.page.get_title()) count_title(*title, counts);
        return {};
    });
    if (!walked) return tl::unexpected(walked.error());
    auto words = counts.take();
    // The stable sort keeps equally frequent words in first-counted order, which also decides who
    // stays when the list is cut below.
    std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (words.size() > MAX_WORDS) words.resize(MAX_WORDS);
    ordered_json items = ordered_json::array();
    for (auto& [text, value] : words) {
        ordered_json item;
        item["text"] = std::move(text);
        item["value"] = value;
        items.push_back(std::move(item));
    }
    return sitelens::json::dump(items, sitelens::json::Style::Pretty);
}

}  // namespace sitelens::output::generators::visualizations
