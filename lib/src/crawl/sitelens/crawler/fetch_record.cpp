// The fetch record's JSON text, written straight from the typed record.
#include "sitelens/crawler/fetch_record.h"

#include <string_view>

#include "sitelens/json/json_writer.h"

namespace sitelens::crawler {

// Builds the JSON by appending members to one string, in an order set only by the sequence of
// calls, since nothing sorts the keys. An unset optional field leaves out its key instead of
// writing null, and the headers, final URL and charset are not written.
std::string record_text(const FetchRecord& record) {
    std::string out;
    out.reserve(record.content.size() + (record.raw_content ? record.raw_content->size() : 0) + 160);
    const auto member = [&out](std::string_view key) {
        // An empty string means that this is the first member, so nothing may be appended to out
        // before the first call. The closing brace is added at the end.
        out += out.empty() ? '{' : ',';
        json::append_string(out, key);
        out += ':';
    };
    member("__content");
    json::append_string(out, record.content);
    if (record.location) {
        member("__location");
        json::append_string(out, *record.location);
    }
    if (record.raw_content) {
        member("__raw_content");
        json::append_string(out, *record.raw_content);
    }
    if (record.status_code) {
        member("__status_code");
        out += std::to_string(*record.status_code);
    }
    member("__total_load_time_millis");
    out += std::to_string(record.total_load_time_millis);
    member("__ttfb_millis");
    out += std::to_string(record.ttfb_millis);
    out += '}';
    return out;
}

}  // namespace sitelens::crawler
