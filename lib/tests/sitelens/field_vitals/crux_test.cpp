/*
 * Checks the client for the CrUX API from the inside out: how a status and body become an outcome,
 * how a record is read from JSON, how requests and origins are formed, and finally whole queries
 * against a local service. The client tests rely on the same outcome kinds and messages that the
 * classify table fixes. They also hold the client to one more rule: the API key must not appear in
 * an outcome, whichever way the service or the transport quotes it.
 */
#include "sitelens/field_vitals/crux.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/field_data_service.h"
#include "support/key_spellings.h"

namespace sitelens::field_vitals::crux {
namespace {

using Kind = QueryOutcome::Kind;
using test_support::FieldDataService;
using test_support::ServiceReply;

// The target asked about. Its URL also serves as the record's key when the reply has no readable
// one.
const Target PAGE = Target::url("https://example.com/a");

TEST(CruxClassify, EveryReplyBecomesOneOutcome) {
    // One reply and the outcome it must give; name only labels a failed check.
    struct Case {
        const char* name;
        int status;
        std::string body;
        Kind kind;
        std::string message;
    };
    // 401 and 403 mean a refused key whatever the body says. A 400 depends on its body: a key
    // reason means Unauthorized, "not found" or "no data" in any letter case means NotFound, and
    // the rest is Failed. Messages come from the error body, else from the status line, but an
    // empty 400 leaves the message empty. A 200 needs a "record" object to be Found, though that
    // object may be empty.
    const Case cases[] = {
        {"403 invalid key", 403, FieldDataService::error_body(403, "API key not valid.", "API_KEY_INVALID"),
         Kind::Unauthorized, "API key not valid."},
        {"403 without JSON", 403, "<html>denied</html>", Kind::Unauthorized, "403 Forbidden"},
        {"400 with a key reason", 400, FieldDataService::error_body(400, "Bad key", "API_KEY_INVALID"),
         Kind::Unauthorized, "Bad key"},
        {"400 not found", 400, FieldDataService::error_body(400, "chrome ux report data NOT FOUND", ""), Kind::NotFound, ""},
        {"400 no data", 400, FieldDataService::error_body(400, "No Data for this origin", ""), Kind::NotFound, ""},
        {"400 other", 400, FieldDataService::error_body(400, "Invalid form factor", ""), Kind::Failed,
         "Invalid form factor"},
        {"400 empty", 400, "", Kind::Failed, ""},
        {"401", 401, "", Kind::Unauthorized, "401 Unauthorized"},
        {"404", 404, "", Kind::NotFound, ""},
        {"429", 429, FieldDataService::error_body(429, "Quota exceeded", "RATE_LIMIT_EXCEEDED"), Kind::RateLimited, ""},
        {"200 empty object", 200, "{}", Kind::Failed, "the response contained no usable record"},
        {"200 HTML", 200, "<!DOCTYPE html><p>hi</p>", Kind::Failed, "the response contained no usable record"},
        {"200 record without metrics", 200, R"({"record":{}})", Kind::Found, ""},
        {"503", 503, "", Kind::Failed, "503 Service Unavailable"},
        {"599", 599, "", Kind::Failed, "599 <unknown status code>"},
        {"301", 301, "", Kind::Failed, "301 Moved Permanently"},
        {"500 with message", 500, FieldDataService::error_body(500, "backend error", ""), Kind::Failed, "backend error"},
    };
    for (const auto& c : cases) {
        const auto outcome = classify(c.status, c.body, PAGE, FormFactor::All);
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
    }
}

TEST(CruxParseRecord, ReadsKeysMetricsAndPeriods) {
    // INP and CLS arrive as strings with spaces around the number and must still be read: " 180.5
    // " becomes 180.5.
    const auto body = FieldDataService::record_body(
        "origin", "https://example.com", FieldDataService::metrics("2100", "\" 180.5 \"", "\" 0.12 \""));
    // The target asked for differs from the key in the reply, which shows that the reply's key
    // wins. The form factor is the one passed in, not one read from the body.
    const auto record = parse_record(body, Target::origin("https://asked.example"), FormFactor::Desktop);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->key, "https://example.com");
    EXPECT_EQ(record->scope, Scope::Origin);
    EXPECT_EQ(record->form_factor, FormFactor::Desktop);
    EXPECT_EQ(record->lcp_ms, 2100.0);
    EXPECT_EQ(record->inp_ms, 180.5);
    EXPECT_EQ(record->cls, 0.12);
    // A metric missing from the reply stays unset, so it cannot be mistaken for a measured zero.
    EXPECT_EQ(record->fcp_ms, std::nullopt);
    EXPECT_EQ(record->period_first, "2025-02-08");
    EXPECT_EQ(record->period_last, "2025-03-07");

    // A reply with one malformed part, and which fields must survive it.
    struct Odd {
        const char* name;
        std::string body;
        bool has_cls;
        bool has_last;
        std::string key;
    };
    // A bad value costs only its own field and the record is still read. Text such as "inf" is not
    // accepted as a number. A day has to be written as a non-negative integer, so even 7.0 leaves
    // the period's end unset. A key without a usable URL falls back to the target asked about.
    const Odd odd[] = {
        {"cls not a number", FieldDataService::record_body("url", "u", FieldDataService::metrics("", "", "\"abc\"")), false,
         true, "u"},
        {"cls an object", FieldDataService::record_body("url", "u", FieldDataService::metrics("", "", "{}")), false, true, "u"},
        {"cls infinite text", FieldDataService::record_body("url", "u", FieldDataService::metrics("", "", "\"inf\"")),
         false, true, "u"},
        {"day with a fraction",
         FieldDataService::record_body("url", "u", "{}", R"({"year":2025,"month":3,"day":7.5})"), false, false, "u"},
        {"negative day", FieldDataService::record_body("url", "u", "{}", R"({"year":2025,"month":3,"day":-1})"), false,
         false, "u"},
        {"day written 7.0", FieldDataService::record_body("url", "u", "{}", R"({"year":2025,"month":3,"day":7.0})"), false,
         false, "u"},
        {"key not a string", R"({"record":{"key":{"url":5}}})", false, false, "https://example.com/a"},
    };
    for (const auto& o : odd) {
        const auto read = parse_record(o.body, PAGE, FormFactor::All);
        ASSERT_TRUE(read) << o.name;
        EXPECT_EQ(read->cls.has_value(), o.has_cls) << o.name;
        EXPECT_EQ(read->period_last.has_value(), o.has_last) << o.name;
        EXPECT_EQ(read->key, o.key) << o.name;
    }
}

TEST(CruxRequest, KeyEncodingBodyAndOrigins) {
    // Letters, digits and - . _ ~ stay as they are and other bytes are escaped one by one, so é,
    // two bytes in UTF-8, becomes %C3%A9. A space becomes %20, not a plus sign.
    EXPECT_EQ(urlencoding_minimal("aZ09-._~ /&=é"), "aZ09-._~%20%2F%26%3D%C3%A9");
    // A specific form factor is named in the body, while All is expressed by leaving the field
    // out, as the next check shows.
    EXPECT_EQ(request_body(Target::origin("https://example.com"), FormFactor::Phone),
              R"({"formFactor":"PHONE","origin":"https://example.com"})");
    EXPECT_EQ(request_body(PAGE, FormFactor::All), R"({"url":"https://example.com/a"})");
    // The host is lower-cased, the default port 443 dropped, and path, query and fragment cut off.
    // A port that is not the default stays, as do the brackets of an IPv6 address.
    EXPECT_EQ(origin_of("https://Example.COM:443/a/b?q#f"), "https://example.com");
    EXPECT_EQ(origin_of("http://example.com:8080/"), "http://example.com:8080");
    EXPECT_EQ(origin_of("http://[::1]:81/x"), "http://[::1]:81");
    // Only http and https addresses have an origin to ask about; a caller has to handle nullopt
    // for other schemes and for text that is no URL.
    EXPECT_EQ(origin_of("ftp://example.com/"), std::nullopt);
    EXPECT_EQ(origin_of("file:///etc/passwd"), std::nullopt);
    EXPECT_EQ(origin_of("not a url"), std::nullopt);
}

TEST(CruxClient, TalksToTheServiceAndKeepsTheKeyOutOfEveryMessage) {
    FieldDataService service;
    // Each special character would break a query string if sent raw: & would end the parameter and
    // + could be read as a space. The request check below expects the key back unchanged.
    const std::string key = "s3cr3t key/+&";
    service.set("https://example.com", {200, FieldDataService::record_body("origin", "https://example.com",
                                                                           FieldDataService::metrics("1800", "", ""))});
    // Quotes the key both raw and percent-encoded; each has to come out as one *** in the message.
    service.set("https://example.com/echo", {400, FieldDataService::error_body(400, "bad request for key " + key + " and " +
                                                                                        urlencoding_minimal(key), "")});
    service.set("https://example.com/refused",
                {403, FieldDataService::error_body(403, "API key " + key + " not valid", "API_KEY_INVALID")});
    // The redirect points to a port where nothing is expected to listen. Had the client followed
    // it, the outcome would be a connection error and not "301 Moved Permanently".
    service.set("https://example.com/moved", {301, "", "text/html", "http://127.0.0.1:1/elsewhere"});
    service.set("https://example.com/html", {200, "<html><body>Sign in</body></html>", "text/html"});
    // The 3000 ms delay outlasts the client's limit of 1000 ms, so this query has to end in a
    // timeout.
    service.set("https://example.com/stall", {200, "{}", "application/json", "", 3000});
    service.start();
    const CruxClient client(key, service.endpoint(), std::chrono::milliseconds(1000));

    const auto found = client.query(Target::origin("https://example.com"), FormFactor::Phone);
    ASSERT_EQ(found.kind, Kind::Found);
    EXPECT_EQ(found.record->lcp_ms, 1800.0);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0], "https://example.com|" + key + R"(|{"formFactor":"PHONE","origin":"https://example.com"})");

    // No reply was registered for this URL, and the service's answer to an unknown target counts
    // as missing data, not as a failure.
    EXPECT_EQ(client.query(Target::url("https://example.com/unknown"), FormFactor::All).kind, Kind::NotFound);
    const auto echoed = client.query(Target::url("https://example.com/echo"), FormFactor::All);
    EXPECT_EQ(echoed.kind, Kind::Failed);
    EXPECT_EQ(echoed.message, "bad request for key *** and ***");
    const auto refused = client.query(Target::url("https://example.com/refused"), FormFactor::All);
    EXPECT_EQ(refused.kind, Kind::Unauthorized);
    EXPECT_EQ(refused.message, "API key *** not valid");
    const auto moved = client.query(Target::url("https://example.com/moved"), FormFactor::All);
    EXPECT_EQ(moved.kind, Kind::Failed);
    EXPECT_EQ(moved.message, "301 Moved Permanently");
    EXPECT_EQ(client.query(Target::url("https://example.com/html"), FormFactor::All).message,
              "the response contained no usable record");

    const auto stalled = client.query(Target::url("https://example.com/stall"), FormFactor::All);
    EXPECT_EQ(stalled.kind, Kind::Failed);
    // A transport error may quote the request address, which is why the text is searched for the
    // key as well. The first part of the key has no special characters and so reads the same raw
    // or encoded.
    EXPECT_NE(stalled.message.find("timed out"), std::string::npos) << stalled.message;
    EXPECT_EQ(stalled.message.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(stalled.message.find("s3cr3t%20key"), std::string::npos);

    // Puts the key into the endpoint too, so an error message that quotes the address would carry
    // it even before the client adds its own.
    const CruxClient unreachable(key, "http://127.0.0.1:1/v1/records:queryRecord?x=" + key);
    const auto failed = unreachable.query(PAGE, FormFactor::All);
    EXPECT_EQ(failed.kind, Kind::Failed);
    EXPECT_EQ(failed.message.find("s3cr3t"), std::string::npos) << failed.message;
}

// A service that quotes the key back in the spellings it takes in transit, in an error message or in
// the record's own key: no outcome holds any of them.
TEST(CruxClient, KeysQuotedInAnySpellingLeaveNoOutcome) {
    FieldDataService service;
    // The characters / + = and ~ are ones that encoders treat differently, so the key has several
    // spellings. urlencoding_minimal, for one, keeps the ~ and escapes the others.
    const std::string key = "AIza/Field+Key=9~Q";
    std::string quoted;
    // Each spelling gets a space in front, so in the masked message each one stands as its own "
    // ***".
    for (const auto& spelling : test_support::key_spellings(key)) quoted += " " + spelling;
    service.set("https://example.com/refused",
                {403, FieldDataService::error_body(403, "API key" + quoted + " not valid", "API_KEY_INVALID")});
    service.set("https://example.com/failed", {500, FieldDataService::error_body(500, "boom" + quoted, "")});
    // A successful reply can carry the key as well, here inside the record's URL, so masking must
    // not be limited to error messages.
    service.set("https://example.com/echo",
                {200, FieldDataService::record_body("url", "https://example.com/echo?key=" + urlencoding_minimal(key),
                                                    FieldDataService::metrics("1800", "", ""))});
    service.start();
    const CruxClient client(key, service.endpoint(), std::chrono::milliseconds(5000));

    // One mask for each spelling. The exact comparison also catches a spelling that is masked only
    // in part, because the remainder would be left in the text.
    std::string masks;
    for (std::size_t i = 0; i < test_support::key_spellings(key).size(); ++i) masks += " ***";
    const auto refused = client.query(Target::url("https://example.com/refused"), FormFactor::All);
    EXPECT_EQ(refused.kind, Kind::Unauthorized);
    EXPECT_EQ(refused.message, "API key" + masks + " not valid");
    const auto failed = client.query(Target::url("https://example.com/failed"), FormFactor::All);
    EXPECT_EQ(failed.kind, Kind::Failed);
    EXPECT_EQ(failed.message, "boom" + masks);
    const auto echoed = client.query(Target::url("https://example.com/echo"), FormFactor::All);
    ASSERT_EQ(echoed.kind, Kind::Found);
    // Only the key's value is replaced; the rest of the URL stays readable.
    EXPECT_EQ(echoed.record->key, "https://example.com/echo?key=***");
}

}  // namespace
}  // namespace sitelens::field_vitals::crux
