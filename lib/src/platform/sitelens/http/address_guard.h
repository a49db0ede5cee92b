// The hook through which a client keeps away from addresses it must not reach. The client asks it
// for every host name before connecting (and pins the answer, so nothing else is resolved) and
// again for every address at connect time. The network guard module provides the implementation;
// this layer knows nothing of which addresses are refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sitelens/http/ip_address.h"
#include "sitelens/types/error.h"

namespace sitelens::http {

class AddressGuard {
public:
    virtual ~AddressGuard() = default;

    // The addresses `host` (a name, never an IP literal) may be reached at, or the refusal; the
    // refusal's text becomes the cause of the request's connection error. Called from the sending
    // thread and from many threads at once.
    virtual Result<std::vector<IpAddress>> resolve(const std::string& host) const = 0;

    // The second line, at connect time: the refusal text for `address`, or nothing to allow it.
    // `host` is the URL's host as the client saw it.
    virtual std::optional<std::string> check_connect(const std::string& host, const IpAddress& address) const = 0;
};

}  // namespace sitelens::http
