// The session store, directives, follow-up merge and plan storing.
#include "nl_dispatcher/session_context.h"

#include <cstdint>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "nl_dispatcher/keywords.h"
#include "nl_dispatcher/scope_filters.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"

namespace ffi::nl_dispatcher {
namespace {

// Remembers for each session whether context memory is on and which plan was last answered, and
// uses that to complete follow-up questions. SessionStore keeps the states behind one mutex and
// hands out copies, so a caller reads a state, changes its copy and writes the whole state back.
// apply_context_directive flips the switch or clears the plan, merge_follow_up fills the gaps of a
// new plan from the stored one, and store_plan replaces the stored one. Merging has to come before
// storing, or a follow-up would find its own plan instead of the previous one.
class SessionStore {
public:
    std::optional<SessionContextState> get(std::string_view id) {
        const std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        if (it == entries_.end()) return std::nullopt;
        // A lookup counts as use, so a session that is read but never written still moves away
        // from eviction.
        it->second.last_used = ++clock_;
        return it->second.state;
    }

    void set(std::string_view id, SessionContextState state) {
        const std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        if (it != entries_.end()) {
            it->second = {std::move(state), ++clock_};
            return;
        }
        // Only a new id can push the store past its limit, which is why replacing an entry returns
        // earlier. With 1024 entries held, one is dropped and one added, so the size stays at
        // 1024.
        if (entries_.size() >= MAX_SESSION_CONTEXTS) forget_least_recent();
        entries_.emplace(std::string(id), Entry{std::move(state), ++clock_});
    }

    std::size_t size() {
        const std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        SessionContextState state;
        std::uint64_t last_used = 0;
    };

    // Walks all entries for the smallest last_used. The caller must already hold mutex_, which is
    // not recursive and so cannot be locked again here.
    void forget_least_recent() {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.last_used < oldest->second.last_used) oldest = it;
        }
        if (oldest != entries_.end()) entries_.erase(oldest);
    }

    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    // A use counter rather than a time: each successful get and each set takes the next value, so
    // no two entries tie for the oldest.
    std::uint64_t clock_ = 0;
};

SessionStore& session_contexts() {
    static SessionStore SESSION_CONTEXTS;
    return SESSION_CONTEXTS;
}

enum class Directive { Reset, Disable, Enable };

// Expects lower-cased text. The order of the tests matters: "don't remember context" also contains
// "remember context", so Disable must be tried before Enable. Reset wins over both.
std::optional<Directive> directive_in(std::string_view lower) {
    if (contains_any(lower, {"reset context", "clear context", "forget previous query", "forget context"}))
        return Directive::Reset;
    if (contains_any(lower, {"disable context memory", "turn off context memory", "do not remember context",
                             "don't remember context"}))
        return Directive::Disable;
    if (contains_any(lower, {"enable context memory", "turn on context memory", "remember context",
                             "use session context"}))
        return Directive::Enable;
    return std::nullopt;
}

bool is_follow_up(std::string_view lower) {
    return lower.starts_with("now ") || contains_any(lower, {"same query", "same as before", "same one", "also "});
}

std::optional<std::string> follow_up_capture(const sitelens::utils::Regex& pattern, std::string_view lower) {
    const auto groups = pattern.captures(lower);
    if (!groups) return std::nullopt;
    return std::string(sitelens::unicode::trim_white_space(groups->text(1)));
}

// A value the new question brought itself wins; the note is added only when something was really
// copied.
template <class T>
void inherit(std::optional<T>& field, const std::optional<T>& last, const char* note, std::vector<std::string>& applied) {
    if (field || !last) return;
    field = last;
    applied.emplace_back(note);
}

}  // namespace

std::optional<SessionContextState> get_session_context_state(std::string_view session_id) {
    return session_contexts().get(session_id);
}

void set_session_context_state(std::string_view session_id, SessionContextState state) {
    session_contexts().set(session_id, std::move(state));
}

std::size_t session_context_count() { return session_contexts().size(); }

std::optional<nlohmann::json> apply_context_directive(std::string_view session_id, std::string_view question) {
    const auto directive = directive_in(sitelens::unicode::to_lower(question));
    if (!directive) return std::nullopt;
    // An unknown session starts with memory off and no plan, and gets an entry even if the
    // directive is only a reset.
    SessionContextState state = get_session_context_state(session_id).value_or(SessionContextState{});
    std::string name;
    std::string note;
    switch (*directive) {
        case Directive::Reset:
            state.last_plan.reset();
            name = "reset";
            note = "Session context memory reset for this session.";
            break;
        case Directive::Disable:
            // The last plan stays stored, so enabling the memory later makes it usable for
            // follow-ups again.
            state.memory_enabled = false;
            name = "disable";
            note = "Session context memory disabled for this session.";
            break;
        case Directive::Enable:
            state.memory_enabled = true;
            name = "enable";
            note = "Session context memory enabled for this session.";
            break;
    }
    const bool enabled = state.memory_enabled;
    set_session_context_state(session_id, std::move(state));
    nlohmann::json reply;
    reply["metric"] = "context_control";
    reply["query"] = std::string(question);
    reply["context"] = {{"enabled", enabled}, {"directive", name}, {"applied", nlohmann::json::array()}};
    reply["value"] = {{"ok", true}, {"note", note}};
    return reply;
}

FollowUpMerge merge_follow_up(std::string_view session_id, std::string_view question, QueryPlan& plan) {
    FollowUpMerge merge;
    const auto state = get_session_context_state(session_id);
    if (!state) return merge;
    merge.memory_enabled = state->memory_enabled;
    if (!state->memory_enabled || !state->last_plan) return merge;
    const std::string lower = sitelens::unicode::to_lower(question);
    if (!is_follow_up(lower)) return merge;
    const StoredQueryPlan& last = *state->last_plan;
    // Up to here plan is untouched. Past this line the merge is certain, and each change also
    // leaves a note.
    if (last.metric != "topic_pages" || (plan.metric != "topic_pages" && plan.metric != "page_count")) return merge;

    auto& applied = merge.applied;
    if (plan.metric == "page_count") {
        plan.metric = "topic_pages";  // the SQL text stays that of the count
        applied.emplace_back("inherited_metric_topic_pages");
    }
    // Inheriting comes first and the question's own wording is applied afterwards, so explicit
    // words overwrite what was carried over. Both notes then appear, the inherited one before the
    // applied one.
    inherit(plan.fields.topic_include, last.fields.topic_include, "inherited_include_topic", applied);
    inherit(plan.fields.topic_exclude, last.fields.topic_exclude, "inherited_exclude_topic", applied);
    inherit(plan.fields.page_filter, last.fields.page_filter, "inherited_page_filter", applied);

    // The lazy group stops at "page(s)", "url(s)", punctuation or the end of the text: "now
    // exclude sales jobs pages" captures "sales jobs".
    static const auto EXCLUDE = sitelens::utils::Regex::compile(
        R"((?i)\bexclude\s+([a-z0-9\-_\s]+?)(?:\s+(?:pages?|urls?)\b|[\?\.,!]|$))").value();
    static const auto ONLY_FOR = sitelens::utils::Regex::compile(
        R"((?i)\bonly\s+for\s+([a-z0-9\-_\s]+?)(?:\s+(?:pages?|urls?)\b|[\?\.,!]|$))").value();
    if (auto topic = follow_up_capture(EXCLUDE, lower)) {
        plan.fields.topic_exclude = std::move(*topic);
        applied.emplace_back("applied_follow_up_exclude_topic");
    }
    if (auto topic = follow_up_capture(ONLY_FOR, lower)) {
        plan.fields.topic_include = std::move(*topic);
        applied.emplace_back("applied_follow_up_include_topic");
    }
    std::optional<std::string> scope;
    // "blog" is tried before "pricing", and the general extractor runs only when neither word
    // occurs. It gets the question in its original case.
    if (contains(lower, "blog")) {
        scope = "%blog%";
    } else if (contains(lower, "pricing")) {
        scope = "%pricing%";
    } else {
        scope = extract_url_scope_filter(question);
    }
    if (scope) {
        plan.fields.page_filter = std::move(scope);
        applied.emplace_back("applied_follow_up_page_scope");
    }
    return merge;
}

// Switches the memory on whatever it was before, so call it only when merge_follow_up reported the
// memory as enabled; otherwise a session that had turned it off would find it on again.
void store_plan(std::string_view session_id, const QueryPlan& plan, std::string_view question) {
    SessionContextState state = get_session_context_state(session_id).value_or(SessionContextState{});
    state.last_plan = StoredQueryPlan{plan.metric, std::string(question), plan.fields};
    state.memory_enabled = true;
    set_session_context_state(session_id, std::move(state));
}

}  // namespace ffi::nl_dispatcher
