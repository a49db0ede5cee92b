// Segment construction and the random UUIDs that identify segments.
#include "models/output_segment.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

namespace quillmark::app {

std::string makeUuidV4() {
    // One engine serves all callers and is seeded once, on first use. Drawing a number changes its
    // state, so the mutex guards the draws; formatting works on local bytes after the lock is
    // released.
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::array<uint8_t, 16> bytes{};
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t value = engine();
            for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(value >> (8 * j));
        }
    }
    // Sets the high four bits to version 4 and the next line sets the top two to binary 10, so the
    // digit after the third hyphen is 8, 9, a or b.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8-4-4-4-12 digits: 32 digits and 4 hyphens
        // fill the reserved 36.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

OutputSegment OutputSegment::make(std::string text, ConsoleColor color, bool isBold) {
    return OutputSegment{makeUuidV4(), std::move(text), color, isBold};
}

}  // namespace quillmark::app
