// The sitemap XML pull reader. Every scan moves forward through the input and stops at the first
// delimiter that can end it, so a document costs time linear in its length whatever its shape.
#include "sitelens/crawler/xml_reader.h"

#include <charconv>
#include <cstdint>

#include "sitelens/utils/utf8.h"

namespace sitelens::crawler::sitemap {
namespace {

// Both tag scanners use this set to find where a name ends. text() spells out the same four
// characters inside its own delimiter list, so a change here has to be made there too.
constexpr std::string_view WHITE_SPACE = " \t\r\n";

bool is_white_space(char c) { return WHITE_SPACE.find(c) != std::string_view::npos; }

// Only `text` is folded to upper case, so `prefix` has to be given in upper case; a lower-case
// letter in it would never match.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// Every successful call before the end consumes at least one byte, so a loop that reads until Eof
// or an error terminates. The helpers move pos_ only once they have found a complete event, which
// is why calling again after an error gives the same error.
Result<XmlEvent> XmlReader::next() {
    if (pos_ >= input_.size()) return XmlEvent{XmlEvent::Kind::Eof, {}};
    if (input_[pos_] == '<') return markup();
    return text();
}

Result<XmlEvent> XmlReader::markup() {
    // A "<" as the last byte has nothing after it; this check keeps the lookup of the next
    // character within the input.
    if (pos_ + 1 >= input_.size()) return tl::unexpected(ill_formed(pos_, "unclosed tag"));
    switch (input_[pos_ + 1]) {
        case '/': return end_tag();
        case '!': return bang();
        case '?': return delimited(XmlEvent::Kind::ProcessingInstruction, pos_ + 2, "?>", "processing instruction");
        default: return start_tag();
    }
}

Result<XmlEvent> XmlReader::end_tag() {
    const std::size_t close = input_.find('>', pos_ + 2);
    if (close == std::string_view::npos) return tl::unexpected(ill_formed(pos_, "unclosed end tag"));
    // White space is trimmed at the back only: "</loc >" closes "loc", while "</ loc>" yields "
    // loc" and does not match.
    std::string_view name = input_.substr(pos_ + 2, close - pos_ - 2);
    while (!name.empty() && is_white_space(name.back())) name.remove_suffix(1);
    if (open_.empty()) {
        return tl::unexpected(ill_formed(pos_, "end tag </" + std::string(name) + "> closes no open element"));
    }
    if (open_.back() != name) {
        return tl::unexpected(
            ill_formed(pos_, "expected </" + std::string(open_.back()) + ">, found </" + std::string(name) + ">"));
    }
    open_.pop_back();
    pos_ = close + 1;
    return XmlEvent{XmlEvent::Kind::End, name};
}

Result<XmlEvent> XmlReader::start_tag() {
    // A ">" inside a quoted attribute value does not end the tag.
    char quote = 0;
    std::size_t i = pos_ + 1;
    for (; i < input_.size(); ++i) {
        const char c = input_[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (i >= input_.size()) return tl::unexpected(ill_formed(pos_, "unclosed start tag"));
    // The closing slash has to go before the name is cut out, or "<loc/>" would be named "loc/".
    // For "<loc a='1' />" the content becomes "loc a='1' " and the name ends at the first space.
    std::string_view content = input_.substr(pos_ + 1, i - pos_ - 1);
    const bool empty = !content.empty() && content.back() == '/';
    if (empty) content.remove_suffix(1);
    const std::string_view name = content.substr(0, content.find_first_of(WHITE_SPACE));
    pos_ = i + 1;
    if (empty) return XmlEvent{XmlEvent::Kind::Empty, name};
    // Only a Start is pushed, since an Empty element gets no end tag. The stack holds views, so
    // the input text must outlive the reader.
    open_.push_back(name);
    return XmlEvent{XmlEvent::Kind::Start, name};
}

// The offsets skip the whole opening: 4 bytes for "<!--", 9 for "<![CDATA[" and 9 for "<!DOCTYPE".
// Searching from there keeps the dashes of the opening from serving as the end as well, so "<!-->"
// is still an unclosed comment. Only DOCTYPE is matched in any case.
Result<XmlEvent> XmlReader::bang() {
    const std::string_view rest = input_.substr(pos_ + 2);
    if (rest.starts_with("--")) return delimited(XmlEvent::Kind::Comment, pos_ + 4, "-->", "comment");
    if (rest.starts_with("[CDATA[")) return delimited(XmlEvent::Kind::CData, pos_ + 9, "]]>", "CDATA section");
    if (starts_with_ignoring_ascii_case(rest, "DOCTYPE")) return doctype(pos_ + 9);
    return tl::unexpected(ill_formed(pos_, "unknown or unclosed markup after <!"));
}

// Skipped, internal subset and all: quoted literals, comments and processing instructions may
// hold any of the delimiters.
Result<XmlEvent> XmlReader::doctype(std::size_t content_start) {
    // Counts open square brackets, because a ">" inside the internal subset ends a declaration
    // there and not the DOCTYPE. In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is jumped
    // over, the next ">" is passed at depth 1, "]" brings the depth back to 0 and the last ">"
    // ends it.
    std::size_t depth = 0;
    std::size_t i = content_start;
    while (i < input_.size()) {
        const char c = input_[i];
        std::size_t skip_to = std::string_view::npos;
        if (c == '"' || c == '\'') {
            // The search starts after the opening quote, which would otherwise be found as its own
            // end.
            skip_to = input_.find(c, i + 1);
            if (skip_to != std::string_view::npos) skip_to += 1;
        } else if (input_.compare(i, 4, "<!--") == 0) {
            skip_to = input_.find("-->", i + 4);
            if (skip_to != std::string_view::npos) skip_to += 3;
        } else if (input_.compare(i, 2, "<?") == 0) {
            skip_to = input_.find("?>", i + 2);
            if (skip_to != std::string_view::npos) skip_to += 2;
        } else {
            if (c == '[') {
                ++depth;
            } else if (c == ']') {
                // A stray "]" is ignored; decrementing an unsigned zero would wrap round and no
                // later ">" could end the DOCTYPE.
                if (depth > 0) --depth;
            } else if (c == '>' && depth == 0) {
                pos_ = i + 1;
                return XmlEvent{XmlEvent::Kind::DocType, input_.substr(content_start, i - content_start)};
            }
            ++i;
            continue;
        }
        // A literal, comment or instruction that never closes runs to the end of the input, so the
        // DOCTYPE cannot close either.
        if (skip_to == std::string_view::npos) break;
        i = skip_to;
    }
    return tl::unexpected(ill_formed(pos_, "unclosed DOCTYPE"));
}

Result<XmlEvent> XmlReader::delimited(XmlEvent::Kind kind, std::size_t content_start, std::string_view close,
                                      std::string_view what) {
    const std::size_t found = content_start <= input_.size() ? input_.find(close, content_start) : std::string_view::npos;
    if (found == std::string_view::npos) return tl::unexpected(ill_formed(pos_, "unclosed " + std::string(what)));
    pos_ = found + close.size();
    return XmlEvent{kind, input_.substr(content_start, found - content_start)};
}

// Character data up to the next markup or reference. An "&" that does not start a well-formed
// reference (a name without white space, "<" or "&", then ";") is plain text.
XmlEvent XmlReader::text() {
    const std::size_t start = pos_;
    std::size_t i = pos_;
    while (true) {
        i = input_.find_first_of("<&", i);
        if (i == std::string_view::npos) {
            i = input_.size();
            break;
        }
        if (input_[i] == '<') break;
        // Stopping at white space, "<" or another "&" keeps the scan from running ahead to a
        // distant semicolon for every bare ampersand.
        const std::size_t semicolon = input_.find_first_of(" \t\r\n<&;", i + 1);
        if (semicolon != std::string_view::npos && input_[semicolon] == ';' && semicolon > i + 1) {
            // Text before the reference goes out first and pos_ stays on the "&", so the next call
            // returns the reference. "a&amp;b" gives Text "a", Reference "amp", Text "b".
            if (i > start) break;
            pos_ = semicolon + 1;
            return XmlEvent{XmlEvent::Kind::Reference, input_.substr(i + 1, semicolon - i - 1)};
        }
        // A bare "&" is stepped over and stays in the run, so "a & b" comes out as one Text event.
        ++i;
    }
    pos_ = i;
    return XmlEvent{XmlEvent::Kind::Text, input_.substr(start, i - start)};
}

Error XmlReader::ill_formed(std::size_t at, const std::string& what) const {
    return Error("ill-formed XML at byte " + std::to_string(at) + ": " + what);
}

std::optional<std::string> resolve_reference(std::string_view name) {
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    if (!name.starts_with('#')) return std::nullopt;
    std::string_view digits = name.substr(1);
    int base = 10;
    // Only a lower-case "x" selects hexadecimal; "#X26" is then read as decimal, fails at the "X"
    // and resolves to nothing.
    if (digits.starts_with('x')) {
        digits.remove_prefix(1);
        base = 16;
    }
    if (digits.empty()) return std::nullopt;
    std::uint32_t code_point = 0;
    // The whole of `digits` has to be used up, so "#38a" is refused, and a number too large for 32
    // bits comes back as an error. "#x26" is read in base 16 as 38, which is "&".
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code_point, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are refused before the
    // encoding step.
    if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return std::nullopt;
    std::string out;
    utf8::append(out, static_cast<char32_t>(code_point));
    return out;
}

}  // namespace sitelens::crawler::sitemap
