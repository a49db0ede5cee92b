// One HTTP request as the client sends it: method, URL, extra headers, an optional body, and the
// limits that decide how much of the answer is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitelens::http {

struct Response;
class HeadAnswers;
class RequestGate;

enum class Method { Get, Head, Post, Put, Delete, Patch, Options };

const char* method_name(Method method);

// Page bodies are read up to 10 MiB (decoded bytes) unless a caller asks for another cap.
inline constexpr std::size_t DEFAULT_BODY_CAP = 10'485'760;

struct Request {
    Method method = Method::Get;
    std::string url{};
    // Extra request headers, sent in this order. A name or value with CR, LF or NUL makes the send
    // fail before anything goes out.
    std::vector<std::pair<std::string, std::string>> headers{};
    // Request body (POST, PUT, PATCH); dropped when a 301/302/303 redirect turns the method to GET.
    std::string body{};
    // The body is read up to this many decoded bytes; the rest is never downloaded and the response
    // is marked truncated.
    std::size_t body_cap = DEFAULT_BODY_CAP;
    // Called once on the final response's status and headers (its body still empty). Returning
    // false ends the exchange before the body: the response comes back with an empty body and
    // `body_skipped` set. Redirect responses that are followed never reach it.
    std::function<bool(const Response& head)> want_body{};
    // When set, the final response's body is handed here chunk by chunk as it arrives instead of
    // being kept in `body` (the cap does not apply). Returning false ends the transfer; the
    // response then comes back with `truncated` set.
    std::function<bool(std::string_view chunk)> body_sink{};
    // Replaces the client's total time-out for this request (the whole exchange: name resolution,
    // connection, redirects, headers and body).
    std::optional<std::chrono::milliseconds> timeout{};
    // When the transfer fails after the final response's headers arrived, return that response
    // with `body_error` set and an empty body instead of failing the send.
    bool keep_response_on_body_error = false;
    // For HEAD: the crawl's shared answers, so that the first hop is asked once per crawl.
    std::shared_ptr<HeadAnswers> head_answers{};
    // The request waits for a place at this gate before its first transfer (the wait is not part
    // of its time-out) and holds it to the end.
    std::shared_ptr<RequestGate> gate{};

    static Request get(std::string url) { return with(Method::Get, std::move(url)); }
    static Request head(std::string url) { return with(Method::Head, std::move(url)); }
    static Request with(Method method, std::string url) {
        Request request;
        request.method = method;
        request.url = std::move(url);
        return request;
    }
};

}  // namespace sitelens::http
