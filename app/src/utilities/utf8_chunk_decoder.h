// Turns a byte stream read in arbitrary chunks into valid UTF-8 text: a character split between
// two reads is carried over to the next chunk, and bytes that can never form a character become
// U+FFFD, so a reader never stalls on bad input.
#pragma once

#include <string>
#include <string_view>

namespace quillmark::app {

class Utf8ChunkDecoder {
public:
    // The text of `bytes` together with what was carried over; an incomplete character at the end
    // is kept for the next call.
    std::string decode(std::string_view bytes);
    // What is still carried over, as replacement characters; call at the end of the stream.
    std::string finish();

private:
    std::string pending_;
};

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view bytes);

}  // namespace quillmark::app
