// The charset labels browsers honour and the encoding each one names. Decoding lives in
// charset.cpp; this file only answers "which encoding does this label mean".
#pragma once

#include <optional>
#include <string_view>

namespace sitelens::charset {

// The encoding a label names ("latin1" gives "windows-1252", "gb2312" gives "GBK"), with ASCII
// white space around the label ignored and ASCII letters in any case; none for a label browsers
// do not know ("utf-7", "cp037"). The names are the encodings' canonical names, and every name is
// also a label of itself.
std::optional<std::string_view> standard_encoding(std::string_view label);

}  // namespace sitelens::charset
