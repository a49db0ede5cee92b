// Inline completion of command words.
#include "utilities/command_completion.h"

#include "utilities/text.h"

namespace quillmark::app::completion {

// Returns what is left of the first word in availableCommands that begins with the trimmed,
// lowercased text: "SH" passes over "version" and "help" and gives "ow config".
std::string suggestionFor(std::string_view typed) {
    const std::string trimmed = text::trimBlanks(typed);
    if (trimmed.empty()) return {};
    const std::string lower = text::lowercased(trimmed);
    for (const std::string_view word : availableCommands) {
        if (text::startsWith(word, lower) && word != lower)
            return text::dropCodePoints(word, text::countCodePoints(trimmed));
    }
    return {};
}

}  // namespace quillmark::app::completion
