// Reading the console in tests: its whole text, its lines, and the colour of a piece of text.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "state/command_handler.h"

namespace quillmark::app::testing {

inline std::string consoleText(const CommandHandler& handler) {
    std::string text;
    for (const OutputSegment& segment : handler.outputSegments()) text += segment.text;
    return text;
}

inline std::vector<std::string> consoleLines(const CommandHandler& handler) {
    std::vector<std::string> lines;
    std::istringstream stream(consoleText(handler));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The first segment whose text equals `text`.
inline std::optional<OutputSegment> segmentWithText(const CommandHandler& handler, const std::string& text) {
    for (const OutputSegment& segment : handler.outputSegments())
        if (segment.text == text) return segment;
    return std::nullopt;
}

inline bool hasSegment(const CommandHandler& handler, const std::string& text, ConsoleColor color) {
    for (const OutputSegment& segment : handler.outputSegments())
        if (segment.text == text && segment.color == color) return true;
    return false;
}

}  // namespace quillmark::app::testing
