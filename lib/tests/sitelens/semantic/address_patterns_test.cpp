// Tests of the e-mail and domain scanners: agreement with the patterns they stand for, run by
// PCRE2 on many random short texts, and linear behaviour on long runs without white space.
#include "sitelens/semantic/address_patterns.h"

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/utils/regex.h"

namespace sitelens::semantic {

// Checks the hand-written address scanners against regular expressions run through utils::Regex,
// so that a scanner change that alters any compared match is caught. Random texts and fixed
// examples go through both, and the resulting byte spans must be equal; further tests cover the
// word boundary, very long input and span replacement. The patterns and reference_spans() are the
// shared yardstick, so a change to what counts as an address has to be made in the patterns and
// the scanners together. GoogleTest finds this printer by argument-dependent lookup, which is why
// it stands in the namespace of TextSpan and outside the unnamed one.
void PrintTo(const TextSpan& span, std::ostream* out) { *out << "[" << span.start << ", " << span.end << ")"; }

namespace {

// The patterns the scanners implement, with \b spelt out over the Unicode word class.
#define WORD_CLASS "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]"
// A boundary has a word character on exactly one side. The lookarounds consume nothing, and the
// negative ones also hold at the ends of the text, so an address may begin or end there.
#define BOUNDARY "(?:(?<=" WORD_CLASS ")(?!" WORD_CLASS ")|(?<!" WORD_CLASS ")(?=" WORD_CLASS "))"
constexpr const char* EMAIL_REFERENCE = BOUNDARY "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Z|a-z]{2,}" BOUNDARY;
// Lower-case ASCII only, with hyphens allowed singly between letters or digits. That is why
// "a--b.com" gives just "b.com".
constexpr const char* DOMAIN_REFERENCE = BOUNDARY "([a-z0-9]+(-[a-z0-9]+)*\\.)+[a-z]{2,}" BOUNDARY;
constexpr const char* BOUNDARY_REFERENCE = BOUNDARY;

utils::Regex compiled(const char* pattern) {
    auto regex = utils::Regex::compile(pattern);
    EXPECT_TRUE(regex.has_value()) << pattern;
    return std::move(*regex);
}

std::vector<TextSpan> reference_spans(const utils::Regex& pattern, const std::string& text) {
    std::vector<TextSpan> spans;
    for (const auto& match : pattern.find_all(text)) {
        // Spans are half-open byte ranges; an empty match would not be an address and is dropped.
        if (match.end > match.start) spans.push_back({match.start, match.end});
    }
    return spans;
}

// Mostly words and dots, so that many texts hold addresses, with every character class the
// patterns and the word boundary distinguish mixed in.
std::string random_text(std::mt19937& random) {
    static const char* const words[] = {"a", "ab", "com", "x", "mo", "e", "Ab", "Q", "1a", "0", "7", "\u00e9"};
    // Chosen around the word class: the underscore, combining accent, zero-width joiner and Arabic
    // digit belong to it, while the superscript two and the ideographic space do not.
    static const char* const others[] = {"_", "%", "+", "|", " ", "\u0301", "\u00b2", "\u200d", "\u0663", "\u3000"};
    std::uniform_int_distribution<std::size_t> length(0, 12);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
    std::uniform_int_distribution<std::size_t> other(0, std::size(others) - 1);
    std::string text;
    for (std::size_t i = length(random); i > 0; --i) {
        // The limits are cumulative: 45 percent words, 25 percent dots, 8 percent hyphens, 7
        // percent at signs and 15 percent other pieces.
        const int roll = percent(random);
        if (roll < 45) {
            text += words[word(random)];
        } else if (roll < 70) {
            text += '.';
        } else if (roll < 78) {
            text += '-';
        } else if (roll < 85) {
            text += '@';
        } else {
            text += others[other(random)];
        }
    }
    return text;
}

TEST(AddressPatterns, AgreeWithThePatternsOnRandomTexts) {
    const utils::Regex email = compiled(EMAIL_REFERENCE);
    const utils::Regex domain = compiled(DOMAIN_REFERENCE);
    // The fixed seed makes a failure repeatable. The engine's numbers are the same on every
    // platform, but the standard leaves the distributions' algorithm open, so another standard
    // library may build other texts and reach other totals.
    std::mt19937 random(20240611);
    int texts_with_email = 0;
    int texts_with_domain = 0;
    for (int i = 0; i < 400000; ++i) {
        const std::string text = random_text(random);
        const auto emails = reference_spans(email, text);
        const auto domains = reference_spans(domain, text);
        ASSERT_EQ(find_email_addresses(text), emails) << "email in: " << text;
        ASSERT_EQ(find_domain_names(text), domains) << "domain in: " << text;
        texts_with_email += emails.empty() ? 0 : 1;
        texts_with_domain += domains.empty() ? 0 : 1;
    }
    // The texts must reach the interesting paths often enough to mean something.
    EXPECT_GT(texts_with_email, 1200) << texts_with_email;
    // 5000 of 400000 texts is 1.25 percent, a floor well above chance hits; if changed weights in
    // random_text() push the totals below it, the agreement above proves little.
    EXPECT_GT(texts_with_domain, 5000) << texts_with_domain;
}

TEST(AddressPatterns, FindsTheMatchesOfExamples) {
    struct Case {
        std::string text;
        std::vector<std::string> emails;
        std::vector<std::string> domains;
    };
    const Case cases[] = {
        {"mail jane.doe+seo@mail.example.co.uk now", {"jane.doe+seo@mail.example.co.uk"},
         {"jane.doe", "mail.example.co.uk"}},
        {"Sales@Example.COM.", {"Sales@Example.COM"}, {}},
        {"a@b.c", {}, {}},                                // one-letter ending
        {"x@y.z|w", {"x@y.z|w"}, {}},                     // the bar belongs to the ending's class
        {"my-site.co.uk node.js e.g a--b.com", {}, {"my-site.co.uk", "node.js", "b.com"}},
        {"v1.2.3 1.2.ab", {}, {"1.2.ab"}},
        {"caf\u00e9.com x\u0301example.com", {}, {}},    // no boundary before the first letter
        {"x\u00b2foo@bar.org", {"foo@bar.org"}, {"bar.org"}},
        // The second local part starts where the first address ended, not earlier.
        {"a@b.cc.d@e.fg", {"a@b.cc", ".d@e.fg"}, {"b.cc", "e.fg"}},
    };
    const utils::Regex email = compiled(EMAIL_REFERENCE);
    const utils::Regex domain = compiled(DOMAIN_REFERENCE);
    for (const auto& c : cases) {
        std::vector<std::string> emails;
        for (const auto& span : find_email_addresses(c.text)) emails.push_back(c.text.substr(span.start, span.end - span.start));
        std::vector<std::string> domains;
        for (const auto& span : find_domain_names(c.text)) domains.push_back(c.text.substr(span.start, span.end - span.start));
        EXPECT_EQ(emails, c.emails) << c.text;
        EXPECT_EQ(domains, c.domains) << c.text;
        // Running the patterns on the same examples checks the hand-written expectations as well
        // as the scanners.
        EXPECT_EQ(find_email_addresses(c.text), reference_spans(email, c.text)) << c.text;
        EXPECT_EQ(find_domain_names(c.text), reference_spans(domain, c.text)) << c.text;
    }
}

TEST(AddressPatterns, WordBoundaryUsesTheUnicodeWordClass) {
    // Boundaries fall at bytes 0, 3, 5 and 11: around the accented a, then before the underscore
    // and after the Arabic digit. The superscript two at bytes 3 and 4 separates the two words.
    const std::string text = "a\u0301\u00b2_\u200d\u0663 .";
    const utils::Regex reference = compiled(BOUNDARY_REFERENCE);
    for (std::size_t at = 0; at <= text.size(); ++at) {
        // Skips UTF-8 continuation bytes, since an offset inside a character is not a valid place
        // to match.
        if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        const auto found = reference.find(text, at);
        // The search runs forward from the offset, so a hit further on means there is no boundary
        // here; only a match starting exactly at the offset counts.
        EXPECT_EQ(is_word_boundary(text, at), found && found->start == at) << "at " << at;
    }
}

TEST(AddressPatterns, LongRunsWithoutWhiteSpaceStayLinear) {
    // Each of these took minutes when every start position was retried.
    std::string dotted;
    for (int i = 0; i < 300000; ++i) dotted += "a.";
    std::string hyphenated;
    for (int i = 0; i < 300000; ++i) hyphenated += "a-";
    std::string local;
    for (int i = 0; i < 300000; ++i) local += "ab.";
    local += "@x";

    // Each label before the final digit is a single letter, so none can serve as an ending of two
    // letters, and the scanner has to give up on the whole run.
    EXPECT_TRUE(find_domain_names(dotted + "1").empty());
    // The same run with a valid ending is one match of 600003 bytes.
    EXPECT_EQ(find_domain_names(dotted + "com"), (std::vector<TextSpan>{{0, dotted.size() + 3}}));
    EXPECT_TRUE(find_domain_names(hyphenated + "b").empty());
    EXPECT_TRUE(find_email_addresses(local).empty());
    // The second at sign follows "x", so a fresh local part meets a long domain that never reaches
    // a valid ending.
    EXPECT_TRUE(find_email_addresses(local + "@" + dotted + "1").empty());
    EXPECT_EQ(find_email_addresses(local + ".org").size(), 1u);
}

TEST(AddressPatterns, ReplaceSpansKeepsTheRest) {
    // The spans are in ascending order and do not overlap. Each is replaced by one space while the
    // neighbouring spaces stay, hence two spaces on either side.
    EXPECT_EQ(replace_spans("one two three", {{0, 3}, {8, 13}}, " "), "  two  ");
    EXPECT_EQ(replace_spans("keep", {}, " "), "keep");
}

}  // namespace
}  // namespace sitelens::semantic
