// The field-data service client: asks for the real-user record of one page URL or one origin and
// turns every reply into one of five outcomes. Requests follow no redirects, verify certificates,
// and the key (sent in the query string) is scrubbed from every reply, in every spelling, before the
// reply is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_keys/key_scrubber.h"
#include "sitelens/field_vitals/field_vitals.h"
#include "sitelens/http/client.h"

namespace sitelens::field_vitals::crux {

inline constexpr std::string_view DEFAULT_ENDPOINT = "https://chromeuxreport.googleapis.com/v1/records:queryRecord";
// From sending to the end of the reply body.
inline constexpr std::chrono::seconds QUERY_TIMEOUT{20};

struct Target {
    Scope scope = Scope::Url;
    // A page URL, or an origin such as "https://host".
    std::string text;

    static Target url(std::string text) { return {Scope::Url, std::move(text)}; }
    static Target origin(std::string text) { return {Scope::Origin, std::move(text)}; }
};

struct QueryOutcome {
    enum class Kind { Found, NotFound, RateLimited, Unauthorized, Failed };
    Kind kind = Kind::Failed;
    // Set for Found.
    std::optional<FieldVitals> record;
    // For Unauthorized and Failed: what went wrong, never holding the key.
    std::string message;
};

class CruxClient {
public:
    // `endpoint` is the full URL of the records:queryRecord method.
    explicit CruxClient(std::string api_key, std::string endpoint = std::string(DEFAULT_ENDPOINT),
                        std::chrono::milliseconds timeout = QUERY_TIMEOUT);

    // One request; every failure is an outcome.
    QueryOutcome query(const Target& target, FormFactor form_factor) const;

    const std::string& endpoint() const { return endpoint_; }

private:
    std::string api_key_;
    api_keys::KeyScrubber scrub_;
    std::string endpoint_;
    // None when the client could not be built; every query then fails with `build_error_`.
    std::optional<http::Client> client_;
    std::string build_error_;
};

// The key for the query string: RFC 3986 unreserved characters as they are, every other byte %XX.
std::string urlencoding_minimal(std::string_view text);

// The request body: {"formFactor":...,"origin"|"url":...}, compact, members in byte order.
std::string request_body(const Target& target, FormFactor form_factor);

QueryOutcome classify(int status, std::string_view body, const Target& target, FormFactor form_factor);
std::optional<FieldVitals> parse_record(std::string_view body, const Target& target, FormFactor form_factor);
// error.message of a JSON body, when it is a string.
std::optional<std::string> error_message(std::string_view body);
// The string reasons of error.details[].
std::vector<std::string> error_reasons(std::string_view body);
// "scheme://host[:port]" of an http or https URL with a host (default ports dropped).
std::optional<std::string> origin_of(std::string_view url);

}  // namespace sitelens::field_vitals::crux
