// Streams the Json report: the document's frame is written by hand and each page object is
// pretty-printed on its own, indented to its place in the "pages" array, so the output equals a
// pretty print of the whole document without the whole document ever being in memory.
#include "sitelens/output/generators/json.h"

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"
#include "sitelens/output/generators/jsonl.h"

namespace sitelens::output::generators::json {
namespace {

// Depth of a page object inside {"pages": [...]}: two levels of two spaces.
constexpr std::string_view ELEMENT_INDENT = "    ";

// Line breaks in pretty output only ever separate members; strings have theirs escaped.
void append_indented(std::string& out, const std::string& pretty) {
    out += ELEMENT_INDENT;
    for (const char c : pretty) {
        out += c;
        if (c == '\n') out += ELEMENT_INDENT;
    }
}

}  // namespace

Result<void> generate_json_to_writer(const PageList& pages, ReportWriter& writer) {
    if (auto opened = writer.write("{\n  \"pages\": ["); !opened) return opened;
    bool first = true;
    std::string element;
    auto written = pages.for_each([&](const PageEntry& entry) {
        element = first ? "\n" : ",\n";
        first = false;
        const auto object = jsonl::build_page_json(entry.page, entry.outputs);
        append_indented(element, sitelens::json::dump(object, sitelens::json::Style::Pretty));
        return writer.write(element);
    });
    if (!written) return written;
    return writer.write(first ? "]\n}\n" : "\n  ]\n}\n");
}

Result<void> generate_json(const PageList& pages, const std::string& path) {
    return write_new_file(path, [&](ReportWriter& writer) { return generate_json_to_writer(pages, writer); });
}

}  // namespace sitelens::output::generators::json
