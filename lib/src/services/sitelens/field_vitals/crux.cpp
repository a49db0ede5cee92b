// Field-data service requests and the reading of their replies.
#include "sitelens/field_vitals/crux.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/http/status.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::field_vitals::crux {
namespace {

using Kind = QueryOutcome::Kind;

// Error reasons that mean the key itself was refused. classify compares them exactly and before it
// looks at the status, so a 400 carrying API_KEY_INVALID becomes Unauthorized instead of Failed.
constexpr std::array<std::string_view, 7> KEY_REFUSALS = {
    "API_KEY_INVALID",        "API_KEY_EXPIRED",           "SERVICE_DISABLED", "CONSUMER_INVALID",
    "API_KEY_SERVICE_BLOCKED", "API_KEY_IP_ADDRESS_BLOCKED", "API_KEY_HTTP_REFERRER_BLOCKED",
};

// Ties each metric name in the reply to the record field that parse_record fills with its p75. The
// names must match the reply exactly, because a name that is not found just leaves its field empty
// and raises no error.
constexpr std::array<std::pair<const char*, std::optional<double> FieldVitals::*>, 5> SERVICE_METRICS = {{
    {"largest_contentful_paint", &FieldVitals::lcp_ms},
    {"interaction_to_next_paint", &FieldVitals::inp_ms},
    {"cumulative_layout_shift", &FieldVitals::cls},
    {"first_contentful_paint", &FieldVitals::fcp_ms},
    {"experimental_time_to_first_byte", &FieldVitals::ttfb_ms},
}};

// The final false turns parse exceptions off. Malformed text gives a discarded value, which is not
// an object, so member answers null for it and the callers need no separate parse check.
nlohmann::json parse_json(std::string_view body) {
    return nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
}

// Null in gives null out, so lookups can be chained through levels that may be absent. The result
// points into the given value, which is why callers keep the parsed document in a local variable
// for as long as they use the pointer.
const nlohmann::json* member(const nlohmann::json* value, const char* name) {
    if (value == nullptr || !value->is_object()) return nullptr;
    const auto it = value->find(name);
    return it == value->end() ? nullptr : &*it;
}

// Takes a figure written either as a JSON number or as a string, so 0.05 and "0.05" give the same
// result. Other JSON types give none.
std::optional<double> number_of(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    std::optional<double> number;
    if (value->is_number()) {
        number = value->get<double>();
    } else if (value->is_string()) {
        const std::string& raw = value->get_ref<const std::string&>();
        std::string_view text = utf8::is_valid(raw) ? unicode::trim_white_space(raw) : std::string_view();
        // std::from_chars does not accept a leading plus sign, so one is removed first: "+0.1"
        // reads as 0.1.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        double parsed = 0;
        const auto read = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The whole text must be consumed: "12ms" stops after 12 and is rejected, and so is a
        // figure too large for a double. The text "inf" does parse and is dropped by the finite
        // check that follows.
        if (!text.empty() && read.ec == std::errc() && read.ptr == text.data() + text.size()) number = parsed;
    }
    // A non-finite figure would be stored as null and rate as nothing useful.
    if (number && !std::isfinite(*number)) return std::nullopt;
    return number;
}

// All three parts must be non-negative whole numbers; one that is absent, negative, fractional or
// a string makes the whole date none. Year 2024, month 3, day 7 gives "2024-03-07".
std::optional<std::string> date_of(const nlohmann::json* date) {
    const auto* year = member(date, "year");
    const auto* month = member(date, "month");
    const auto* day = member(date, "day");
    for (const auto* part : {year, month, day})
        if (part == nullptr || !part->is_number_unsigned()) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}", year->get<std::uint64_t>(), month->get<std::uint64_t>(),
                       day->get<std::uint64_t>());
}

std::string status_line(int status) {
    if (http::reason_phrase(status).empty()) return fmt::format("{} <unknown status code>", status);
    return http::status_text(status);
}

// Falls back to the status only when the body has no string error.message. An empty message counts
// as present and is returned as it is.
std::string message_or_status(std::string_view body, int status) {
    return error_message(body).value_or(status_line(status));
}

// All has no name of its own. The empty result for it is not sent, since request_body leaves the
// member out in that case.
std::string_view form_factor_query(FormFactor form_factor) {
    switch (form_factor) {
        case FormFactor::Phone: return "PHONE";
        case FormFactor::Desktop: return "DESKTOP";
        case FormFactor::Tablet: return "TABLET";
        case FormFactor::All: break;
    }
    return "";
}

}  // namespace

// Members are initialised in the order the class declares them, so scrub_ is built from api_key_
// after the key has been moved in. Declaring scrub_ ahead of api_key_ would make it read a string
// that does not exist yet.
CruxClient::CruxClient(std::string api_key, std::string endpoint, std::chrono::milliseconds timeout)
    : api_key_(std::move(api_key)), scrub_(api_key_), endpoint_(std::move(endpoint)) {
    http::ClientOptions options;
    options.timeout = timeout;
    options.redirects = http::RedirectPolicy::none();
    options.pool_size = 1;
    auto built = http::Client::build(std::move(options));
    if (built) {
        client_ = std::move(*built);
    } else {
        build_error_ = built.error().display();
    }
}

// The three ways to an outcome (no client, a failed send, a classified reply) meet before the
// final scrubbing, so error texts from the HTTP client pass through it as well. The reply body is
// also scrubbed once before classify parses it.
QueryOutcome CruxClient::query(const Target& target, FormFactor form_factor) const {
    QueryOutcome outcome;
    if (!client_) {
        outcome = {Kind::Failed, std::nullopt, build_error_};
    } else {
        // "?key=" is appended directly, so the endpoint must not carry a query string already.
        // Encoding keeps a character such as & or # in the key from ending the parameter early.
        auto request = http::Request::with(http::Method::Post, endpoint_ + "?key=" + urlencoding_minimal(api_key_));
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = request_body(target, form_factor);
        auto response = client_->send(request);
        if (!response) {
            outcome = {Kind::Failed, std::nullopt, response.error().display()};
        } else {
            // A redirect is never followed: it is one more status the classification reads.
            outcome = classify(response->status, scrub_(std::move(response->body)), target, form_factor);
        }
    }
    // Reading the reply undoes its escapes, which may bring out a key spelled twice over.
    outcome.message = scrub_(std::move(outcome.message));
    // The key is the one field of a record that copies text from the reply; the figures are
    // numbers and the dates are formatted from integers.
    if (outcome.record) outcome.record->key = scrub_(std::move(outcome.record->key));
    return outcome;
}

std::string urlencoding_minimal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, the byte 0xC3 is -61 and would print as "-3D". Going through
        // unsigned char gives "C3", so "é" in UTF-8 becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

// Exactly one of "url" and "origin" is written, chosen by the scope. A phone request for a page
// gives {"formFactor":"PHONE","url":"..."}; for All, formFactor is absent rather than empty.
std::string request_body(const Target& target, FormFactor form_factor) {
    nlohmann::json body = nlohmann::json::object();
    body[target.scope == Scope::Url ? "url" : "origin"] = target.text;
    if (form_factor != FormFactor::All) body["formFactor"] = std::string(form_factor_query(form_factor));
    return json::dump(body);
}

// None covers a body that is not JSON, such as an HTML error page, as well as one without the
// member. The text is copied out because the parsed document ends with this call.
std::optional<std::string> error_message(std::string_view body) {
    const auto value = parse_json(body);
    const auto* message = member(member(&value, "error"), "message");
    if (message == nullptr || !message->is_string()) return std::nullopt;
    return message->get<std::string>();
}

// Entries without a string reason are skipped instead of ending the walk, so one odd detail does
// not hide a later key refusal.
std::vector<std::string> error_reasons(std::string_view body) {
    const auto value = parse_json(body);
    const auto* details = member(member(&value, "error"), "details");
    std::vector<std::string> reasons;
    if (details == nullptr || !details->is_array()) return reasons;
    for (const auto& detail : *details) {
        const auto* reason = member(&detail, "reason");
        if (reason != nullptr && reason->is_string()) reasons.push_back(reason->get<std::string>());
    }
    return reasons;
}

// The order of the checks decides the outcome: key refusals come before the status, and only then
// do the single codes get their meaning. Redirects, server errors and the remaining client errors
// fall through to Failed at the end.
QueryOutcome classify(int status, std::string_view body, const Target& target, FormFactor form_factor) {
    const bool success = status >= 200 && status <= 299;
    if (!success) {
        for (const auto& reason : error_reasons(body)) {
            for (const auto refusal : KEY_REFUSALS) {
                if (reason == refusal) return {Kind::Unauthorized, std::nullopt, message_or_status(body, status)};
            }
        }
    }
    // A 400 can also mean that there is no record for the target, and only the message tells.
    // "Data Not Found" matches after lower-casing and gives NotFound; other messages are returned
    // in their original case as Failed.
    if (status == 400) {
        auto message = error_message(body).value_or("");
        const auto lower = ascii::to_lower(message);
        if (lower.find("not found") != std::string::npos || lower.find("no data") != std::string::npos)
            return {Kind::NotFound, std::nullopt, ""};
        return {Kind::Failed, std::nullopt, std::move(message)};
    }
    if (status == 401 || status == 403) return {Kind::Unauthorized, std::nullopt, message_or_status(body, status)};
    if (status == 404) return {Kind::NotFound, std::nullopt, ""};
    if (status == 429) return {Kind::RateLimited, std::nullopt, ""};
    // A 2xx status alone is not enough for Found: a body of {} or one that is not JSON has no
    // record member and ends as Failed.
    if (success) {
        auto record = parse_record(body, target, form_factor);
        if (record) return {Kind::Found, std::move(record), ""};
        return {Kind::Failed, std::nullopt, "the response contained no usable record"};
    }
    return {Kind::Failed, std::nullopt, message_or_status(body, status)};
}

// Only an absent record member gives none. Missing metrics, percentiles or dates leave their own
// fields empty, so a partial record is still usable.
std::optional<FieldVitals> parse_record(std::string_view body, const Target& target, FormFactor form_factor) {
    const auto value = parse_json(body);
    const auto* record = member(&value, "record");
    if (record == nullptr) return std::nullopt;

    FieldVitals vitals;
    // The requested text is the default, and a string named by the service replaces it, with "url"
    // preferred over "origin".
    vitals.key = target.text;
    if (const auto* key = member(record, "key")) {
        const auto* named = member(key, "url");
        if (named == nullptr) named = member(key, "origin");
        if (named != nullptr && named->is_string()) vitals.key = named->get<std::string>();
    }
    const auto* metrics = member(record, "metrics");
    for (const auto& [name, field] : SERVICE_METRICS) {
        vitals.*field = number_of(member(member(member(metrics, name), "percentiles"), "p75"));
    }
    const auto* period = member(record, "collectionPeriod");
    vitals.period_first = date_of(member(period, "firstDate"));
    vitals.period_last = date_of(member(period, "lastDate"));
    // Scope and form factor are taken from the request, not read from the reply.
    vitals.scope = target.scope;
    vitals.form_factor = form_factor;
    return vitals;
}

std::optional<std::string> origin_of(std::string_view text) {
    const auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    if (parsed->scheme() != "http" && parsed->scheme() != "https") return std::nullopt;
    if (!parsed->host_str()) return std::nullopt;
    return parsed->origin();
}

}  // namespace sitelens::field_vitals::crux
