// Inline completion of command words for the input line: the rest of the first command word
// that the typed text begins.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quillmark::app::completion {

// The order decides which word is proposed when several fit.
inline constexpr std::array<std::string_view, 12> availableCommands = {
    "version", "help", "show config", "crawl", "set", "save",
    "load",    "list crawls", "export", "exit", "quit", "clear",
};

// The characters to show after the typed text, or empty. Blanks around the text are ignored and
// letter case does not count; a text that already equals a command word gets nothing.
std::string suggestionFor(std::string_view typed);

}  // namespace quillmark::app::completion
