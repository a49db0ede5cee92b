// Safe, unique report file names from page URLs.
#include "sitelens/output/file_names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "sitelens/utils/utf8.h"

namespace sitelens::output {
namespace {

// Decides for one code point whether it stays in the file name.
bool keeps(UChar32 c) {
    if (c == '-') return true;
    // U8_NEXT gives a negative value for an ill-formed sequence; it is turned away before the
    // property lookups, which expect a code point.
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// The first `count` characters of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t offset = 0;
    while (count > 0 && offset < text.size()) {
        UChar32 c;
        U8_NEXT(text.data(), offset, text.size(), c);
        --count;
    }
    return text.substr(0, offset);
}

}  // namespace

std::string safe_filename_from_url(std::string_view url) {
    std::string name;
    name.reserve(url.size());
    std::size_t offset = 0;
    while (offset < url.size()) {
        const std::size_t start = offset;
        UChar32 c;
        U8_NEXT(url.data(), offset, url.size(), c);
        if (keeps(c)) name.append(url.substr(start, offset - start));
        else name += '_';
    }
    return name;
}

std::string UniqueFileNames::name_for(std::string_view url) {
    const std::string safe = safe_filename_from_url(url);
    const std::string_view stem = first_chars(safe, SAFE_NAME_CHARS);
    // The first try has the bare extension, the next "_2", "_3" and so on.
    for (unsigned number = 1;; ++number) {
        const std::string suffix = number == 1 ? extension_ : fmt::format("_{}{}", number, extension_);
        // The suffix is paid for first: ".html" leaves 245 bytes for the stem and "_2.html" leaves
        // 243, so shortening never cuts off the number or extension.
        const std::size_t room = MAX_FILE_NAME_BYTES > suffix.size() ? MAX_FILE_NAME_BYTES - suffix.size() : 0;
        std::string name(utf8::truncate(stem, room));
        name += suffix;
        // The insertion both tests and reserves the name.
        if (taken_.insert(name).second) return name;
    }
}

}  // namespace sitelens::output
