// File names for the per-page files of the report folders, made from page URLs: letters,
// numbers and "-" are kept, everything else becomes "_", cut to 200 characters. Within one
// export the names are also made unique and short enough for Linux's 255-byte name limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace sitelens::output {

// Characters of the Alphabetic property or a numeric category (Nd, Nl, No), and "-", stay;
// every other character (and each invalid byte) becomes "_".
std::string safe_filename_from_url(std::string_view url);

// The first `max_chars` characters of valid UTF-8.
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

// Hands out one name per page of an export: the URL's safe name cut to 200 characters, capped
// at MAX_NAME_BYTES at a character boundary, and, when that name is already taken in this
// export, the same with "_2", "_3", ... (the cap leaving room for the suffix).
class UniqueFileNames {
public:
    static constexpr std::size_t MAX_CHARS = 200;
    // The name without its extension; ".html" or ".json" keeps the whole within 255 bytes.
    static constexpr std::size_t MAX_NAME_BYTES = 250;

    std::string name_for(std::string_view url);

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, std::size_t> next_suffix_;
};

}  // namespace sitelens::output
