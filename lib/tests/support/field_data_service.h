// A stand-in for the field-data service on 127.0.0.1: it speaks the records:queryRecord request
// and reply forms, answering each asked URL or origin with what the test set for it (a record,
// not found, rate limit, refused key, malformed or HTML reply, a redirect or a stall).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/local_server.h"

namespace test_support {

struct ServiceReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location{};
    int stall_ms = 0;
};

class FieldDataService {
public:
    FieldDataService();

    // The reply for a target ("url" or "origin" member of the request); unknown targets get 404.
    void set(const std::string& target, ServiceReply reply);
    void start();
    std::string endpoint() const;

    // Each request as received: "<target>|<query string key>|<body>".
    std::vector<std::string> requests() const;

    // The service's JSON reply for one record.
    static std::string record_body(const std::string& key_member, const std::string& key, const std::string& metrics,
                                   const std::string& last_date = R"({"year":2025,"month":3,"day":7})");
    // metrics member for LCP / INP / CLS p75 values written as given ("" leaves one out).
    static std::string metrics(const std::string& lcp, const std::string& inp, const std::string& cls);
    static std::string error_body(int code, const std::string& message, const std::string& reason);

private:
    LocalServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, ServiceReply> replies_;
    std::vector<std::string> requests_;
};

}  // namespace test_support
