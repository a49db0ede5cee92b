// Session context memory of the metric questions: per session id, a memory switch and the last
// answered plan, so a follow-up ("also only for careers") is merged into the previous topic
// question. Directive phrases in a question switch the memory on or off or clear it. Process memory
// only; the number of sessions kept is bounded (the least recently used one goes first).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "nl_dispatcher/query_plan.h"

namespace ffi::nl_dispatcher {

struct SessionContextState {
    std::optional<StoredQueryPlan> last_plan;
    bool memory_enabled = false;
};

// Sessions kept at most; beyond it the least recently used one is forgotten (memory off, no plan).
inline constexpr std::size_t MAX_SESSION_CONTEXTS = 1024;

std::optional<SessionContextState> get_session_context_state(std::string_view session_id);
void set_session_context_state(std::string_view session_id, SessionContextState state);
std::size_t session_context_count();

// The reply to a directive in the question, or nothing when it holds none.
std::optional<nlohmann::json> apply_context_directive(std::string_view session_id, std::string_view question);

struct FollowUpMerge {
    std::vector<std::string> applied;  // notes, in the order they arose
    bool memory_enabled = false;       // as read at the start; decides whether the plan is stored
};

// Merges a follow-up question into the session's last topic plan, changing `plan` in place.
FollowUpMerge merge_follow_up(std::string_view session_id, std::string_view question, QueryPlan& plan);

// Keeps the final plan as the session's last one (the memory stays on).
void store_plan(std::string_view session_id, const QueryPlan& plan, std::string_view question);

}  // namespace ffi::nl_dispatcher
