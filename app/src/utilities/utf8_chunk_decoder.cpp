// UTF-8 decoding of chunked reads.
#include "utilities/utf8_chunk_decoder.h"

#include <unicode/utf8.h>

namespace quillmark::app {
namespace {

// Length of the trailing bytes that start a character but do not yet complete it.
size_t incompleteTail(std::string_view bytes) {
    const size_t lookBack = bytes.size() < 3 ? bytes.size() : 3;
    for (size_t back = 1; back <= lookBack; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        size_t needed = 0;
        if (byte >= 0xC2 && byte <= 0xDF) needed = 2;
        else if (byte >= 0xE0 && byte <= 0xEF) needed = 3;
        else if (byte >= 0xF0 && byte <= 0xF4) needed = 4;
        if (needed <= back) return 0;
        // Only a prefix that can still complete is carried; anything else is replaced now.
        const std::string_view tail = bytes.substr(bytes.size() - back);
        int32_t index = 0;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(tail.data()), index, static_cast<int32_t>(tail.size()), c);
        return index == static_cast<int32_t>(tail.size()) ? back : 0;
    }
    return 0;
}

}  // namespace

std::string replaceInvalidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    int32_t index = 0;
    const auto length = static_cast<int32_t>(bytes.size());
    while (index < length) {
        const int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), index, length, c);
        if (c < 0)
            out.append("\xEF\xBF\xBD");
        else
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
    }
    return out;
}

std::string Utf8ChunkDecoder::decode(std::string_view bytes) {
    pending_.append(bytes);
    const size_t tail = incompleteTail(pending_);
    std::string text = replaceInvalidUtf8(std::string_view(pending_).substr(0, pending_.size() - tail));
    pending_.erase(0, pending_.size() - tail);
    return text;
}

std::string Utf8ChunkDecoder::finish() {
    std::string text = replaceInvalidUtf8(pending_);
    pending_.clear();
    return text;
}

}  // namespace quillmark::app
