// Tests of the inline completion of command words.
#include "utilities/command_completion.h"

#include <gtest/gtest.h>

namespace quillmark::app {
namespace {

// Runs typed texts through completion::suggestionFor, which returns just the part still to be
// added, or an empty string when nothing fits. Blanks around the typed text do not count for the
// match: "show " is matched as "show" and gives " config", with its own space.
TEST(CommandCompletion, ProposesTheRestOfTheFirstFittingWord) {
    const struct {
        const char* typed;
        const char* suggestion;
    } cases[] = {
        {"s", "how config"}, {"e", "xport"}, {"c", "rawl"},   {"l", "oad"},          {"li", "st crawls"},
        {"ex", "port"},      {"exi", "t"},   {"HE", "lp"},    {"show ", " config"}, {"  v", "ersion"},
        {"help", ""},        {"zzz", ""},    {"", ""},        {"   ", ""},          {"crawl x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(completion::suggestionFor(c.typed), c.suggestion) << "'" << c.typed << "'";
}

}  // namespace
}  // namespace quillmark::app
