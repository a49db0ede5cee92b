// Turns a text carrying ANSI colour sequences (ESC "[" digits "m", one number per sequence) into
// console segments, dropping the sequences it recognises. Each call starts white and not bold.
#pragma once

#include <string_view>
#include <vector>

#include "models/output_segment.h"

namespace quillmark::app::AnsiParser {

std::vector<OutputSegment> parse(std::string_view text);

}  // namespace quillmark::app::AnsiParser
