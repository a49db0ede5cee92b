// The external-link checks of one crawl. Each link's outcome is learned once: a page asking for a
// link that is being checked waits for that check, and a link checked before is answered at once.
// At most `max_in_flight` requests of the checks (and of other jobs handed in with run that use
// request_gate) go out at once, from threads of the cache's own (a few per place, since a job may
// wait for another's answer or sleep between tries), so neither a slow host nor a back-off sleep
// holds a page worker.
// Names that do not resolve are remembered for the crawl (http::UnresolvedHosts), shared with the
// crawl's other clients. A page hands its links in and learns their findings when the last
// outcome arrives (PendingLinkChecks), without holding a thread while it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sitelens/http/head_answers.h"
#include "sitelens/http/request_gate.h"
#include "sitelens/http/unresolved_hosts.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::analyzers {
class Analyzer;
}

namespace sitelens::analyzers::external_link {

using page::output::WarningOutput;

// How every check of a crawl (or of one page analysed on its own) is made.
struct CheckSettings {
    std::string user_agent;
    // Bound on each request: connection, redirects and response headers together.
    std::chrono::milliseconds request_timeout;
    // A guarded crawl keeps these checks away from private and internal addresses too.
    bool net_guard = false;
};

// What checking one link found: it answered (2xx), answered with another status, or could not be
// reached (with the client's error text); or nothing, when memory ran out while it was checked.
struct LinkOutcome {
    enum class Kind { Answered, ErrorStatus, AccessFailed, Unchecked };
    Kind kind = Kind::Answered;
    std::string error{};
};

// The finding a link's outcome gives, none for a link that answered.
std::optional<WarningOutput> finding_for(const std::string& link, const LinkOutcome& outcome);

class LinkCheckCache {
public:
    struct Options {
        CheckSettings settings;
        // Requests going out at once (0 is taken as 1).
        std::size_t max_in_flight = 1;
        // Off: every check goes out, even of a link checked before (a page analysed on its own).
        bool remember = true;
        // Shared with the crawl's other clients; a cache of its own when null.
        std::shared_ptr<http::UnresolvedHosts> unresolved_hosts{};
        // HEAD answers shared with the crawl's HEAD of external URLs; with remember on, answers of
        // its own when null.
        std::shared_ptr<http::HeadAnswers> head_answers{};
    };
    using Done = std::function<void(const LinkOutcome&)>;

    explicit LinkCheckCache(Options options);
    // Drops the queued work, lets the running jobs end and joins the threads; safe from one of them
    // (that one is left to end by itself).
    ~LinkCheckCache();
    LinkCheckCache(const LinkCheckCache&) = delete;
    LinkCheckCache& operator=(const LinkCheckCache&) = delete;

    // `done` gets the link's outcome, exactly once: at once on this thread when it is known, else on
    // the thread that learns it. A link left unchecked is not remembered. Memory running out on the
    // way answers unchecked and sets out_of_memory.
    void check(const std::string& link, Done done);

    // Runs `job` on the cache's threads; its requests share the checks' bound when they carry
    // request_gate().
    void run(std::function<void()> job);
    const std::shared_ptr<http::RequestGate>& request_gate() const;

    const std::shared_ptr<http::UnresolvedHosts>& unresolved_hosts() const;
    // Null when the cache does not remember.
    const std::shared_ptr<http::HeadAnswers>& head_answers() const;

    // Pages whose storing waits for their checks, counted by the page pipeline, which bounds how
    // many wait (each keeps its page in memory).
    std::atomic<std::size_t>& pages_waiting() { return pages_waiting_; }

    // Set once memory ran out in a job on the cache's threads, or (by the page pipeline) in the
    // store of a page that waited for its checks: the crawl ends, as for any allocation failure.
    std::atomic<bool>& out_of_memory();

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::atomic<std::size_t> pages_waiting_{0};
};

// One page's checks, from the moment its links are handed in until every outcome is known.
class PendingLinkChecks : public std::enable_shared_from_this<PendingLinkChecks> {
public:
    static std::shared_ptr<PendingLinkChecks> start(LinkCheckCache& cache, std::vector<std::string> links);

    // Calls `ready` once every outcome is known: at once on this thread when they all are, else on
    // the thread that learns the last one.
    void when_done(std::function<void()> ready);
    void wait() const;
    bool done() const;

    // One finding per link that failed, in the links' order; complete once done.
    std::vector<WarningOutput> findings() const;

    explicit PendingLinkChecks(std::vector<std::string> links);

private:
    void arrive(std::size_t index, const LinkOutcome& outcome);

    const std::vector<std::string> links_;
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    std::vector<std::optional<LinkOutcome>> outcomes_;
    std::size_t remaining_;
    std::function<void()> ready_;
};

// A page's link findings still to come, and where in the page's findings they belong: the number
// of findings merged before the external-link analyzer's turn.
struct DeferredLinkFindings {
    std::size_t position = 0;
    std::shared_ptr<PendingLinkChecks> checks;
};

// The checks an analyzer left running, when it is an external-link analyzer working for a crawl.
std::shared_ptr<PendingLinkChecks> pending_checks(const Analyzer& analyzer);

// Puts the findings in their place, as if the analyzer had returned them in its turn: a finding
// whose message the page already holds before that place is dropped, and the first of equal
// messages wins over later ones.
void insert_findings(std::vector<WarningOutput>& warnings, const DeferredLinkFindings& deferred);

}  // namespace sitelens::analyzers::external_link
