// The URL-to-file-name map of the report folders, with the per-export uniqueness rule.
#include "sitelens/output/safe_filename.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sitelens/utils/utf8.h"

namespace sitelens::output {
namespace {

bool keeps(UChar32 c) {
    if (c == '-') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string safe_filename_from_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(url.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Advances `i` past the whole sequence and sets `c` negative when it is malformed, hence
        // the check before keeps.
        U8_NEXT(url.data(), i, length, c);
        if (c >= 0 && keeps(c))
            out.append(url.data() + start, static_cast<std::size_t>(i - start));
        else
            out += '_';
    }
    return out;
}

std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (binary 10xxxxxx) do not start a character. Cutting only at a
        // starting byte keeps characters whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

std::string UniqueFileNames::name_for(std::string_view url) {
    const std::string base(utf8::truncate(cut_to_chars(safe_filename_from_url(url), MAX_CHARS), MAX_NAME_BYTES));
    if (taken_.insert(base).second) return base;
    // Remembers the next number for this base, so repeated names do not search from 2 again.
    std::size_t& next = next_suffix_[base];
    if (next < 2) next = 2;
    while (true) {
        const std::string suffix = "_" + std::to_string(next++);
        // With "_2" the base is cut to 250 - 2 = 248 bytes.
        std::string name(utf8::truncate(base, MAX_NAME_BYTES - suffix.size()));
        name += suffix;
        // The suffixed name may itself be taken: if "a_2" was handed out as a base, the second "a"
        // becomes "a_3".
        if (taken_.insert(name).second) return name;
    }
}

}  // namespace sitelens::output
