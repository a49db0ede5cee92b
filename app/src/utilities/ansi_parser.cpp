// The ANSI colour parser. A hand-written scanner stands in for the regular expression
// ESC \[(\d+)m: \d is any Unicode decimal digit, so a sequence written with other digits is
// found and removed but has no effect (its digit text is none of the known codes).
#include "utilities/ansi_parser.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <string>

#include "utilities/text.h"

namespace quillmark::app::AnsiParser {
namespace {

// Cuts a text into coloured segments at its escape sequences in one pass from left to right. parse
// asks matchAt at each position whether a sequence starts there; on a match it emits the text
// before it in the current style, and only then lets applyCode change that style. The style
// carries on until another code changes it. The match's code is a view into the input, so the
// input must outlive it.
struct Match {
    size_t start;
    size_t end;
    std::string_view code;
};

// The recognised sequence starting exactly at `pos`, if any.
std::optional<Match> matchAt(std::string_view text, size_t pos) {
    if (pos + 1 >= text.size() || text[pos] != '\x1b' || text[pos + 1] != '[') return std::nullopt;
    const size_t digitsStart = pos + 2;
    size_t cursor = digitsStart;
    // Reads whole UTF-8 characters. The cursor moves only once a digit is accepted, so it stops on
    // the first character that is not one.
    while (cursor < text.size()) {
        int32_t index = static_cast<int32_t>(cursor);
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
        // U8_NEXT gives a negative value for malformed UTF-8, which ends the digits.
        if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) break;
        cursor = static_cast<size_t>(index);
    }
    // At least one digit and a closing 'm' are required, so "ESC[m" and "ESC[1;31m" stay in the
    // text. For "ESC[31m" at 0 the digits run from 2 to 4 and the match ends at 5.
    if (cursor == digitsStart || cursor >= text.size() || text[cursor] != 'm') return std::nullopt;
    return Match{pos, cursor + 1, text.substr(digitsStart, cursor - digitsStart)};
}

// Codes without an entry change nothing. A colour code leaves bold alone, and "1" leaves the
// colour alone.
void applyCode(std::string_view code, ConsoleColor& color, bool& bold) {
    struct Entry {
        std::string_view code;
        ConsoleColor color;
    };
    static const Entry table[] = {
        {"31", ConsoleColor::rgb(0.8, 0.2, 0.2)}, {"32", ConsoleColor::rgb(0.2, 0.8, 0.4)},
        {"33", ConsoleColor::rgb(0.9, 0.8, 0.2)}, {"34", ConsoleColor::rgb(0.3, 0.5, 0.9)},
        {"35", ConsoleColor::rgb(0.8, 0.3, 0.8)}, {"36", ConsoleColor::rgb(0.3, 0.8, 0.8)},
        {"37", colors::white},                    {"90", ConsoleColor::rgb(0.5, 0.5, 0.5)},
        {"91", ConsoleColor::rgb(1.0, 0.3, 0.3)}, {"92", ConsoleColor::rgb(0.3, 1.0, 0.5)},
        {"93", ConsoleColor::rgb(1.0, 1.0, 0.3)}, {"94", ConsoleColor::rgb(0.4, 0.6, 1.0)},
        {"95", ConsoleColor::rgb(1.0, 0.4, 1.0)}, {"96", ConsoleColor::rgb(0.4, 1.0, 1.0)},
        {"97", colors::white},
    };
    if (code == "0") {
        color = colors::white;
        bold = false;
        return;
    }
    if (code == "1") {
        bold = true;
        return;
    }
    for (const Entry& entry : table) {
        if (entry.code == code) {
            color = entry.color;
            return;
        }
    }
}

}  // namespace

std::vector<OutputSegment> parse(std::string_view text) {
    std::vector<OutputSegment> segments;
    ConsoleColor color = colors::white;
    bool bold = false;
    size_t lastEnd = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto match = matchAt(text, pos);
        if (!match) {
            ++pos;
            continue;
        }
        // Skips the empty piece that adjacent sequences, or one at the very start, would give.
        if (match->start > lastEnd) {
            std::string piece(text.substr(lastEnd, match->start - lastEnd));
            segments.push_back(OutputSegment::make(std::move(piece), color, bold));
        }
        applyCode(match->code, color, bold);
        lastEnd = match->end;
        pos = match->end;
    }
    if (lastEnd < text.size())
        segments.push_back(OutputSegment::make(std::string(text.substr(lastEnd)), color, bold));
    // An empty text still gives one segment, so the result is never empty.
    if (segments.empty()) segments.push_back(OutputSegment::make(std::string(text), color, bold));
    return segments;
}

// Must run before parse, which recognises only the real escape byte.
std::string withEscapeCharacters(std::string_view text) {
    std::string converted = text::replaceAll(std::string(text), "\\x1b", "\x1b");
    converted = text::replaceAll(std::move(converted), "\\u001b", "\x1b");
    return text::replaceAll(std::move(converted), "\\033", "\x1b");
}

}  // namespace quillmark::app::AnsiParser
