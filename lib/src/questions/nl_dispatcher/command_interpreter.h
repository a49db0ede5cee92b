// The natural-language command interpreter: maps one free-text command (English) to an intent by
// a keyword cascade over the lower-cased text, falling back to the anchor phrases' embeddings when
// no keyword group matches; then applies the external-link negation, detects conflicting requests
// and fills the intent's slots. It only interprets: no setting changes, no database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nl_dispatcher/intent_resolution.h"
#include "nl_dispatcher/semantic_anchors.h"
#include "nl_dispatcher/text_embedder.h"

namespace ffi::nl_dispatcher {

// Never fails: every problem, a missing model included, ends in an `unknown` result. Uses the
// installed model and the process-wide anchor store.
IntentResolution interpret_nl_command_internal(std::string_view text);

// The same with the model and anchor store given; `open` is called only when the anchor stage runs.
IntentResolution interpret_nl_command(std::string_view text, const OpenEmbedder& open, SemanticAnchorStore& anchors);

// Every intent whose keywords occur, ascending, without duplicates (`lower` is `text` lower-cased).
std::vector<UserIntent> detect_lexical_intents(std::string_view text, std::string_view lower);

bool requires_confirmation_for_command(UserIntent intent, std::string_view text, const Slots& extracted);

std::string note_for(UserIntent intent, bool requires_confirmation, const std::vector<std::string>& rationale);

}  // namespace ffi::nl_dispatcher
