// Peak memory of one crawl scenario, run through the C interface against an in-process HTTP
// server on 127.0.0.1: pages whose bodies never end (cut at the 10 MiB cap) and a page with very
// many links. One scenario per process, so the peak belongs to that scenario alone.
//
//   page_memory <scenario> [db_path]
//     one-big       one page whose body never ends
//     twenty-big    a start page linking to twenty such pages, crawled 20 at a time
//     many-links    one page with 200,000 distinct links (page limit 1: the page alone)
//     frontier      the same page, page limit 2: its 200,000 links reach the frontier
//     links-500k    one page of 500,000 short links (`<a href=/N>x</a>`, 10.4 MB, just under the
//                   10 MiB body cap), page limit 1
//     links-1m      one page of 1,000,000 links (`<a href=/lN>x</a>`) cut at the 10 MiB body cap
//     robots-origins  a site linking 200 subdomains, each an origin whose robots.txt is a
//                   512,000-byte body of rules made mostly of invalid bytes. The names are never
//                   resolved: the process sends its requests through the server as its HTTP proxy
//                   (http_proxy), so everything stays on 127.0.0.1.
//
// Prints peak and baseline resident memory (VmHWM before the crawl and after it), in KiB, the
// crawl's CPU and wall time, for the short-link pages the growth per link served, and for the
// subdomains how many robots.txt files were loaded and how many not kept.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>
#include <sys/resource.h>

#include "quillmark.h"

namespace {

constexpr std::size_t LINKS = 200'000;
constexpr std::size_t BODY_CAP = 10'485'760;
constexpr int BIG_PAGES = 20;

long status_kib(const char* field) {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A body that never ends: paragraphs of prose, the shape of a runaway page.
void endless(httplib::Response& res) {
    res.set_chunked_content_provider("text/html; charset=utf-8", [](std::size_t, httplib::DataSink& sink) {
        static const std::string chunk = [] {
            std::string text = "<html><body>";
            while (text.size() < 64 * 1024) {
                text += "<p>The quick brown fox jumps over the lazy dog near the river bank today.</p>\n";
            }
            return text;
        }();
        return sink.write(chunk.data(), chunk.size());
    });
}

std::string many_links_page() {
    std::string html = "<html><head><title>Links</title></head><body>\n";
    html.reserve(LINKS * 40);
    for (std::size_t i = 0; i < LINKS; ++i) {
        html += "<a href=\"/p/" + std::to_string(i) + "\">page " + std::to_string(i) + "</a>\n";
    }
    return html + "</body></html>\n";
}

// Links as short as a link gets, so that the page costs what its links cost.
std::string short_links_page(std::size_t count, std::string_view prefix) {
    std::string html = "<html><body>";
    html.reserve(count * 24 + 32);
    for (std::size_t i = 0; i < count; ++i) {
        html += "<a href=/";
        html += prefix;
        html += std::to_string(i) + ">x</a>";
    }
    return html + "</body></html>";
}

constexpr int ORIGINS = 200;

// Rules of "Allow: /*" and 40 symbols, nine in ten an invalid byte (U+FFFD to the robots cache,
// nine bytes once normalised) and the rest letters, until the body holds 512,000 bytes.
std::string invalid_byte_robots() {
    std::string body = "User-agent: *\n";
    unsigned state = 1;
    const auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
    while (true) {
        std::string line = "Allow: /*";
        for (int k = 0; k < 40; ++k) line += next() % 10 != 0 ? '\xFF' : static_cast<char>('a' + next() % 26);
        line += '\n';
        if (body.size() + line.size() > 512'000) break;
        body += line;
    }
    return body;
}

std::atomic<int> robots_loaded{0};
std::atomic<int> robots_not_kept{0};

void count_robots_lines(const char* message) {
    const std::string_view text = message;
    if (text.starts_with("Loaded robots.txt")) ++robots_loaded;
    if (text.find(" is not kept") != std::string_view::npos) ++robots_not_kept;
}

// The robots-origins server, asked as a proxy: the target is a whole URL, the name in Host.
void serve_origins(const httplib::Request& req, httplib::Response& res) {
    static const std::string robots = invalid_byte_robots();
    std::string host = req.get_header_value("Host");
    if (const auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    std::string path = req.path;
    if (path.starts_with("http://")) {
        const auto slash = path.find('/', 7);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    if (host == "site.test") {
        if (path != "/") {
            res.status = 404;
            return;
        }
        std::string html = "<html><head><title>Site</title></head><body>";
        for (int i = 0; i < ORIGINS; ++i) html += "<a href=\"http://s" + std::to_string(i) + ".site.test/\">s</a> ";
        res.set_content(html + "</body></html>", "text/html");
        return;
    }
    if (path == "/robots.txt") {
        // Sent as it is: a whole body given to httplib is compressed (brotli) in this process.
        res.set_content_provider(robots.size(), "text/plain", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(robots.data() + offset, std::min(length, robots.size() - offset));
        });
        return;
    }
    res.set_content("<html><head><title>Sub</title></head><body><p>A page of " + host + ".</p></body></html>", "text/html");
}

std::size_t short_links(std::string_view scenario) {
    if (scenario == "links-500k") return 500'000;
    if (scenario == "links-1m") return 1'000'000;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_memory one-big|twenty-big|many-links|frontier|links-500k|links-1m|robots-origins [db_path]\n");
        return 2;
    }
    const std::string_view scenario = argv[1];
    const std::string db_path = argc > 2 ? argv[2] : "/tmp/page_memory.db";
    std::remove(db_path.c_str());
    std::remove((db_path + "-wal").c_str());
    std::remove((db_path + "-shm").c_str());

    httplib::Server server;
    const std::string links_page = short_links(scenario) > 0 ? short_links_page(short_links(scenario), scenario == "links-1m" ? "l" : "")
                                   : (scenario == "many-links" || scenario == "frontier") ? many_links_page()
                                                                                          : "";
    const bool origins = scenario == "robots-origins";
    if (origins) server.Get(".*", serve_origins);
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        if (scenario == "one-big") return endless(res);
        if (scenario == "twenty-big") {
            std::string html = "<html><body>";
            for (int i = 0; i < BIG_PAGES; ++i) html += "<a href=\"/big/" + std::to_string(i) + "\">big</a>";
            res.set_content(html + "</body></html>", "text/html");
            return;
        }
        if (short_links(scenario) > 0) {
            // Sent as it is: a whole body given to httplib is compressed (brotli) in this process.
            res.set_content_provider(links_page.size(), "text/html",
                                     [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(links_page.data() + offset,
                                                           std::min(length, links_page.size() - offset));
                                     });
            return;
        }
        res.set_content(links_page, "text/html");
    });
    server.Get("/big/.*", [](const httplib::Request&, httplib::Response& res) { endless(res); });
    server.Get("/p/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><p>small</p></body></html>", "text/html");
    });
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    if (origins) {
        const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
        setenv("http_proxy", proxy.c_str(), 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        set_logging_callback(count_robots_lines);
        url = "http://site.test/";
    }
    CrawlConfig* config = crawl_config_new(url.c_str());
    crawl_config_set_db_path(config, db_path.c_str());
    crawl_config_set_concurrent_requests(config, 20);
    crawl_config_set_rate_limit(config, 0);
    crawl_config_set_disable_external_links(config, 1);
    std::size_t max_pages = scenario == "many-links" || short_links(scenario) > 0 ? 1
                            : scenario == "frontier"                            ? 2
                            : origins                                           ? ORIGINS + 1
                                                                                : BIG_PAGES + 1;
    crawl_config_set_max_pages(config, &max_pages);

    const long baseline = status_kib("VmHWM");
    const double cpu_started = cpu_seconds();
    const auto wall_started = std::chrono::steady_clock::now();
    crawl(config);
    const double cpu = cpu_seconds() - cpu_started;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_started).count();
    crawl_free(config);
    const long peak = status_kib("VmHWM");
    server.stop();
    serving.join();
    std::printf("scenario=%s baseline_kib=%ld peak_kib=%ld growth_kib=%ld cpu_seconds=%.3f wall_seconds=%.3f", argv[1],
                baseline, peak, peak - baseline, cpu, wall);
    // The short-link pages: the growth per link the crawl read (those before the body cap).
    if (short_links(scenario) > 0) {
        const std::string_view read = std::string_view(links_page).substr(0, BODY_CAP);
        std::size_t links = 0;
        for (auto at = read.find("</a>"); at != std::string_view::npos; at = read.find("</a>", at + 1)) ++links;
        std::printf(" links_read=%zu growth_bytes_per_link=%.0f", links,
                    static_cast<double>(peak - baseline) * 1024.0 / static_cast<double>(links));
    }
    if (origins) std::printf(" robots_loaded=%d robots_not_kept=%d", robots_loaded.load(), robots_not_kept.load());
    std::printf("\n");
    return 0;
}
