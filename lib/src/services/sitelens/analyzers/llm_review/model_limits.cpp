// The embedded limit tables, their CSV reading and the lookups.
#include "sitelens/analyzers/llm_review/model_limits.h"

#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "sitelens/i18n/keyed_log.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::analyzers::llm_review {
namespace {

// Turns two embedded CSV tables into maps from a model name to its output-token limit and answers
// lookups from them. The text is split into records, each record is paired with the header's
// column names, and a callback stores the row or logs why it was passed over. Both maps are
// function-local statics, built by the first lookup that needs them and only read afterwards. A
// lookup finds its row only because the asked name gets the same key treatment as the table's
// names, so the two sides must change together.
constexpr std::string_view OPENAI_TABLE = R"(Model Name,Context Window,Max Output,Use Max Completion
GPT-5,"400,000","128,000",TRUE
GPT-5 pro,"400,000","128,000",TRUE
GPT-5 mini,"200,000","65,536",TRUE
GPT-5 nano,"128,000","32,768",TRUE
GPT-4.1-mini,"200,000","16,384",FALSE
GPT-4.1,"200,000","16,384",FALSE
gpt-oss-120b,"32,768","4,096",FALSE
gpt-oss-20b,"16,384","4,096",FALSE
o4-mini-deep-research,"200,000","100,000",FALSE
o3-deep-research,"200,000","100,000",FALSE
computer-use-preview,"128,000","16,384",FALSE
gpt-realtime,"32,768","4,096",FALSE
gpt-realtime-mini,"16,384","4,096",FALSE
gpt-audio,"32,768","4,096",FALSE
gpt-audio-mini,"16,384","4,096",FALSE
GPT-4o,"128,000","16,384",FALSE
GPT-4o mini,"128,000","16,384",FALSE
GPT-4o Search Preview,"128,000","16,384",FALSE
GPT-4o mini Search Preview,"128,000","16,384",FALSE
GPT-4 Turbo,"128,000","4,096",FALSE
GPT-4,"8,192","4,096",FALSE
GPT-3.5 Turbo,"16,385","4,096",FALSE
o4-mini,"200,000","100,000",FALSE
o3,"200,000","100,000",FALSE
o3-pro,"200,000","100,000",FALSE
o3-mini,"128,000","65,536",FALSE
o1,"200,000","100,000",FALSE
o1-pro,"200,000","100,000",FALSE
o1-mini (Deprecated),"128,000","65,536",FALSE
GPT-5-Codex,"400,000","128,000",FALSE
codex-mini-latest,"128,000","32,768",FALSE
)";

// The limits here have no thousands separators, so they need no quotes and go to the number parser
// as they stand. Names are matched whole, so an alias and its dated form each need a row of their
// own.
constexpr std::string_view ANTHROPIC_TABLE = R"(model,max_tokens
claude-sonnet-4-5-20250929,64000
claude-sonnet-4-5,64000
claude-sonnet-4-20250514,64000
claude-sonnet-4-0,64000
claude-3-7-sonnet-20250219,64000
claude-3-7-sonnet-latest,64000
claude-opus-4-1-20250805,32000
claude-opus-4-1,32000
claude-opus-4-20250514,32000
claude-opus-4-0,32000
claude-3-5-haiku-20241022,8192
claude-3-5-haiku-latest,8192
claude-3-haiku-20240307,4096
claude-haiku-4-5,64000
)";

using Record = std::vector<std::string>;
using Columns = std::map<std::string, std::string, std::less<>>;

// The records of a small CSV text: fields split at commas, a quoted field may hold commas and
// doubled quotes. The tables are ours, so nothing more is needed.
std::vector<Record> csv_records(std::string_view text) {
    std::vector<Record> records;
    Record record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one literal quote, and the extra step skips
            // its second half. The test must come before the closing-quote case, or the first of
            // the two would end the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            // The enclosing quotes are dropped, so "400,000" in the table arrives as the single
            // field 400,000 with its comma kept.
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            // A line end closes both the field and the record. A blank line therefore yields a
            // record with one empty field, which for_each_row reports as a wrong width.
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            // A moved-from vector or string has an unspecified value, so clearing it is what
            // guarantees that the next record starts empty.
            record.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    // Picks up a last line without a line break. Text that ends in a line break leaves both empty
    // here, so no stray empty record is added.
    if (!field.empty() || !record.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

// Each record as a map from the header's column names; a record of another width is unreadable.
template <class Row>
void for_each_row(std::string_view table, Row row) {
    const auto records = csv_records(table);
    if (records.empty()) return;
    const Record& header = records.front();
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        // A limit written without its quotes ends up here: 400,000 would split in two and give a
        // five-field record under the four-column header. The callback gets no columns and an
        // error text, and the remaining rows are still read.
        if (record.size() != header.size()) {
            row(std::optional<Columns>(), "found record with " + std::to_string(record.size()) + " fields, but the previous record has " +
                                  std::to_string(header.size()) + " fields");
            continue;
        }
        Columns columns;
        for (std::size_t i = 0; i < header.size(); ++i) columns[header[i]] = record[i];
        row(std::optional(std::move(columns)), std::string());
    }
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // std::from_chars does not accept a leading plus, so one is removed first. A lone "+" becomes
    // empty text and is refused below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must use up the whole text: "12x" stops early and is refused, as are a minus sign
    // and a value above 4294967295.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

const std::map<std::string, TokenLimit>& openai_limits() {
    // Initialisation of a local static runs once even when several threads arrive together, which
    // matters because lookups are made on review worker threads. Row warnings are therefore logged
    // once, not on each lookup.
    static const auto limits = [] {
        std::map<std::string, TokenLimit> map;
        for_each_row(OPENAI_TABLE, [&](std::optional<Columns> columns, const std::string& error) {
            // The empty optional is tested first, so the column checks never touch a row that
            // could not be read.
            if (!columns || !columns->count("Model Name") || !columns->count("Max Output") ||
                !columns->count("Use Max Completion")) {
                log::warn_with_params("openai.model_limits_row_error",
                                      {{"error", error.empty() ? std::string("missing field") : error}});
                return;
            }
            std::string output = (*columns)["Max Output"];
            // Removes the thousands separators, so "128,000" is parsed as 128000; the parser would
            // otherwise stop at the comma.
            std::erase(output, ',');
            const auto limit = parse_u32(unicode::trim_white_space(output));
            const bool flag = ascii::to_lower(unicode::trim_white_space((*columns)["Use Max Completion"])) == "true";
            // An unreadable limit keeps the row with the fallback limit and its own flag, whereas
            // the Anthropic reader drops such a row. If two names normalise to the same key, the
            // later row wins.
            map[normalize_model_key((*columns)["Model Name"])] = TokenLimit{limit.value_or(FALLBACK_MAX_TOKENS), flag};
        });
        if (map.empty()) log::warn("openai.model_limits_empty");
        return map;
    }();
    return limits;
}

const std::map<std::string, std::uint32_t>& anthropic_limits() {
    static const auto limits = [] {
        std::map<std::string, std::uint32_t> map;
        for_each_row(ANTHROPIC_TABLE, [&](std::optional<Columns> columns, const std::string& error) {
            if (!columns || !columns->count("model") || !columns->count("max_tokens")) {
                log::warn_with_params("anthropic.model_limits_row_error",
                                      {{"error", error.empty() ? std::string("missing field") : error}});
                return;
            }
            const auto limit = parse_u32((*columns)["max_tokens"]);
            // Without a readable limit the row is left out, so a lookup of that model later warns
            // and returns the fallback.
            if (!limit) {
                log::warn_with_params("anthropic.model_limits_row_error",
                                      {{"error", "invalid digit found in string"}});
                return;
            }
            // Names are only lower-cased here, with no trimming or blank replacement, and
            // anthropic_max_tokens treats the asked name the same way.
            map[unicode::to_lower((*columns)["model"])] = *limit;
        });
        if (map.empty()) log::warn("anthropic.model_limits_empty");
        return map;
    }();
    return limits;
}

}  // namespace

std::string normalize_model_key(std::string_view name) {
    // Without a "(" the search gives npos, and substr then keeps the whole name.
    name = name.substr(0, name.find('('));
    // Trimming has to follow the cut: "o1-mini (Deprecated)" leaves "o1-mini " with a blank at the
    // end, which would otherwise turn into a trailing "-".
    const std::string lowered = unicode::to_lower(unicode::trim_white_space(name));
    // Runs of white space become one "-"; collapse first, then swap the single blanks.
    std::string key = unicode::collapse_white_space(lowered);
    for (char& c : key) {
        if (c == ' ') c = '-';
    }
    return key;
}

TokenLimit openai_token_limit(std::string_view model) {
    const auto& limits = openai_limits();
    // The match is exact after normalising: "gpt-5-mini" finds the row "GPT-5 mini" with 65536
    // tokens, but a name with a further suffix does not fall back to its base model.
    if (const auto found = limits.find(normalize_model_key(model)); found != limits.end()) return found->second;
    log::warn_with_params("openai.model_limit_unknown", {{"model", std::string(model)}});
    return TokenLimit{FALLBACK_MAX_TOKENS, true};
}

std::uint32_t anthropic_max_tokens(std::string_view model) {
    const auto& limits = anthropic_limits();
    if (const auto found = limits.find(unicode::to_lower(model)); found != limits.end()) return found->second;
    log::warn_with_params("anthropic.model_limit_unknown", {{"model", std::string(model)}});
    return FALLBACK_MAX_TOKENS;
}

}  // namespace sitelens::analyzers::llm_review
