// A stand-in for one provider's API: a real cpp-httplib server on 127.0.0.1 that checks every
// request the way the provider would read it (path, headers, body members and their order, model,
// token-limit member) and answers from a script: success, an error reply, 429 with or without
// Retry-After, 500, a reply with a duplicate or a missing member, an HTML page, a stall, a
// redirect, a 401, a 503, a reply in another charset. Faults found in a request are collected for the test to assert on.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sitelens/analyzers/ai_settings/ai_provider_settings.h"
#include "support/key_spellings.h"
#include "support/local_server.h"

namespace test_support {

// An IPv4 address of this machine that is not a loopback address, if it has one: what a base URL
// names to reach a local stand-in the way a remote host is reached.
inline std::optional<std::string> non_loopback_address() {
    // The list is allocated by getifaddrs and released by freeifaddrs once the search ends; after
    // a failed call there is nothing to release.
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* entry = all; entry != nullptr && !found; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) found = text;
    }
    ::freeifaddrs(all);
    return found;
}

// What one request is answered with. ProviderStandIn::answer has a case for each value and no
// default, so a value added here needs a case there.
enum class StandInAnswer {
    Success,
    ErrorReply,
    RateLimited,
    RateLimitedRetryAfter,
    ServerError,
    DuplicateMember,
    MissingMember,
    Html,
    // A successful reply, sent after a delay of 1.5 seconds.
    Stall,
    Redirect,
    // A success whose answer "- caf\xE9" is sent in ISO-8859-1 and says so.
    Latin1Success,
    Unauthorized,
    Unavailable,
    // A success padded past the 10 MiB a reply may have.
    Oversized,
    // A 401 whose body quotes the key header it received, as some gateways do.
    UnauthorizedEchoingKey,
    // A 200 error reply whose message spells the key with JSON escapes.
    ErrorReplySpellingKey,
    // A 401 whose body holds the key in every spelling of key_spellings().
    UnauthorizedSpellingKeyEveryWay,
    // A success whose answer holds the key, every character a \u escape in the reply body.
    SuccessSpellingKey,
};

// Each POST runs through answer() on a server thread: check_request() records faults and the
// prompt, the script picks the reply, and the reply is built in the shape of the chosen provider.
// A fault never changes the reply, so a test has to look at faults() as well as at what its client
// returned. The test thread reads the counters and lists through accessors that copy under the
// mutex.
class ProviderStandIn {
public:
    using AiProvider = sitelens::analyzers::ai_settings::AiProvider;

    // The answer text of a successful reply: a JSON array of two recommendations.
    static constexpr const char* ANSWER = "[\"Add a meta description\", \"Use one h1\"]";

    // `token_member` and `token_limit`: the limit member the requests must carry (none for
    // Gemini).
    ProviderStandIn(AiProvider provider, std::string key, std::string model, std::optional<std::string> token_member,
                    std::uint32_t token_limit, std::vector<StandInAnswer> script = {StandInAnswer::Success})
        : provider_(provider),
          key_(std::move(key)),
          model_(std::move(model)),
          token_member_(std::move(token_member)),
          token_limit_(token_limit),
          script_(std::move(script)) {
        // The pattern matches every path, so a request to a wrong one still reaches
        // check_request() and is recorded as a fault instead of ending in the server's own 404.
        server_.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        // Started last, when the handler is registered and the members it uses are initialized,
        // because from here on it can run on another thread.
        server_.start();
    }

    std::string base_url() const { return server_.url(""); }

    // Counts every POST answered or being answered, including those with faults. It doubles as the
    // position in the script.
    std::size_t requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> faults() const {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    // Prompts in the order the requests were checked. A request whose body is not a JSON object
    // adds none, so this list can be shorter than requests().
    std::vector<std::string> prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }

    // The reply body a successful answer sends for this provider.
    static std::string success_body(AiProvider provider, const std::string& answer) {
        // Going through a JSON value makes dump() return the answer quoted and escaped, ready to
        // be spliced into the raw text below: the quotes inside ANSWER arrive as \" in the reply
        // body.
        const nlohmann::json text = answer;
        switch (provider) {
            case AiProvider::Anthropic:
                return R"({"id":"msg_1","type":"message","content":[{"type":"text","text":)" + text.dump() +
                       R"(}],"stop_reason":"end_turn"})";
            case AiProvider::Gemini:
                return R"({"candidates":[{"content":{"parts":[{"text":)" + text.dump() +
                       R"(}],"role":"model"},"finishReason":"STOP"}]})";
            // Every provider other than Anthropic and Gemini is given the chat completions shape,
            // here and in the other switches on the provider.
            default:
                return R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)" + text.dump() +
                       R"(}}]})";
        }
    }

private:
    // Called with mutex_ already held by answer(). Locking here as well would deadlock, since
    // std::mutex is not recursive.
    void fault(std::string text) { faults_.push_back(std::move(text)); }

    std::string expected_path() const {
        switch (provider_) {
            case AiProvider::Anthropic: return "/v1/messages";
            // Gemini requests name the model in the path, so a wrong model shows up as a path
            // fault; for the others it is checked in the body.
            case AiProvider::Gemini: return "/v1beta/models/" + model_ + ":generateContent";
            default: return "/v1/chat/completions";
        }
    }

    std::string key_header() const {
        switch (provider_) {
            case AiProvider::Anthropic: return "x-api-key";
            case AiProvider::Gemini: return "x-goog-api-key";
            default: return "Authorization";
        }
    }

    // One character as a JSON \u escape.
    static std::string json_escape(char c) {
        static const char* HEX = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(c);
        return std::string("\\u00") + HEX[byte >> 4] + HEX[byte & 15];
    }

    void check_header(const httplib::Request& request, const std::string& name, const std::string& value) {
        // A missing header gives one fault and skips the comparison, which would otherwise report
        // it again as an empty value.
        if (!request.has_header(name)) return fault("missing header " + name);
        if (request.get_header_value(name) != value) fault("header " + name + " is " + request.get_header_value(name));
    }

    // Runs under mutex_. Faults add up instead of ending the check, so one request can report
    // several; only a body that is not a JSON object ends it early, as nothing further can be read
    // from it.
    void check_request(const httplib::Request& request) {
        if (request.path != expected_path()) fault("path " + request.path);
        // The server splits the query string off the path, so the path comparison above would not
        // notice one.
        if (!request.params.empty()) fault("query parameters sent");
        switch (provider_) {
            case AiProvider::Anthropic:
                check_header(request, "x-api-key", key_);
                check_header(request, "anthropic-version", "2023-06-01");
                break;
            case AiProvider::Gemini: check_header(request, "x-goog-api-key", key_); break;
            default: check_header(request, "Authorization", "Bearer " + key_); break;
        }
        check_header(request, "Content-Type", "application/json");
        // ordered_json keeps the members in the order sent, which the order check below relies on.
        // With exceptions turned off, malformed text gives a discarded value, which is_object()
        // rejects.
        const auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
        if (!body.is_object()) return fault("body is not a JSON object");
        // dump() writes no whitespace, so text that differs after the round trip was not compact:
        // {"model": "m"} comes back as {"model":"m"}.
        if (body.dump() != request.body) fault("body is not compact JSON");
        std::vector<std::string> members;
        for (const auto& item : body.items()) members.push_back(item.key());
        std::vector<std::string> expected;
        if (provider_ == AiProvider::Gemini) {
            expected = {"contents"};
        } else {
            // The token limit's name is dereferenced here, so every provider except Gemini must be
            // constructed with one.
            expected = {"model", *token_member_, "messages"};
        }
        // Comparing vectors makes order count: the right members in another order are a fault, and
        // so is an extra one.
        if (members != expected) fault("members " + nlohmann::json(members).dump());
        std::string prompt;
        if (provider_ == AiProvider::Gemini) {
            // One content entry holding one member, "parts", with one part in it. An added "role"
            // would make the entry's size 2 and be a fault.
            if (body["contents"].size() != 1 || body["contents"][0].size() != 1 || body["contents"][0]["parts"].size() != 1) {
                fault("contents shape");
            }
            prompt = body["contents"][0]["parts"][0].value("text", "");
        } else {
            if (body["model"] != model_) fault("model " + body["model"].dump());
            if (body[*token_member_] != token_limit_) fault(*token_member_ + " " + body[*token_member_].dump());
            const auto& messages = body["messages"];
            if (!messages.is_array() || messages.size() != 1 || messages[0]["role"] != "user") fault("messages shape");
            // Anthropic's content is an array of typed blocks, here exactly one text block; the
            // other providers take the prompt as a plain string.
            if (provider_ == AiProvider::Anthropic) {
                const auto& content = messages[0]["content"];
                if (!content.is_array() || content.size() != 1 || content[0]["type"] != "text") fault("content shape");
                prompt = content[0].value("text", "");
            } else {
                prompt = messages[0].value("content", "");
            }
        }
        // Stored even when faults were found above, so a test can still see what was asked.
        prompts_.push_back(std::move(prompt));
    }

    // The ErrorReply case sends this without setting a status, so the client gets an error object
    // under status 200.
    std::string error_body() const {
        if (provider_ == AiProvider::Gemini) {
            return R"({"error":{"code":400,"message":"API key not valid","status":"INVALID_ARGUMENT"}})";
        }
        return R"({"type":"error","error":{"type":"invalid_request_error","message":"bad request"}})";
    }

    // Written as raw text because a JSON object value could not hold the same member twice.
    std::string duplicate_body() const {
        switch (provider_) {
            case AiProvider::Anthropic: return R"({"content":[],"content":[{"text":"x"}]})";
            case AiProvider::Gemini: return R"({"candidates":[],"candidates":[]})";
            default: return R"({"choices":[],"choices":[]})";
        }
    }

    // For Gemini this is an error object without the "status" member that error_body() has; for
    // the others it is a reply without "content" or "choices".
    std::string missing_body() const {
        if (provider_ == AiProvider::Gemini) return R"({"error":{"code":500,"message":"m"}})";
        return R"({"id":"x"})";
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        StandInAnswer next;
        {
            // The lock covers the check, the choice of answer and the count, so concurrent
            // requests each take their own script step. It is released before the reply is built,
            // so a stalled answer does not block the accessors or other requests.
            std::lock_guard lock(mutex_);
            check_request(request);
            // The last answer repeats once the script runs out: with two entries, requests 0, 1, 2
            // and 3 take entries 0, 1, 1 and 1. The script must hold at least one entry, since
            // size() - 1 would wrap on an empty one.
            next = script_[std::min(requests_, script_.size() - 1)];
            ++requests_;
        }
        switch (next) {
            case StandInAnswer::Success: response.set_content(success_body(provider_, ANSWER), "application/json"); break;
            case StandInAnswer::ErrorReply: response.set_content(error_body(), "application/json"); break;
            case StandInAnswer::RateLimited:
                response.status = 429;
                response.set_content("slow down", "text/plain");
                break;
            case StandInAnswer::RateLimitedRetryAfter:
                response.status = 429;
                response.set_header("Retry-After", "1");
                response.set_content("slow down", "text/plain");
                break;
            case StandInAnswer::ServerError:
                response.status = 500;
                response.set_content("overloaded", "text/plain");
                break;
            case StandInAnswer::DuplicateMember: response.set_content(duplicate_body(), "application/json"); break;
            case StandInAnswer::MissingMember: response.set_content(missing_body(), "application/json"); break;
            case StandInAnswer::Html: response.set_content("<html><body>Gateway</body></html>", "text/html"); break;
            case StandInAnswer::Stall:
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                response.set_content(success_body(provider_, ANSWER), "application/json");
                break;
            case StandInAnswer::Latin1Success: {
                std::string body = success_body(provider_, "- cafe");
                // find() gives the position of 'c', and 3 further is the 'e', which becomes the
                // single ISO-8859-1 byte for é. This is done after the body is built because
                // dump() throws on text that is not valid UTF-8.
                body[body.find("cafe") + 3] = '\xE9';
                response.set_content(body, "application/json; charset=ISO-8859-1");
                break;
            }
            case StandInAnswer::Oversized: {
                std::string body = success_body(provider_, ANSWER);
                // Position 1 is just behind the opening brace, so the 11 MiB member comes first
                // and the body stays valid JSON.
                body.insert(1, "\"padding\":\"" + std::string(11 * 1024 * 1024, 'x') + "\",");
                response.set_content(body, "application/json");
                break;
            }
            case StandInAnswer::Unauthorized:
                response.status = 401;
                response.set_content(R"({"error":{"message":"Incorrect API key"}})", "application/json");
                break;
            case StandInAnswer::Unavailable:
                response.status = 503;
                response.set_content("down", "text/plain");
                break;
            case StandInAnswer::UnauthorizedEchoingKey: {
                // Takes the header as received: for the providers using Authorization the echoed
                // text includes the "Bearer " prefix.
                const std::string header = request.get_header_value(key_header());
                response.status = 401;
                // The text before the object keeps the body as a whole from being JSON, and the
                // key appears in three places: the leading text, the message and the status.
                response.set_content("Rejected " + header + R"(: {"error":{"type":"auth","message":"bad key )" + header +
                                         R"(","code":401,"status":")" + header + R"("}})",
                                     "text/plain");
                break;
            }
            case StandInAnswer::ErrorReplySpellingKey: {
                std::string spelled;
                // The escapes are spliced in as raw text; passing them through dump() would double
                // the backslashes. A JSON parser turns them back into the key, while a search of
                // the raw body does not find it.
                for (const char c : key_) spelled += json_escape(c);
                if (provider_ == AiProvider::Gemini) {
                    response.set_content(R"({"error":{"code":403,"message":"key )" + spelled + R"(","status":")" + spelled + R"("}})",
                                         "application/json");
                } else {
                    response.set_content(R"({"error":{"type":")" + spelled + R"(","message":"key )" + spelled + R"("}})",
                                         "application/json");
                }
                break;
            }
            case StandInAnswer::UnauthorizedSpellingKeyEveryWay: {
                std::string body = R"({"error":{"type":"auth","message":"bad key)";
                for (const auto& spelling : key_spellings(key_)) body += " " + spelling;
                response.status = 401;
                response.set_content(body + R"(","code":401,"status":"UNAUTHENTICATED"}})", "application/json");
                break;
            }
            case StandInAnswer::SuccessSpellingKey: {
                std::string body = success_body(provider_, "[\"Keep " + key_ + " private\"]");
                std::string spelled;
                for (const char c : key_) spelled += json_escape(c);
                // Swaps the first occurrence of the key in the finished body. The key must come
                // through dump() unchanged, so without quotes or backslashes; otherwise find()
                // returns npos and replace() throws.
                body.replace(body.find(key_), key_.size(), spelled);
                response.set_content(body, "application/json");
                break;
            }
            case StandInAnswer::Redirect:
                response.status = 302;
                // A client that follows this is not counted in requests(), which sees only POSTs
                // to this server.
                response.set_header("Location", "http://127.0.0.1:9/elsewhere");
                break;
        }
    }

    AiProvider provider_;
    std::string key_;
    std::string model_;
    std::optional<std::string> token_member_;
    std::uint32_t token_limit_;
    std::vector<StandInAnswer> script_;
    // Guards requests_, faults_ and prompts_, which server threads write while the test reads;
    // mutable so the const accessors can lock it. The members above it are not changed after
    // construction.
    mutable std::mutex mutex_;
    std::size_t requests_ = 0;
    std::vector<std::string> faults_;
    std::vector<std::string> prompts_;
    // Declared last so that it is destroyed first: the server stops before the mutex and lists its
    // handler uses go away.
    LocalServer server_;
};

}  // namespace test_support
