// Writes a PageOutput as pretty JSON through the project's one JSON writer, so numbers, escapes
// and layout match every other stored text.
#include "sitelens/page/formatters/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>
#include <optional>
#include <utility>

#include "sitelens/json/json_writer.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/spare_texts.h"

namespace sitelens::page::formatters::json {
namespace {

using nlohmann::ordered_json;

// Turns a page's record into JSON by two separate routes. to_json builds a JSON tree with
// build_value and prints it indented, members in the order they were assigned. to_sorted_text
// skips the tree: StoredText appends compact text straight to one string, members in byte order,
// masking URL credentials as it goes. Both write the same members, absent values as null, so a new
// member has to be added to both. warnings_sorted_text uses the second route for a list of
// warnings alone.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
    // An absent value becomes JSON null, so its member stays in the object instead of
    // disappearing.
    if (!value) return nullptr;
    return ordered_json(*value);
}

ordered_json tag_texts(const std::optional<content::TagTexts>& texts) {
    if (!texts) return nullptr;
    // Made an object up front, so a present but empty map gives {} while an absent one gives null.
    ordered_json object = ordered_json::object();
    for (const auto& [tag, list] : *texts) object[tag] = list;
    return object;
}

ordered_json ngram_counts(const std::optional<semantic::NgramCounts>& counts) {
    if (!counts) return nullptr;
    return semantic::ngram_counts_to_ordered_json(*counts);
}

ordered_json warnings(const std::vector<output::WarningOutput>& list) {
    // A default-constructed value would be null; starting from an array makes an empty list come
    // out as [].
    ordered_json array = ordered_json::array();
    for (const auto& warning : list) array.push_back(output::to_ordered_json(warning));
    return array;
}

// Null means there is no link list at all, [] that the list is there but empty. Readers of the
// JSON can tell the two apart.
ordered_json links(const std::optional<std::vector<analyzers::link::LinkInfo>>& list) {
    if (!list) return nullptr;
    ordered_json array = ordered_json::array();
    for (const auto& link : *list) array.push_back(analyzers::link::to_ordered_json(link));
    return array;
}

// The stored texts, written in one pass from the record: members in byte order of their keys, every
// string as it is written with the credentials of the URLs inside it masked. Masking each string
// gives the text masking the whole would: "://" only ever occurs inside a string, and the closing
// quote ends any URL authority.
class StoredText {
public:
    // Keeps a reference and no buffer of its own: the string must outlive the writer, and the
    // caller may append to it between calls.
    explicit StoredText(std::string& out) : out_(out) {}

    void text(std::string_view value) {
        // An offset rather than a pointer, since appending may move the string's storage. It also
        // limits the masking to this value, so earlier text is not scanned again.
        const std::size_t start = out_.size();
        ::sitelens::json::append_string(out_, value);
        mask_from(start);
    }
    void optional_text(const std::optional<std::string>& value) {
        if (value) {
            text(*value);
        } else {
            out_ += "null";
        }
    }
    void texts(const std::vector<std::string>& list) {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out_ += ',';
            text(list[i]);
        }
        out_ += ']';
    }
    void number(std::uint64_t value) {
        // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 characters are
        // enough and the conversion's error code needs no check.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
    }
    void number(const std::optional<std::uint64_t>& value) {
        if (value) {
            number(*value);
        } else {
            out_ += "null";
        }
    }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    // A record carried in its JSON form.
    void value(const nlohmann::ordered_json& value) {
        const std::size_t start = out_.size();
        // Members inside the record are sorted by the dump. The record is then masked as one
        // piece, which covers the strings at every depth.
        out_ += ::sitelens::json::dump_sorted(value);
        mask_from(start);
    }
    void value(const std::optional<nlohmann::ordered_json>& value) {
        if (value) {
            // The parameter hides the method's name, so the call to the other overload has to go
            // through this.
            this->value(*value);
        } else {
            out_ += "null";
        }
    }
    // Starts a member; `key` needs no escaping.
    void key(std::string_view key, bool first = false) {
        // The comma belongs to the member that follows it. Pass `first` for the first member after
        // open(), or the object would begin with "{,".
        if (!first) out_ += ',';
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }
    void open() { out_ += '{'; }
    void close() { out_ += '}'; }

    void warnings(const std::vector<output::WarningOutput>& list) {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out_ += ',';
            const auto& warning = list[i];
            open();
            // Each warning is a new object, so `first` is given again here. The four keys are
            // written in byte order by hand: key, link, message, severity.
            key("key", true);
            optional_text(warning.key);
            key("link");
            optional_text(warning.link);
            key("message");
            text(warning.message);
            key("severity");
            text(output::severity_name(warning.severity));
            close();
        }
        out_ += ']';
    }

    void tag_texts(const std::optional<content::TagTexts>& tags) {
        if (!tags) {
            out_ += "null";
            return;
        }
        // A std::map: its tags are in byte order already.
        open();
        // The comma is tracked here because key() does not escape, while a tag goes through
        // text(). Tags h1 and h2 holding A and B give {"h1":["A"],"h2":["B"]}.
        bool first = true;
        for (const auto& [tag, list] : *tags) {
            if (!first) out_ += ',';
            first = false;
            text(tag);
            out_ += ':';
            texts(list);
        }
        close();
    }

    void links(const std::optional<std::vector<analyzers::link::LinkInfo>>& list) {
        if (!list) {
            out_ += "null";
            return;
        }
        out_ += '[';
        for (std::size_t i = 0; i < list->size(); ++i) {
            const auto& link = (*list)[i];
            if (i > 0) out_ += ',';
            open();
            // Byte order again: "is_file" comes before "is_internal" because 'f' is below 'n' only
            // after the shared "is_" is passed and 'f' meets 'i'.
            key("anchor_text", true);
            text(link.anchor_text);
            key("is_file");
            boolean(link.is_file);
            key("is_internal");
            boolean(link.is_internal);
            key("url");
            text(link.url);
            close();
        }
        out_ += ']';
    }

    // A phrase -> count table, phrases in byte order: sorted as views of the table's own phrases.
    void ngram_counts(const std::optional<semantic::NgramCounts>& counts) {
        if (!counts) {
            out_ += "null";
            return;
        }
        // Kept by the thread: every stored page orders its three tables.
        thread_local std::vector<semantic::NgramCounts::value_type> entries;
        // The entries refer to phrases owned by this table, so they may be read only while it
        // lives. What stays in the vector after the return must not be used.
        counts->in_phrase_order(entries);
        open();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) out_ += ',';
            text(entries[i].first);
            out_ += ':';
            number(entries[i].second);
        }
        close();
    }

private:
    // Masks the credentials of URLs in what was written since `start`. A URL's user information
    // always ends in '@', so text without "://" followed by '@' is left as it is, without a copy.
    void mask_from(std::size_t start) {
        const std::string_view written = std::string_view(out_).substr(start);
        const std::size_t scheme_end = written.find("://");
        // The '@' is looked for from the first "://" onwards, so one that stands before it does
        // not count. One anywhere later does, even outside a URL; the masking function then
        // decides what to change.
        if (scheme_end == std::string_view::npos || written.find('@', scheme_end) == std::string_view::npos) return;
        std::string masked = redact::mask_url_passwords(written);
        // The masked text may differ in length, so the written part is cut off and appended anew.
        // `masked` is a string of its own; `written` looks into out_ and must not be read from
        // here on.
        out_.resize(start);
        out_ += masked;
    }

    std::string& out_;
};

// Declared early because to_value calls it before its definition near the end.
ordered_json build_value(const output::PageOutput& page);

}  // namespace

ordered_json to_value(const output::PageOutput& page) { return build_value(page); }

namespace {

// Near the text's final size, so that a page's record is not copied as it grows: links, findings
// and n-gram tables make most of it.
std::size_t warnings_size(const std::vector<output::WarningOutput>& warnings) {
    // Two bytes for the brackets. Each warning then adds 64 for its keys, quotes, punctuation and
    // severity name, plus its own texts: one warning with a 20-byte message and no key or link
    // gives 2 + 64 + 20 = 86. Escapes are not counted.
    std::size_t size = 2;
    for (const auto& warning : warnings) {
        size += 64 + warning.message.size() + (warning.key ? warning.key->size() : 0) +
                (warning.link ? warning.link->size() : 0);
    }
    return size;
}

std::size_t expected_size(const output::PageOutput& page) {
    // This is an estimate and no limit, as the string can still grow. A page with no warnings,
    // lists, links or n-grams gives 4096 + 2 = 4098, and with the added quarter 4098 + 1024 =
    // 5122.
    std::size_t size = 4096 + warnings_size(page.warnings);
    for (const auto* list : {&page.internal_links, &page.external_links, &page.stylesheets, &page.scripts,
                             &page.images, &page.web_vitals_recommendations}) {
        // Two quotes and a comma per text, with a byte to spare.
        for (const auto& text : *list) size += 4 + text.size();
    }
    // A flat guess per link; the lengths of its anchor text and URL are not looked at.
    if (page.link_analysis) size += 160 * page.link_analysis->size();
    for (const auto* table : {&page.ngrams_1, &page.ngrams_2, &page.ngrams_3}) {
        // The first dereference reaches the optional and tests whether the table is there; the
        // second reads its size.
        if (*table) size += 32 * (*table)->size();
    }
    // The analyzers' records are not counted: a margin keeps them from doubling the buffer.
    return size + size / 4;
}

}  // namespace

// Nothing sorts the top-level members: their order is that of the calls below. A new member must
// be put at its byte position, or the text is no longer sorted.
std::string to_sorted_text(const output::PageOutput& page) {
    // Room of an earlier page's text, once the store is done with it.
    std::string out = utils::spare_texts::take(expected_size(page));
    // The writer only appends and never clears, so `out` has to be empty at this point for the
    // result to be one JSON object.
    StoredText w(out);
    w.open();
    // The keys in byte order.
    w.key("accessibility_analysis", true);
    w.value(page.accessibility_analysis);
    w.key("additional_info");
    w.tag_texts(page.additional_info);
    w.key("anthropic_analysis");
    w.value(page.anthropic_analysis);
    w.key("author");
    w.optional_text(page.author);
    w.key("base_domain");
    w.text(page.base_domain);
    w.key("content_hash");
    w.optional_text(page.content_hash);
    w.key("css_analysis");
    w.value(page.css_analysis);
    w.key("date");
    w.optional_text(page.date);
    w.key("deepseek_analysis");
    w.value(page.deepseek_analysis);
    w.key("description");
    w.optional_text(page.description);
    w.key("encoding");
    w.text(page.encoding);
    w.key("external_links");
    w.texts(page.external_links);
    w.key("gemini_analysis");
    w.value(page.gemini_analysis);
    w.key("headings");
    w.tag_texts(page.headings);
    w.key("hostname");
    w.optional_text(page.hostname);
    w.key("images");
    w.texts(page.images);
    w.key("internal_links");
    w.texts(page.internal_links);
    w.key("javascript_analysis");
    w.value(page.javascript_analysis);
    w.key("link_analysis");
    w.links(page.link_analysis);
    w.key("ngrams_1");
    // The three tables share the thread's one entry vector. That works because each table is
    // written out completely before the next one fills it.
    w.ngram_counts(page.ngrams_1);
    w.key("ngrams_2");
    w.ngram_counts(page.ngrams_2);
    w.key("ngrams_3");
    w.ngram_counts(page.ngrams_3);
    w.key("og_description");
    w.optional_text(page.og_description);
    w.key("og_image");
    w.optional_text(page.og_image);
    w.key("og_title");
    w.optional_text(page.og_title);
    w.key("openai_analysis");
    w.value(page.openai_analysis);
    w.key("redirected_to");
    w.optional_text(page.redirected_to);
    w.key("scripts");
    w.texts(page.scripts);
    w.key("sitename");
    w.optional_text(page.sitename);
    w.key("ssl_expiration_date");
    w.optional_text(page.ssl_expiration_date);
    w.key("ssl_issuer_name");
    w.optional_text(page.ssl_issuer_name);
    w.key("structured_data_analysis");
    w.value(page.structured_data_analysis);
    // Comes after "structured_data_analysis" because the keys first differ at their third byte,
    // and 'r' is below 'y'.
    w.key("stylesheets");
    w.texts(page.stylesheets);
    w.key("title");
    w.optional_text(page.title);
    w.key("total_load_time_millis");
    w.number(page.total_load_time_millis);
    w.key("total_word_count");
    // The count is not optional: a page without words is stored as 0, whereas the timings around
    // it are null when absent.
    w.number(static_cast<std::uint64_t>(page.total_word_count));
    w.key("ttfb_millis");
    w.number(page.ttfb_millis);
    w.key("twitter_description");
    w.optional_text(page.twitter_description);
    w.key("twitter_image");
    w.optional_text(page.twitter_image);
    w.key("twitter_title");
    w.optional_text(page.twitter_title);
    w.key("url");
    w.text(page.url);
    w.key("warnings");
    w.warnings(page.warnings);
    w.key("web_vitals_metrics");
    w.value(page.web_vitals_metrics);
    w.key("web_vitals_recommendations");
    w.texts(page.web_vitals_recommendations);
    w.key("web_vitals_score");
    // Appended to the string directly, which fits in place because the writer holds nothing back:
    // the key is already in `out` and close() adds the brace after the number.
    out += ::sitelens::json::format_f64(page.web_vitals_score);
    w.close();
    return out;
}

// Goes through the same method as the "warnings" member of to_sorted_text, so the same list gives
// the same text in both, masking included. An empty list gives [].
std::string warnings_sorted_text(const std::vector<output::WarningOutput>& warnings) {
    std::string out;
    out.reserve(warnings_size(warnings));
    StoredText(out).warnings(warnings);
    return out;
}

namespace {

// The JSON type keeps insertion order, so the sequence of assignments is the member order to_json
// prints. Moving a line changes the output.
ordered_json build_value(const output::PageOutput& page) {
    ordered_json out = ordered_json::object();
    out["url"] = page.url;
    out["base_domain"] = page.base_domain;
    out["encoding"] = page.encoding;
    out["title"] = or_null(page.title);
    out["description"] = or_null(page.description);
    out["author"] = or_null(page.author);
    out["hostname"] = or_null(page.hostname);
    out["sitename"] = or_null(page.sitename);
    out["date"] = or_null(page.date);
    out["og_title"] = or_null(page.og_title);
    out["og_description"] = or_null(page.og_description);
    out["og_image"] = or_null(page.og_image);
    out["twitter_title"] = or_null(page.twitter_title);
    out["twitter_description"] = or_null(page.twitter_description);
    out["twitter_image"] = or_null(page.twitter_image);
    out["warnings"] = warnings(page.warnings);
    out["internal_links"] = page.internal_links;
    out["external_links"] = page.external_links;
    out["total_word_count"] = page.total_word_count;
    out["content_hash"] = or_null(page.content_hash);
    out["headings"] = tag_texts(page.headings);
    out["additional_info"] = tag_texts(page.additional_info);
    out["ttfb_millis"] = or_null(page.ttfb_millis);
    out["total_load_time_millis"] = or_null(page.total_load_time_millis);
    out["stylesheets"] = page.stylesheets;
    out["scripts"] = page.scripts;
    out["images"] = page.images;
    out["web_vitals_metrics"] = page.web_vitals_metrics;
    out["web_vitals_score"] = page.web_vitals_score;
    out["web_vitals_recommendations"] = page.web_vitals_recommendations;
    out["css_analysis"] = or_null(page.css_analysis);
    out["structured_data_analysis"] = or_null(page.structured_data_analysis);
    out["javascript_analysis"] = or_null(page.javascript_analysis);
    out["anthropic_analysis"] = or_null(page.anthropic_analysis);
    out["deepseek_analysis"] = or_null(page.deepseek_analysis);
    out["openai_analysis"] = or_null(page.openai_analysis);
    out["gemini_analysis"] = or_null(page.gemini_analysis);
    out["accessibility_analysis"] = or_null(page.accessibility_analysis);
    // Links, like warnings, tag texts and n-gram tables, have a helper of their own that builds
    // their JSON form; or_null serves the optionals whose value converts directly.
    out["link_analysis"] = links(page.link_analysis);
    out["ssl_expiration_date"] = or_null(page.ssl_expiration_date);
    out["ssl_issuer_name"] = or_null(page.ssl_issuer_name);
    out["ngrams_1"] = ngram_counts(page.ngrams_1);
    out["ngrams_2"] = ngram_counts(page.ngrams_2);
    out["ngrams_3"] = ngram_counts(page.ngrams_3);
    out["redirected_to"] = or_null(page.redirected_to);
    return out;
}

}  // namespace

// Building the tree and printing it both happen inside the try block, so a standard exception from
// either comes back as a failed result with its message.
Result<std::string> to_json(const output::PageOutput& page) {
    try {
        return ::sitelens::json::dump(to_value(page), ::sitelens::json::Style::Pretty);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace sitelens::page::formatters::json
