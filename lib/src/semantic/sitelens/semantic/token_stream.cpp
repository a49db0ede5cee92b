// Lower-casing filter over ICU: ASCII by ASCII mapping, every other code point by its full
// lower-case mapping taken alone.
#include "sitelens/semantic/token_stream.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "sitelens/utils/ascii.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::semantic {

namespace {

// The full lower-case mapping of one code point, seen without neighbours (so no final-sigma rule).
void append_lower(std::string& out, UChar32 cp) {
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, cp);
    // Full mappings are at most three code points (UCASE_MAX_STRING_LENGTH is 31 UTF-16 units).
    UChar lowered[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered, 32, source, source_length, "", &status);
    if (U_FAILURE(status)) {
        utf8::append(out, static_cast<char32_t>(cp));
        return;
    }
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(lowered, i, length, c);
        utf8::append(out, static_cast<char32_t>(c));
    }
}

}  // namespace

std::string lower_case_per_char(std::string_view text) {
    std::string out;
    lower_case_per_char(text, out);
    return out;
}

void lower_case_per_char(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char c : text) out += ascii::to_lower(c);
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        if (cp < 0) cp = 0xFFFD;
        if (cp < 0x80) {
            out += ascii::to_lower(static_cast<char>(cp));
        } else {
            append_lower(out, cp);
        }
    }
}

bool LowerCaserStream::advance() {
    if (!inner_.advance()) return false;
    Token& current = inner_.token_mut();
    lower_case_per_char(current.text, lowered_);
    current.text.swap(lowered_);
    return true;
}

}  // namespace sitelens::semantic
