// File names that report folders derive from page URLs: the URL with every character that is
// not a letter, a number or "-" turned into "_", cut to 200 characters, and made unique within
// one export ("_2", "_3", ...) with the whole name kept within 250 bytes (Linux allows 255).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace sitelens::output {

// Keeps letters (Unicode Alphabetic), numbers (Nd, Nl, No) and "-"; every other character,
// and every ill-formed UTF-8 sequence, becomes "_". As many characters as the URL.
std::string safe_filename_from_url(std::string_view url);

// The characters of a safe name that callers keep.
inline constexpr std::size_t SAFE_NAME_CHARS = 200;
// The longest file name a report writes, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 250;

// Hands out the file names of one export; a name already handed out gets the next free "_N".
class UniqueFileNames {
public:
    explicit UniqueFileNames(std::string extension) : extension_(std::move(extension)) {}
    // The name (extension included) for a page URL.
    std::string name_for(std::string_view url);

private:
    std::string extension_;
    std::unordered_set<std::string> taken_;
};

}  // namespace sitelens::output
