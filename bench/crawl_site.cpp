// Writes a generated site for the crawl benchmark into a folder (site_generator.h describes it):
//
//   crawl_site <out_dir> <origin e.g. http://127.0.0.1:8080> [pages=5000] [seed=1] [relative=1] [size=standard]
//   crawl_site <out_dir> --large <count> <bytes>
//
// relative=0 writes every link root-relative; size is "standard" (20-60 KB pages) or "small"
// (about 8 KB). --large writes an index at "/" linking to <count> pages of <bytes> bytes each.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "site_generator.h"

namespace {

namespace fs = std::filesystem;

// Writes generated pages into a folder tree that mirrors their URL paths. main picks the mode by
// its second argument: --large leads to write_large, which writes numbered pages and an index, and
// anything else is taken as the origin of a bench::Site built from the remaining arguments. Both
// modes stop at the first write reported as failed and end by printing a page count and a byte
// total. The exit code is 0 on success, 1 for a failed write and 2 for bad arguments.
bool write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps line ends as they are, so the file has as many bytes as the text that the
    // callers count.
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

// Maps a URL path to a file: "/" becomes index.html under root, "/a/" becomes a/index.html and
// "/a.html" stays a.html. The path must start with a slash, which is cut off because joining an
// absolute path would discard root.
fs::path file_of(const fs::path& root, const std::string& path) {
    if (path.ends_with('/')) return root / path.substr(1) / "index.html";
    return root / path.substr(1);
}

int write_large(const fs::path& root, std::size_t count, std::size_t bytes) {
    std::uintmax_t total = 0;
    for (std::size_t id = 0; id < count; ++id) {
        const std::string html = bench::large_page_html(id, bytes);
        if (!write_file(root / "large" / (std::to_string(id) + ".html"), html)) {
            std::cerr << "crawl_site: cannot write large page " << id << "\n";
            return 1;
        }
        total += html.size();
    }
    if (!write_file(root / "index.html", bench::large_index_html(count))) {
        std::cerr << "crawl_site: cannot write the index\n";
        return 1;
    }
    std::cout << "pages=" << count + 1 << " bytes=" << total << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: crawl_site <out_dir> <origin> [pages] [seed] [relative] [standard|small]\n"
                     "       crawl_site <out_dir> --large <count> <bytes>\n";
        return 2;
    }
    const fs::path root = argv[1];
    if (std::string_view(argv[2]) == "--large") {
        // strtoull gives 0 for text that is not a number, so a missing and an unreadable value
        // both end in the message below.
        const std::size_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
        const std::size_t bytes = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
        if (count == 0 || bytes == 0) {
            std::cerr << "crawl_site: --large needs a page count and a page size in bytes\n";
            return 2;
        }
        return write_large(root, count, bytes);
    }

    const std::string origin = argv[2];
    bench::SiteOptions options;
    if (argc > 3) options.pages = std::strtoull(argv[3], nullptr, 10);
    if (argc > 4) options.seed = std::strtoull(argv[4], nullptr, 10);
    // Only the exact text "0" turns relative links off; a missing argument or any other word
    // leaves them on.
    options.document_relative_links = argc <= 5 || std::string_view(argv[5]) != "0";
    if (argc > 6) {
        const std::string_view size = argv[6];
        if (size != "standard" && size != "small") {
            std::cerr << "crawl_site: size is standard or small\n";
            return 2;
        }
        options.size = size == "small" ? bench::PageSize::Small : bench::PageSize::Standard;
    }
    // Checked before the site is built; this also catches a page count that was not a number and
    // became 0.
    if (options.pages < bench::Site::MIN_PAGES) {
        std::cerr << "crawl_site: at least " << bench::Site::MIN_PAGES << " pages\n";
        return 2;
    }

    const bench::Site site(options);
    std::uintmax_t total = 0;
    // The id is the index into pages(), so the text and the path written together belong to the
    // same page.
    for (std::size_t id = 0; id < site.pages().size(); ++id) {
        const std::string html = site.page_html(id, origin);
        if (!write_file(file_of(root, site.pages()[id].path), html)) {
            std::cerr << "crawl_site: cannot write " << site.pages()[id].path << "\n";
            return 1;
        }
        total += html.size();
    }
    if (!write_file(root / "robots.txt", site.robots_txt(origin)) ||
        !write_file(root / "sitemap.xml", site.sitemap_xml(origin)) ||
        !write_file(root / "private" / "account.html", "<!DOCTYPE html><title>Account</title>\n")) {
        std::cerr << "crawl_site: cannot write the site files\n";
        return 1;
    }
    // The figures cover the pages of the site; the three extra files above are not counted.
    std::cout << "pages=" << site.pages().size() << " bytes=" << total << "\n";
    return 0;
}
