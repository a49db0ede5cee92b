// The sitemap XML pull reader at the level of its events: what each kind of markup turns into,
// references, the end of input, and how references resolve.
#include "sitelens/crawler/xml_reader.h"

#include <gtest/gtest.h>

namespace sitelens::crawler::sitemap {
namespace {

using Kind = XmlEvent::Kind;

// Reads until Eof, which is kept as the last pair, and copies each text into its own string so
// that the list can be compared as a whole. An error adds a test failure and returns what was read
// so far. That return is needed: a reader that has failed gives the same error on each call, so
// the loop would not end.
std::vector<std::pair<Kind, std::string>> events_of(std::string_view xml) {
    XmlReader reader(xml);
    std::vector<std::pair<Kind, std::string>> events;
    while (true) {
        auto event = reader.next();
        if (!event) {
            ADD_FAILURE() << event.error().display();
            return events;
        }
        events.emplace_back(event->kind, std::string(event->text));
        if (event->kind == Kind::Eof) return events;
    }
}

TEST(XmlReader, EventsInDocumentOrder) {
    // The awkward spots are the > inside a quoted attribute value and inside the DOCTYPE brackets,
    // neither of which ends its markup, and the bare & after &#x26;. No name follows that &, so it
    // stays in the text as "& x". Inside CDATA, &amp; is not split off as a reference.
    const auto events = events_of(
        "<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY e \"&#60;\">]><u a='1' b=\"x>\">t&amp;&e;&#x26;& x<!--c-->"
        "<![CDATA[<d>&amp;]]><e/><f g=\"h\" /></u >");
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::ProcessingInstruction, "xml version=\"1.0\""},
        {Kind::DocType, " u [<!ENTITY e \"&#60;\">]"},
        {Kind::Start, "u"},
        {Kind::Text, "t"},
        {Kind::Reference, "amp"},
        {Kind::Reference, "e"},
        {Kind::Reference, "#x26"},
        {Kind::Text, "& x"},
        {Kind::Comment, "c"},
        {Kind::CData, "<d>&amp;"},
        {Kind::Empty, "e"},
        {Kind::Empty, "f"},
        {Kind::End, "u"},
        {Kind::Eof, ""},
    };
    EXPECT_EQ(events, expected);
}

TEST(XmlReader, EndOfInputRepeatsAndErrorsKeepThePlace) {
    // Input that stops with elements still open gives Eof, not an error, so a caller that cares
    // about a truncated document has to track the open elements itself.
    XmlReader open("<a><b>");
    EXPECT_EQ(open.next()->kind, Kind::Start);
    EXPECT_EQ(open.next()->kind, Kind::Start);
    EXPECT_EQ(open.next()->kind, Kind::Eof);
    EXPECT_EQ(open.next()->kind, Kind::Eof);

    XmlReader mismatched("<a></b>");
    EXPECT_EQ(mismatched.next()->kind, Kind::Start);
    // The second round shows that a failed reader does not move on. The byte is where the wrong
    // tag starts: <a> takes bytes 0 to 2, so </b> begins at 3.
    for (int i = 0; i < 2; ++i) {
        const auto event = mismatched.next();
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().display(), "ill-formed XML at byte 3: expected </a>, found </b>");
    }
}

TEST(XmlReader, ResolvesPredefinedEntitiesAndCharacterReferences) {
    // Names are case-sensitive, and so is the x of a hexadecimal reference. The upper bound is
    // exact: 1114111 is 0x10FFFF and gives four UTF-8 bytes, one more is refused. Zero,
    // surrogates, signs, missing digits and numbers too long for an integer give no value.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"amp", "&"},      {"lt", "<"},          {"gt", ">"},           {"quot", "\""},
        {"apos", "'"},     {"#65", "A"},         {"#x41", "A"},         {"#x1F600", "\xF0\x9F\x98\x80"},
        {"#1114111", "\xF4\x8F\xBF\xBF"},        {"AMP", std::nullopt}, {"nbsp", std::nullopt},
        {"#X41", std::nullopt},                  {"#0", std::nullopt},  {"#xD800", std::nullopt},
        {"#1114112", std::nullopt},              {"#99999999999999999999", std::nullopt},
        {"#", std::nullopt},                     {"#x", std::nullopt},  {"#-1", std::nullopt},
        {"#+1", std::nullopt},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(resolve_reference(name), text) << name;
}

}  // namespace
}  // namespace sitelens::crawler::sitemap
