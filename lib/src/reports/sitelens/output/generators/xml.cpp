// Writes the Xml report page by page.
#include "sitelens/output/generators/xml.h"

namespace sitelens::output::generators::xml {
namespace {

void append_page(std::string& out, const PageEntry& entry) {
    out += "  <page>\n    <url>";
    out += escape_xml(entry.page.url);
    out += "</url>\n    <status_code>";
    out += std::to_string(entry.page.status_code);
    out += "</status_code>\n    <crawl_timestamp>";
    out += escape_xml(entry.page.crawl_timestamp);
    out += "</crawl_timestamp>\n    <analyzers>\n";
    for (const auto& output : entry.outputs) {
        out += "      <analyzer name=\"";
        out += escape_xml(output.analyzer_name);
        out += "\">\n        ";
        // The line breaks and indentation stand outside the CDATA section, so the stored text
        // itself gains no characters.
        out += cdata_section(output.output_data);
        out += "\n      </analyzer>\n";
    }
    out += "    </analyzers>\n  </page>\n";
}

}  // namespace

std::string escape_xml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Each input byte is looked at once, so the "&" of an inserted entity is not escaped
        // again: "a<b" becomes "a&lt;b". Bytes of multi-byte UTF-8 characters match no case and
        // pass through.
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string cdata_section(std::string_view text) {
    constexpr std::string_view END = "]]>";
    std::string section = "<![CDATA[";
    // The 12 extra bytes are the 9 of the opening mark and the 3 of the closing one; each split
    // makes the string longer than this.
    section.reserve(text.size() + 12);
    std::size_t from = 0;
    // For "a]]>b" the match is at 1: "a]]" is appended, the section is closed and reopened, and
    // from becomes 3, leaving ">b" for the final append. The search resumes at the ">", so the
    // same mark is not found twice.
    for (std::size_t at = text.find(END); at != std::string_view::npos; at = text.find(END, from)) {
        // "]]" closes this section before ">", which opens the next one.
        section.append(text.substr(from, at + 2 - from));
        section += "]]><![CDATA[";
        from = at + 2;
    }
    section.append(text.substr(from));
    section += "]]>";
    return section;
}

Result<void> generate_xml_to_writer(const PageList& pages, ReportWriter& writer) {
    if (auto opened = writer.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pages>\n"); !opened) return opened;
    // One buffer serves all pages; it is cleared for each, so only a single page's text is held at
    // a time.
    std::string page;
    auto written = pages.for_each([&](const PageEntry& entry) {
        page.clear();
        append_page(page, entry);
        return writer.write(page);
    });
    // After a failed walk the closing tag is not written and the error goes to the caller.
    if (!written) return written;
    return writer.write("</pages>\n");
}

Result<void> generate_xml(const PageList& pages, const std::string& path) {
    return write_new_file(path, [&](ReportWriter& writer) { return generate_xml_to_writer(pages, writer); });
}

}  // namespace sitelens::output::generators::xml
