// Tests of chunked UTF-8 decoding.
#include "utilities/utf8_chunk_decoder.h"

#include <gtest/gtest.h>

namespace quillmark::app {
namespace {

// Feeds byte chunks to Utf8ChunkDecoder and checks that characters split between chunks come out
// whole and that bad bytes become U+FFFD. decode returns what is complete and keeps an unfinished
// tail for the next call, so finish must follow the last chunk.
TEST(Utf8ChunkDecoder, CarriesSplitCharactersAndReplacesBadBytes) {
    const struct {
        std::vector<std::string> chunks;
        std::string expected;
    } cases[] = {
        {{"caf\xC3", "\xA9 ok"}, "caf\xC3\xA9 ok"},
        {{"\xE2", "\x82", "\xAC"}, "\xE2\x82\xAC"},
        {{"\xF0\x9F", "\x98\x80!"}, "\xF0\x9F\x98\x80!"},
        {{"a\xFF", "b"}, "a\xEF\xBF\xBD" "b"},
        {{"a\xC3"}, "a\xEF\xBF\xBD"},
        {{"\xE0\x80", "x"}, "\xEF\xBF\xBD\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        Utf8ChunkDecoder decoder;
        std::string text;
        for (const auto& chunk : c.chunks) text += decoder.decode(chunk);
        // For "a\xC3" the lone lead byte is still held here, and finish turns it into U+FFFD.
        text += decoder.finish();
        EXPECT_EQ(text, c.expected);
    }
}

TEST(Utf8ChunkDecoder, HoldsBackOnlyTheIncompleteTail) {
    Utf8ChunkDecoder decoder;
    EXPECT_EQ(decoder.decode("ab\xC3"), "ab");
    EXPECT_EQ(decoder.decode("\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace quillmark::app
