// LinkCheckCache: one mutex-guarded map of links (outcome, or the callers waiting for it) and a
// small pool of threads started as work arrives. The pool's state lives in a Core that the
// threads share, so the cache may be dropped from one of its own threads (a page stored from
// there can hold the crawl's last reference to it).
#include "sitelens/analyzers/external_link/link_check_cache.h"

#include <deque>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sitelens/analyzers/external_link/external_link_analyzer.h"
#include "sitelens/http/client.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/log/facade.h"
#include "sitelens/net_guard/net_guard.h"

namespace sitelens::analyzers::external_link {
namespace {

constexpr std::string_view TARGET = "quillmark_lib::sitelens::analyzers::external_link";
// Threads per request place: the others wait for a shared answer or sleep between tries.
constexpr std::size_t THREADS_PER_PLACE = 4;

http::ClientOptions client_options(const CheckSettings& settings, std::shared_ptr<http::UnresolvedHosts> unresolved) {
    http::ClientOptions options;
    options.user_agent = settings.user_agent;
    options.timeout = settings.request_timeout;
    options.redirects = settings.net_guard ? net_guard::redirect_policy()
                                           : http::RedirectPolicy::limited(ExternalLinkAnalyzer::MAX_REDIRECTS);
    options.unresolved_hosts = std::move(unresolved);
    return net_guard::apply(std::move(options), settings.net_guard);
}

// The configured client, or one without the user agent when that is refused. The stand-in keeps
// the time-out and the guard, so a silent server cannot hold the page and a guarded crawl stays
// guarded.
std::optional<http::Client> build_client(const CheckSettings& settings,
                                         const std::shared_ptr<http::UnresolvedHosts>& unresolved) {
    auto built = http::Client::build(client_options(settings, unresolved));
    if (built) return std::move(*built);
    log::logf(log::Level::Warn, TARGET,
              "Could not build the external-link client ({}); using default settings with a {} ms time-out",
              built.error().display(), settings.request_timeout.count());
    CheckSettings plain = settings;
    plain.user_agent.clear();
    auto fallback = http::Client::build(client_options(plain, unresolved));
    if (fallback) return std::move(*fallback);
    log::logf(log::Level::Warn, TARGET, "External links are not checked: {}", fallback.error().display());
    return std::nullopt;
}

// Failures of the connection itself (name, socket, TLS handshake, time-out): the GET may still get
// through where a server or a middlebox drops HEAD.
bool is_connection_failure(const Error& error) {
    switch (http::error_kind(error)) {
        case http::ErrorKind::Timeout:
        case http::ErrorKind::Connect:
        case http::ErrorKind::Dns:
        case http::ErrorKind::Tls: return true;
        default: return false;
    }
}

// Statuses with which servers commonly refuse HEAD while GET works.
bool head_refused(int status) { return status == 400 || status == 401 || status == 403 || status == 405; }

LinkOutcome access_failed(const Error& error) { return {LinkOutcome::Kind::AccessFailed, error.display()}; }

LinkOutcome check_link(const http::Client& client, const std::string& link, bool guarded,
                       const std::shared_ptr<http::HeadAnswers>& answers, const std::shared_ptr<http::RequestGate>& gate) {
    if (guarded) {
        if (auto verdict = net_guard::check_url_literal_str(link); !verdict) return access_failed(verdict.error().to_error());
    }
    http::Request head_request = http::Request::head(link);
    head_request.head_answers = answers;
    head_request.gate = gate;
    const auto head = client.send(head_request);
    if (head && head->is_success()) return {};
    if (!head && !is_connection_failure(head.error())) return access_failed(head.error());
    if (head && !head_refused(head->status)) return {LinkOutcome::Kind::ErrorStatus};

    http::Request get = http::Request::get(link);
    get.want_body = [](const http::Response&) { return false; };
    get.gate = gate;
    const auto response = client.send(get);
    if (!response) return access_failed(response.error());
    if (!response->is_success()) return {LinkOutcome::Kind::ErrorStatus};
    return {};
}

}  // namespace

std::optional<WarningOutput> finding_for(const std::string& link, const LinkOutcome& outcome) {
    switch (outcome.kind) {
        case LinkOutcome::Kind::Answered: return std::nullopt;
        case LinkOutcome::Kind::ErrorStatus: return i18n::create_warning("external_link.error_status", {{"url", link}});
        case LinkOutcome::Kind::AccessFailed:
            return i18n::create_warning("external_link.access_failed", {{"url", link}, {"error", outcome.error}});
        case LinkOutcome::Kind::Unchecked: return std::nullopt;
    }
    return std::nullopt;
}

struct LinkCheckCache::Core {
    struct Entry {
        std::optional<LinkOutcome> outcome;
        std::vector<Done> waiting;
    };

    Options options;
    std::shared_ptr<http::RequestGate> gate;
    // Built (and a failure logged) at the first check, so a crawl that checks nothing builds nothing;
    // one client serves every check thread, the gate bounds what goes out.
    std::once_flag client_built;
    std::optional<http::Client> client;

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
    std::unordered_map<std::string, Entry> links;
    std::atomic<bool> out_of_memory{false};

    // Runs jobs until the cache goes away.
    static void work(const std::shared_ptr<Core>& core) {
        std::unique_lock lock(core->mutex);
        for (;;) {
            ++core->idle;
            core->ready.wait(lock, [&] { return core->stopping || !core->jobs.empty(); });
            --core->idle;
            // Once the cache is gone nobody waits for what is still queued: checks of pages that
            // are not stored (jobs that store or record something hold the crawl, and so the cache).
            if (core->stopping) return;
            std::function<void()> job = std::move(core->jobs.front());
            core->jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (const std::bad_alloc&) {
                // Nothing is said here (saying needs memory): the crawl reads the flag and ends.
                core->out_of_memory = true;
            } catch (const std::exception& error) {
                log::logf(log::Level::Warn, TARGET, "An external-link check stopped: {}", error.what());
            } catch (...) {
                log::logf(log::Level::Warn, TARGET, "An external-link check stopped");
            }
            // What the job held goes before the lock is taken again: it may end the cache.
            job = nullptr;
            lock.lock();
        }
    }

    // Once it returns the job runs; when it throws, the job was dropped unrun.
    void post(const std::shared_ptr<Core>& self, std::function<void()> job) {
        std::unique_lock lock(mutex);
        jobs.push_back(std::move(job));
        if (idle < jobs.size() && threads.size() < THREADS_PER_PLACE * std::max<std::size_t>(options.max_in_flight, 1)) {
            try {
                threads.emplace_back([self] { work(self); });
            } catch (const std::bad_alloc&) {
                if (threads.empty()) {
                    jobs.pop_back();
                    throw;
                }
                // The running threads take the job; the crawl ends as for any allocation failure.
                out_of_memory = true;
            } catch (const std::system_error& error) {
                if (threads.empty()) {
                    // Nobody would ever take the job: run it here.
                    auto orphan = std::move(jobs.back());
                    jobs.pop_back();
                    lock.unlock();
                    log::logf(log::Level::Warn, TARGET, "Could not start an external-link thread: {}", error.what());
                    orphan();
                    return;
                }
            }
        }
        lock.unlock();
        ready.notify_one();
    }

    // A check that runs out of memory still answers, so no page waits for it for ever.
    LinkOutcome check(const std::string& link) {
        try {
            std::call_once(client_built, [this] { client = build_client(options.settings, options.unresolved_hosts); });
            if (!client) return {};
            return check_link(*client, link, options.settings.net_guard, options.head_answers, gate);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            return {LinkOutcome::Kind::Unchecked};
        }
    }

    // Every page waiting for the link gets its outcome, also when it cannot be remembered.
    void learn(const std::string& link, const LinkOutcome& outcome) {
        std::vector<Done> waiting;
        {
            std::lock_guard lock(mutex);
            const auto entry = links.find(link);
            if (entry == links.end()) return;
            waiting.swap(entry->second.waiting);
            bool kept = false;
            if (outcome.kind != LinkOutcome::Kind::Unchecked) {
                try {
                    entry->second.outcome = outcome;
                    kept = true;
                } catch (const std::bad_alloc&) {
                    out_of_memory = true;
                }
            }
            // A page asking later has the link checked again.
            if (!kept) links.erase(entry);
        }
        answer_all(waiting, outcome);
    }

    // One check not remembered: `done` is called whatever happens.
    void check_once(const std::shared_ptr<Core>& self, const std::string& link, Done done) {
        std::shared_ptr<Done> answer;
        try {
            answer = std::make_shared<Done>(std::move(done));
            post(self, [this, link, answer] { (*answer)(check(link)); });
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            (answer ? *answer : done)(LinkOutcome{LinkOutcome::Kind::Unchecked});
        }
    }

    // Each is called even when one before it throws; the first exception goes on afterwards.
    static void answer_all(std::vector<Done>& waiting, const LinkOutcome& outcome) {
        std::exception_ptr thrown;
        for (auto& done : waiting) {
            try {
                done(outcome);
            } catch (...) {
                if (!thrown) thrown = std::current_exception();
            }
        }
        if (thrown) std::rethrow_exception(thrown);
    }
};

LinkCheckCache::LinkCheckCache(Options options) : core_(std::make_shared<Core>()) {
    if (!options.unresolved_hosts) options.unresolved_hosts = std::make_shared<http::UnresolvedHosts>();
    if (options.remember && !options.head_answers) options.head_answers = std::make_shared<http::HeadAnswers>();
    core_->gate = std::make_shared<http::RequestGate>(options.max_in_flight);
    core_->options = std::move(options);
}

LinkCheckCache::~LinkCheckCache() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        threads.swap(core_->threads);
    }
    core_->ready.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

void LinkCheckCache::check(const std::string& link, Done done) {
    Core& core = *core_;
    if (!core.options.remember) {
        core.check_once(core_, link, std::move(done));
        return;
    }
    // Memory running out before `done` waits for the link answers it at once, unchecked.
    std::optional<LinkOutcome> known;
    bool first = false;
    try {
        const std::lock_guard lock(core.mutex);
        auto [entry, inserted] = core.links.try_emplace(link);
        if (entry->second.outcome) {
            known = *entry->second.outcome;
        } else {
            try {
                entry->second.waiting.push_back(std::move(done));
            } catch (const std::bad_alloc&) {
                // No check would ever answer those who find the entry.
                if (inserted) core.links.erase(entry);
                throw;
            }
            first = inserted;
        }
    } catch (const std::bad_alloc&) {
        core.out_of_memory = true;
        known.emplace(LinkOutcome{LinkOutcome::Kind::Unchecked});
    }
    if (known) {
        done(*known);
        return;
    }
    if (!first) return;
    try {
        core.post(core_, [&core, link] { core.learn(link, core.check(link)); });
    } catch (const std::bad_alloc&) {
        // Nobody checks the link: `done` and whoever asked for it meanwhile get it unchecked.
        core.out_of_memory = true;
        core.learn(link, LinkOutcome{LinkOutcome::Kind::Unchecked});
    }
}

void LinkCheckCache::run(std::function<void()> job) { core_->post(core_, std::move(job)); }

const std::shared_ptr<http::UnresolvedHosts>& LinkCheckCache::unresolved_hosts() const {
    return core_->options.unresolved_hosts;
}

const std::shared_ptr<http::HeadAnswers>& LinkCheckCache::head_answers() const { return core_->options.head_answers; }

const std::shared_ptr<http::RequestGate>& LinkCheckCache::request_gate() const { return core_->gate; }

std::atomic<bool>& LinkCheckCache::out_of_memory() { return core_->out_of_memory; }

PendingLinkChecks::PendingLinkChecks(std::vector<std::string> links)
    : links_(std::move(links)), outcomes_(links_.size()), remaining_(links_.size()) {}

std::shared_ptr<PendingLinkChecks> PendingLinkChecks::start(LinkCheckCache& cache, std::vector<std::string> links) {
    auto pending = std::make_shared<PendingLinkChecks>(std::move(links));
    for (std::size_t i = 0; i < pending->links_.size(); ++i) {
        cache.check(pending->links_[i], [pending, i](const LinkOutcome& outcome) { pending->arrive(i, outcome); });
    }
    return pending;
}

// An outcome that cannot be copied counts as arrived all the same (unchecked), so the page is not
// left waiting; the allocation failure then goes on to end the crawl.
void PendingLinkChecks::arrive(std::size_t index, const LinkOutcome& outcome) {
    std::function<void()> ready;
    bool recorded = true;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        try {
            outcomes_[index] = outcome;
        } catch (const std::bad_alloc&) {
            outcomes_[index].emplace(LinkOutcome{LinkOutcome::Kind::Unchecked});
            recorded = false;
        }
        last = --remaining_ == 0;
        if (last) ready.swap(ready_);
    }
    if (last) {
        finished_.notify_all();
        if (ready) ready();
    }
    if (!recorded) throw std::bad_alloc();
}

void PendingLinkChecks::when_done(std::function<void()> ready) {
    {
        std::lock_guard lock(mutex_);
        if (remaining_ > 0) {
            ready_ = std::move(ready);
            return;
        }
    }
    ready();
}

void PendingLinkChecks::wait() const {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return remaining_ == 0; });
}

bool PendingLinkChecks::done() const {
    std::lock_guard lock(mutex_);
    return remaining_ == 0;
}

std::vector<WarningOutput> PendingLinkChecks::findings() const {
    std::lock_guard lock(mutex_);
    std::vector<WarningOutput> found;
    for (std::size_t i = 0; i < links_.size(); ++i) {
        if (!outcomes_[i]) continue;
        if (auto finding = finding_for(links_[i], *outcomes_[i])) found.push_back(std::move(*finding));
    }
    return found;
}

std::shared_ptr<PendingLinkChecks> pending_checks(const Analyzer& analyzer) {
    const auto* external = dynamic_cast<const ExternalLinkAnalyzer*>(&analyzer);
    return external != nullptr ? external->pending() : nullptr;
}

void insert_findings(std::vector<WarningOutput>& warnings, const DeferredLinkFindings& deferred) {
    if (!deferred.checks) return;
    const std::size_t position = std::min(deferred.position, warnings.size());
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < position; ++i) seen.insert(warnings[i].message);
    std::vector<WarningOutput> inserted;
    std::unordered_set<std::string> new_messages;
    for (auto& finding : deferred.checks->findings()) {
        if (!seen.insert(finding.message).second) continue;
        new_messages.insert(finding.message);
        inserted.push_back(std::move(finding));
    }
    if (inserted.empty()) return;
    // Later analyzers' findings with one of these texts would have lost to them.
    std::vector<WarningOutput> later(std::make_move_iterator(warnings.begin() + static_cast<std::ptrdiff_t>(position)),
                                     std::make_move_iterator(warnings.end()));
    warnings.resize(position);
    for (auto& finding : inserted) warnings.push_back(std::move(finding));
    for (auto& finding : later) {
        if (!new_messages.contains(finding.message)) warnings.push_back(std::move(finding));
    }
}

}  // namespace sitelens::analyzers::external_link
