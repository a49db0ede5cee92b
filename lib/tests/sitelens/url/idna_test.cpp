#include "sitelens/url/idna.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sitelens/url/url.h"

namespace sitelens::url {
namespace {

bool is_surrogate_escape(const std::string& text, std::size_t i, char low, char high) {
    if (text.compare(i, 2, "\\u") != 0 || i + 6 > text.size()) return false;
    const char lead = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
    const char second = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 3])));
    return lead == 'd' && second >= low && second <= high;
}

// A few vectors hold lone UTF-16 surrogates, which a browser turns into U+FFFD before the URL
// parser sees them; the JSON reader refuses them, so they are replaced the same way first.
std::string replace_lone_surrogates(std::string text) {
    for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            ++i;  // an escaped backslash, not the start of an escape
            continue;
        }
        if (is_surrogate_escape(text, i, '8', 'b')) {
            if (is_surrogate_escape(text, i + 6, 'c', 'f')) {
                i += 11;
                continue;
            }
            text.replace(i, 6, "\\ufffd");
        } else if (is_surrogate_escape(text, i, 'c', 'f')) {
            text.replace(i, 6, "\\ufffd");
        }
    }
    return text;
}

nlohmann::json load_vectors(const std::string& name) {
    std::ifstream file(std::string(QM_TEST_DATA_DIR) + "/url/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// ICU 72 (Debian bookworm) carries the UTS #46 table of Unicode 15.0; the vectors follow a newer
// one. These code points changed status since: Georgian capitals (disallowed, mapped since 15.1),
// U+1E9E (mapped to "ss", to U+00DF since 15.1), and since 16.0 U+04C0, U+2132, U+2183 and five
// CJK compatibility ideographs (now mapped) and Hangul fillers, Khmer inherent vowels, the
// Mongolian vowel separator, deprecated format controls and musical format controls (now
// ignored). Code points ICU does not know at all are newer characters. A vector's failure is
// excused only when its input holds one of these.
bool changed_after_icu_unicode(char32_t cp) {
    if ((cp >= 0x10A0 && cp <= 0x10C5) || cp == 0x10C7 || cp == 0x10CD || cp == 0x1E9E) return true;
    switch (cp) {
        case 0x04C0: case 0x2132: case 0x2183: case 0x2F868: case 0x2F874: case 0x2F91F: case 0x2F95F:
        case 0x2F9BF: case 0x115F: case 0x1160: case 0x3164: case 0xFFA0: case 0x17B4: case 0x17B5:
        case 0x180E:
            return true;
        default:
            break;
    }
    if ((cp >= 0x206A && cp <= 0x206F) || (cp >= 0x1D173 && cp <= 0x1D17A)) return true;
    return u_charType(static_cast<UChar32>(cp)) == U_UNASSIGNED && !(cp >= 0xE000 && cp <= 0xF8FF);
}

bool needs_newer_unicode(const std::string& input) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const auto length = static_cast<int32_t>(input.size());
    for (int32_t i = 0; i < length;) {
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        if (cp >= 0 && changed_after_icu_unicode(static_cast<char32_t>(cp))) return true;
    }
    return false;
}

// Runs one host vector the way the web-platform tests do, as the host of an https URL; returns
// what went wrong, or nothing.
std::optional<std::string> host_mismatch(const std::string& input, const nlohmann::json& output) {
    const auto url = parse("https://" + input + "/x");
    if (output.is_null()) {
        if (url) return "parsed as " + url->href();
        return std::nullopt;
    }
    const std::string expected = output;
    if (!url) return "failed with " + url.error().message() + ", expected " + expected;
    if (url->host_str().value_or("") != expected || url->path() != "/x" ||
        url->href() != "https://" + expected + "/x")
        return "gave " + url->href() + ", expected host " + expected;
    return std::nullopt;
}

TEST(Idna, PassesUts46VectorsThroughTheHostParser) {
    int checked = 0;
    int newer = 0;
    for (const auto& vector : load_vectors("IdnaTestV2.json")) {
        if (vector.is_string()) continue;
        const std::string input = vector["input"];
        if (input.empty()) continue;  // an empty host cannot be written into a URL
        ++checked;
        const auto mismatch = host_mismatch(input, vector["output"]);
        if (!mismatch) continue;
        if (needs_newer_unicode(input)) {
            ++newer;
            continue;
        }
        ADD_FAILURE() << "IdnaTestV2 " << nlohmann::json(input).dump() << ": " << *mismatch;
    }
    EXPECT_GT(checked, 2500);
    EXPECT_LT(newer, 100);  // ICU 72 fails 81 vectors; a jump means something else broke
}

TEST(Idna, PassesHostToAsciiVectors) {
    for (const auto& vector : load_vectors("toascii.json")) {
        if (vector.is_string()) continue;
        const std::string input = vector["input"];
        const std::string label = "toascii " + nlohmann::json(input).dump();
        const auto mismatch = host_mismatch(input, vector["output"]);
        if (mismatch && needs_newer_unicode(input)) continue;
        EXPECT_FALSE(mismatch.has_value()) << label << ": " << *mismatch;
        if (mismatch) continue;

        // The host and hostname setters take the same value or leave the host alone.
        const std::string expected = vector["output"].is_null() ? "x" : vector["output"].get<std::string>();
        Url by_host = *parse("https://x/x");
        by_host.set_host(input);
        EXPECT_EQ(by_host.host_str().value_or(""), expected) << label << " via set_host";
        Url by_hostname = *parse("https://x/x");
        by_hostname.set_hostname(input);
        EXPECT_EQ(by_hostname.host_str().value_or(""), expected) << label << " via set_hostname";
    }
}

TEST(Idna, DomainToAsciiAndBack) {
    EXPECT_EQ(domain_to_ascii("B\xC3\xBC" "cher.de").value_or(""), "xn--bcher-kva.de");
    EXPECT_EQ(domain_to_ascii("EXAMPLE.com").value_or(""), "example.com");
    EXPECT_EQ(domain_to_ascii("fa\xC3\x9F.de").value_or(""), "xn--fa-hia.de");  // nontransitional
    EXPECT_EQ(domain_to_ascii("x..\xC3\x9F").value_or(""), "x..xn--zca");        // empty labels allowed
    EXPECT_FALSE(domain_to_ascii("").has_value());
    EXPECT_FALSE(domain_to_ascii("\xC2\xAD").has_value());  // maps to nothing
    const auto bidi = domain_to_ascii("\xD9\x8A" "a");       // Arabic letter then Latin: CheckBidi
    ASSERT_FALSE(bidi.has_value());
    EXPECT_EQ(bidi.error().message(), "invalid international domain name");

    EXPECT_EQ(domain_to_unicode("xn--bcher-kva.de"), "b\xC3\xBC" "cher.de");
    EXPECT_EQ(domain_to_unicode("Example.COM"), "example.com");
    EXPECT_EQ(domain_to_unicode("xn--a.example"), "xn--a.example");  // undecodable label kept
}

}  // namespace
}  // namespace sitelens::url
