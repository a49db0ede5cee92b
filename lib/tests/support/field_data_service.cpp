// The field-data service stand-in.
#include "support/field_data_service.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

namespace test_support {

FieldDataService::FieldDataService() {
    server_.server().Post("/v1/records:queryRecord", [this](const httplib::Request& req, httplib::Response& res) {
        // Parsing without exceptions turns a malformed body into a discarded value, which is no
        // object: the target stays empty and the request is still recorded.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        std::string target;
        if (body.is_object()) {
            if (body.contains("url") && body["url"].is_string()) target = body["url"];
            // Read second, so an origin wins when a request names both.
            if (body.contains("origin") && body["origin"].is_string()) target = body["origin"];
        }
        ServiceReply reply{404, error_body(404, "chrome ux report data not found", ""), "application/json"};
        {
            // The reply is copied out under the lock, which ends before the stall below; a slow
            // reply therefore blocks neither set() nor requests() nor another request.
            std::lock_guard lock(mutex_);
            requests_.push_back(target + "|" + req.get_param_value("key") + "|" + req.body);
            if (const auto it = replies_.find(target); it != replies_.end()) reply = it->second;
        }
        if (reply.stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.stall_ms));
        res.status = reply.status;
        if (!reply.location.empty()) res.set_header("Location", reply.location);
        res.set_content(reply.body, reply.content_type);
    });
}

void FieldDataService::set(const std::string& target, ServiceReply reply) {
    // Handlers read the map on server threads, so replies can be set or replaced while the server
    // runs.
    std::lock_guard lock(mutex_);
    replies_[target] = std::move(reply);
}

void FieldDataService::start() { server_.start(); }

std::string FieldDataService::endpoint() const { return server_.url("/v1/records:queryRecord"); }

std::vector<std::string> FieldDataService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string FieldDataService::record_body(const std::string& key_member, const std::string& key,
                                          const std::string& metrics, const std::string& last_date) {
    // The pieces are spliced in unescaped: key_member and key land inside quotes, while metrics
    // and last_date must be complete JSON values. For example, "origin", "X" and "{}" begin the
    // reply as {"record":{"key":{"origin":"X"},"metrics":{}.
    return R"({"record":{"key":{")" + key_member + R"(":")" + key + R"("},"metrics":)" + metrics +
           R"(,"collectionPeriod":{"firstDate":{"year":2025,"month":2,"day":8},"lastDate":)" + last_date + "}}}";
}

std::string FieldDataService::metrics(const std::string& lcp, const std::string& inp, const std::string& cls) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    const auto add = [&](const char* name, const std::string& p75) {
        if (p75.empty()) return;
        // The p75 text is parsed as JSON, so 2500 becomes a number while "0.10" passed with its
        // own quotes stays a string; text that is not JSON throws.
        out[name] = {{"histogram", nlohmann::json::array()}, {"percentiles", {{"p75", nlohmann::ordered_json::parse(p75)}}}};
    };
    add("largest_contentful_paint", lcp);
    add("interaction_to_next_paint", inp);
    add("cumulative_layout_shift", cls);
    return out.dump();
}

std::string FieldDataService::error_body(int code, const std::string& message, const std::string& reason) {
    nlohmann::json error = {{"code", code}, {"message", message}};
    // The extra brace level makes details an array holding one object. An empty reason leaves the
    // member out altogether.
    if (!reason.empty()) error["details"] = {{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"}, {"reason", reason}}};
    return nlohmann::json{{"error", error}}.dump();
}

}  // namespace test_support
