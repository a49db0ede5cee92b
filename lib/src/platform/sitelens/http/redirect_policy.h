// What the client does with a redirect response (301, 302, 303, 307 or 308 carrying a Location):
// return it as it is, follow a bounded number, or ask a check before every hop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::http {

struct RedirectAttempt {
    int status = 0;
    // The absolute URL the response points to.
    const std::string& next_url;
    // Every URL already requested in this chain, the first request included.
    const std::vector<std::string>& previous;
};

// Returns nothing to follow the redirect, or the refusal, whose text becomes the cause of the
// request's redirect error. Runs on the sending thread, so on several threads at once when a
// client is shared.
using RedirectCheck = std::function<Result<void>(const RedirectAttempt& attempt)>;

class RedirectPolicy {
public:
    enum class Mode { None, Limited, Checked };

    // Every redirect response is returned to the caller unchanged.
    static RedirectPolicy none() { return RedirectPolicy(Mode::None, 0, {}); }
    // Follows up to `max_redirects` redirects; the next one fails with "too many redirects".
    static RedirectPolicy limited(std::size_t max_redirects) { return RedirectPolicy(Mode::Limited, max_redirects, {}); }
    // Asks `check` before following each redirect.
    static RedirectPolicy checked(RedirectCheck check) { return RedirectPolicy(Mode::Checked, 0, std::move(check)); }

    Mode mode() const { return mode_; }
    std::size_t max_redirects() const { return max_redirects_; }
    const RedirectCheck& check() const { return check_; }

private:
    RedirectPolicy(Mode mode, std::size_t max_redirects, RedirectCheck check)
        : mode_(mode), max_redirects_(max_redirects), check_(std::move(check)) {}

    Mode mode_;
    std::size_t max_redirects_;
    RedirectCheck check_;
};

}  // namespace sitelens::http
