// Turns a text carrying ANSI colour sequences (ESC "[" digits "m", one number per sequence) into
// console segments, dropping the sequences it recognises. Each call starts white and not bold.
// Texts that spell the escape character out are turned into ones that hold it first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/output_segment.h"

namespace quillmark::app::AnsiParser {

std::vector<OutputSegment> parse(std::string_view text);

// The text with the escape character written out ("\\x1b", "\\u001b" or "\\033") turned into
// the character itself, as the library's message catalogue spells it.
std::string withEscapeCharacters(std::string_view text);

}  // namespace quillmark::app::AnsiParser
