// PCRE2 behind utils::Regex. The compiled code is shared read-only between threads; the match
// context (limits, JIT stack) and the match data are per thread, since PCRE2 lets neither be used
// by two matches at once.
#include "sitelens/utils/regex.h"

// Must come before the include: pcre2.h maps its generic names to the 8-bit functions only when
// the width is already set. With byte-sized code units, every offset PCRE2 reports is a byte
// offset into the UTF-8 subject and can go straight to substr.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "sitelens/utils/utf8.h"

namespace sitelens::utils {

namespace {

using NameTable = std::vector<std::pair<std::string, std::size_t>>;

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// UTF makes a character a code point and UCP gives \w, \d and \b their Unicode meaning.
// DOLLAR_ENDONLY keeps $ from matching before a final newline, though multiline mode overrides it.
// NEVER_BACKSLASH_C rejects patterns with \C, which could end a match in the middle of a
// character.
constexpr std::uint32_t FIXED_OPTIONS = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
// Heap for the interpreter's backtracking frames, in KiB; the depth limit usually bites first.
constexpr std::uint32_t HEAP_LIMIT_KIB = 64 * 1024;
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 8 * 1024 * 1024;

// One thread's match context and match data, grown to the largest group count it has met.
class ThreadMatcher {
public:
    ThreadMatcher() {
        context_ = pcre2_match_context_create(nullptr);
        // With a null context pcre2_match falls back to the limits built into the library.
        if (context_ == nullptr) return;
        pcre2_set_match_limit(context_, Regex::MATCH_LIMIT);
        pcre2_set_depth_limit(context_, Regex::DEPTH_LIMIT);
        pcre2_set_heap_limit(context_, HEAP_LIMIT_KIB);
        jit_stack_ = pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr);
        // With a null callback PCRE2 takes the third argument as the stack itself. Without an
        // assigned stack, JIT code has just 32 KiB of the machine stack to work in.
        if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
    ~ThreadMatcher() {
        pcre2_match_data_free(data_);
        pcre2_jit_stack_free(jit_stack_);
        pcre2_match_context_free(context_);
    }
    // The raw pointers are freed in the destructor, so a copy would free them twice.
    ThreadMatcher(const ThreadMatcher&) = delete;
    ThreadMatcher& operator=(const ThreadMatcher&) = delete;

    // Match data with room for `pairs` offset pairs, or null when memory ran out.
    pcre2_match_data* data(std::uint32_t pairs) {
        // A larger block serves smaller patterns too, so it is replaced only to grow. Growing
        // frees the old block, which makes pointers from an earlier call invalid. If creation
        // fails, data_ is left null and the next call tries again.
        if (data_ != nullptr && pcre2_get_ovector_count(data_) >= pairs) return data_;
        pcre2_match_data_free(data_);
        data_ = pcre2_match_data_create(pairs, nullptr);
        return data_;
    }
    pcre2_match_context* context() const { return context_; }

private:
    pcre2_match_context* context_ = nullptr;
    pcre2_jit_stack* jit_stack_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

// All patterns used on a thread share this one matcher, so the offsets of one match last only
// until the next match on that thread, whichever Regex runs it.
ThreadMatcher& thread_matcher() {
    thread_local ThreadMatcher matcher;
    return matcher;
}

// Continuation bytes have the form 10xxxxxx, which the 0xC0 mask picks out. In "aéb", stepping
// from 1 lands on the second byte of é at 2 and moves on to 3. `at` must be below the subject's
// size; the result can equal it.
std::size_t next_char_boundary(std::string_view subject, std::size_t at) {
    ++at;
    while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) ++at;
    return at;
}

std::string compile_error_text(int code, std::size_t offset) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return fmt::format("error {}", code);
    return fmt::format("invalid regular expression at offset {}: {}", offset, reinterpret_cast<const char*>(buffer));
}

// The table holds `count` entries of equal size, each a group number in two bytes, high byte
// first, then a zero-terminated name. Bytes 0x00 0x02 before "year" mean group 2. Without named
// groups the loop does not run and the table pointer is never read.
NameTable read_names(const pcre2_code* code) {
    std::uint32_t count = 0;
    std::uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    NameTable names;
    for (std::uint32_t i = 0; i < count; ++i) {
        const PCRE2_SPTR entry = table + i * entry_size;
        const std::size_t group = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
        names.emplace_back(reinterpret_cast<const char*>(entry + 2), group);
    }
    return names;
}

}  // namespace

// Filled in by compile and only read afterwards, which is what lets threads share it without a
// lock.
struct Regex::Compiled {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::string pattern;
    // Leaves out the whole match, group 0, hence the + 1 wherever offset pairs are counted.
    std::size_t capture_count = 0;
    // Shared with each Captures, so names can still be looked up after the Regex is gone.
    std::shared_ptr<const NameTable> names;

    // Runs one match at `from`; true when it matched. Limit hits and every other failure are false.
    bool run(std::string_view subject, std::size_t from, std::uint32_t options, pcre2_match_data* data) const {
        // Skipping the UTF check avoids rescanning the subject on each step of a walk, but PCRE2's
        // behaviour is undefined on invalid text. Callers must therefore validate the subject
        // first and pass a `from` on a character boundary.
        const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                                   options | PCRE2_NO_UTF_CHECK, data, thread_matcher().context());
        return rc >= 0;
    }

    Captures captures_of(std::string_view subject, pcre2_match_data* data) const {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        Captures result;
        result.names_ = names;
        result.groups_.reserve(capture_count + 1);
        for (std::size_t i = 0; i <= capture_count; ++i) {
            const PCRE2_SIZE start = ovector[2 * i];
            const PCRE2_SIZE end = ovector[2 * i + 1];
            // A group that took no part keeps an empty slot, so positions still equal group
            // numbers: (a)|(b) on "b" gives group 1 empty and group 2 as 0 to 1.
            if (start == PCRE2_UNSET || start > end) {
                result.groups_.emplace_back();
                continue;
            }
            result.groups_.push_back(Match{start, end, subject.substr(start, end - start)});
        }
        return result;
    }

    // Calls `on_match(data)` for every match left to right; stops early when it returns false.
    template <class OnMatch>
    void walk(std::string_view subject, OnMatch&& on_match) const {
        if (!utf8::is_valid(subject)) return;
        pcre2_match_data* data = thread_matcher().data(static_cast<std::uint32_t>(capture_count + 1));
        if (data == nullptr) return;
        std::size_t from = 0;
        std::uint32_t options = 0;
        // `from` may equal the size, since an empty match can sit at the very end.
        while (from <= subject.size()) {
            if (!run(subject, from, options, data)) {
                // After an empty match, retry one character further on without the restriction.
                if (options == 0 || from >= subject.size()) return;
                from = next_char_boundary(subject, from);
                options = 0;
                continue;
            }
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
            const std::size_t start = ovector[0];
            const std::size_t end = ovector[1];
            if (start > end) return;  // \K inside a look-ahead; nothing sensible to report
            // The callback must read its offsets before returning and must not run another match
            // on this thread, which would overwrite `data`.
            if (!on_match(data)) return;
            from = end;
            // After an empty match, the next try asks for a non-empty one at the same spot, or the
            // loop would find the same empty match forever. For a* on "baa": empty at 0, the retry
            // at 0 fails, the search from 1 finds 1 to 3, then comes an empty match at 3 and the
            // walk ends.
            options = start == end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        }
    }
};

std::optional<Match> Captures::named(std::string_view name) const {
    // A default-built Captures has no table. An unknown name and a group that took no part both
    // give nullopt.
    if (!names_) return std::nullopt;
    for (const auto& [group_name, index] : *names_) {
        if (group_name == name && index < groups_.size()) return groups_[index];
    }
    return std::nullopt;
}

std::string_view Captures::text(std::size_t index) const {
    // A number out of range, an unset group and a group that matched nothing all read as empty
    // text.
    if (index >= groups_.size() || !groups_[index]) return {};
    return groups_[index]->text;
}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    std::uint32_t flags = FIXED_OPTIONS;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dot_all) flags |= PCRE2_DOTALL;
    if (options.extended) flags |= PCRE2_EXTENDED;

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* raw = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                    &error_code, &error_offset, nullptr);
    if (raw == nullptr) return fail(compile_error_text(error_code, error_offset));

    auto compiled = std::make_shared<Compiled>();
    compiled->code.reset(raw);
    compiled->pattern = std::string(pattern);
    // JIT is an optimisation only: where the platform refuses it the interpreter runs instead.
    pcre2_jit_compile(raw, PCRE2_JIT_COMPLETE);
    // PCRE2 writes this value as 32 bits through an untyped pointer, so it cannot go directly into
    // the size_t field.
    std::uint32_t groups = 0;
    pcre2_pattern_info(raw, PCRE2_INFO_CAPTURECOUNT, &groups);
    compiled->capture_count = groups;
    compiled->names = std::make_shared<const NameTable>(read_names(raw));
    return Regex(std::move(compiled));
}

bool Regex::is_match(std::string_view subject) const { return find(subject).has_value(); }

std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
    if (from > subject.size() || !utf8::is_valid(subject)) return std::nullopt;
    // A start inside a character is refused because run turns off PCRE2's own check.
    if (from < subject.size() && (static_cast<unsigned char>(subject[from]) & 0xC0) == 0x80) return std::nullopt;
    pcre2_match_data* data = thread_matcher().data(static_cast<std::uint32_t>(compiled_->capture_count + 1));
    // The whole subject goes in with an offset, not a substring, so look-behinds and \b see the
    // text before `from`, and ^ does not match there merely because the search starts there.
    if (data == nullptr || !compiled_->run(subject, from, 0, data)) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    if (ovector[0] > ovector[1]) return std::nullopt;
    return Match{ovector[0], ovector[1], subject.substr(ovector[0], ovector[1] - ovector[0])};
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    compiled_->walk(subject, [&](pcre2_match_data* data) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        matches.push_back(Match{ovector[0], ovector[1], subject.substr(ovector[0], ovector[1] - ovector[0])});
        return true;
    });
    return matches;
}

std::optional<Captures> Regex::captures(std::string_view subject) const {
    std::optional<Captures> first;
    compiled_->walk(subject, [&](pcre2_match_data* data) {
        // Copied out of the match data, which the thread's next match overwrites.
        first = compiled_->captures_of(subject, data);
        return false;
    });
    return first;
}

std::vector<Captures> Regex::captures_all(std::string_view subject) const {
    std::vector<Captures> all;
    compiled_->walk(subject, [&](pcre2_match_data* data) {
        all.push_back(compiled_->captures_of(subject, data));
        return true;
    });
    return all;
}

namespace {

// Expands $n, ${n}, ${name} and $$ of a replacement text for one match.
void append_expansion(std::string& out, std::string_view replacement, const Captures& groups) {
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        if (c != '$' || i + 1 >= replacement.size()) {
            out += c;
            continue;
        }
        const char next = replacement[i + 1];
        if (next == '$') {
            out += '$';
            ++i;
        } else if (next >= '0' && next <= '9') {
            std::size_t index = static_cast<std::size_t>(next - '0');
            ++i;
            // At most two digits are taken, whether or not the group exists: $123 is group 12
            // followed by a literal 3. Writing ${1}2 puts a literal 2 after group 1.
            if (i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
                index = index * 10 + static_cast<std::size_t>(replacement[i + 1] - '0');
                ++i;
            }
            out += groups.text(index);
        } else if (next == '{') {
            const std::size_t close = replacement.find('}', i + 2);
            if (close == std::string_view::npos) {
                // Without a closing brace the $ is literal, and the following characters are
                // copied by later rounds of the loop.
                out += c;
                continue;
            }
            const std::string_view name = replacement.substr(i + 2, close - i - 2);
            const bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
            if (numeric) {
                // The four-digit cap keeps std::stoul from throwing on a huge number; longer ones
                // expand to nothing, like a group that does not exist.
                out += name.size() <= 4 ? groups.text(std::stoul(std::string(name))) : std::string_view{};
            } else if (const auto group = groups.named(name)) {
                out += group->text;
            }
            i = close;
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    std::size_t copied = 0;
    bool any = false;
    compiled_->walk(subject, [&](pcre2_match_data* data) {
        const Captures groups = compiled_->captures_of(subject, data);
        // Group 0 is set here, because walk stops before calling back when a match's start lies
        // past its end.
        const Match& whole = *groups[0];
        // Copies the untouched text since the previous match. Replacing \d+ by <$0> in "a1b22"
        // appends "a", "<1>", "b" and "<22>", with `copied` going from 0 to 2 to 5.
        out.append(subject.substr(copied, whole.start - copied));
        append_expansion(out, replacement, groups);
        copied = whole.end;
        any = true;
        return true;
    });
    // Also the result for a subject that is not valid UTF-8, since walk reports no matches there.
    if (!any) return std::string(subject);
    out.append(subject.substr(copied));
    return out;
}

const std::string& Regex::pattern() const { return compiled_->pattern; }

std::size_t Regex::capture_count() const { return compiled_->capture_count; }

}  // namespace sitelens::utils
