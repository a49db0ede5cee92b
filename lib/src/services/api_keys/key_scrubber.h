// Takes an API key out of the texts an outside service sends back, in the spellings a key takes in
// transit: any letter case, JSON string escapes (\uXXXX of any character, either hex case),
// percent-encoding (either hex case), base64 (standard and URL-safe, padded or not, also inside a
// longer base64 text) and hex. Every provider and the field-data client scrub their replies with
// it before they parse, log, store or report them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace api_keys {

class KeyScrubber {
public:
    // An empty key scrubs nothing.
    explicit KeyScrubber(std::string_view key);

    // `text` with every spelling of the key replaced by "***".
    std::string operator()(std::string text) const;

private:
    struct Spelling {
        std::string text;
        // The key and its hex form are matched in any letter case; base64 only as it stands.
        bool any_case = false;
        // Holds '%' or '\', which may also stand unescaped in a text.
        bool has_escape_characters = false;
    };

    // Where a spelling that starts at `at` ends; npos when none does.
    std::size_t match(std::string_view text, std::size_t at) const;

    // Longest first, so a whole encoding goes before a part of it; at most 32.
    std::vector<Spelling> spellings_;
    // For each byte, the spellings (bit i for spellings_[i]) that can start with it.
    std::array<std::uint32_t, 256> starts_{};
};

}  // namespace api_keys
