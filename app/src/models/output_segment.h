// One run of console text with its colour and weight. A segment is not a line: its text may hold
// line breaks anywhere. Its id (a random UUID) identifies it in the view.
#pragma once

#include <string>

#include "models/console_color.h"

namespace quillmark::app {

struct OutputSegment {
    std::string id;
    std::string text;
    ConsoleColor color;
    bool isBold = false;

    // A segment with a new random id.
    static OutputSegment make(std::string text, ConsoleColor color, bool isBold);
};

// A random version-4 UUID in its usual lower-case text form.
std::string makeUuidV4();

}  // namespace quillmark::app
