// The Xml report: one document carrying every stored analyzer output of every page, unchanged,
// inside a CDATA section, in a fixed line layout written by hand (no XML library chooses the
// indentation or the escapes). Stored text holding "]]>" is split over two sections, so crawled
// text can never end a section early.
#pragma once

#include <string>
#include <string_view>

#include "sitelens/output/page_list.h"
#include "sitelens/output/report_writer.h"

namespace sitelens::output::generators::xml {

// "&" first, then "<", ">", the double quote and the apostrophe.
std::string escape_xml(std::string_view text);
// The text inside "<![CDATA[" ... "]]>", each "]]>" written as "]]]]><![CDATA[>".
std::string cdata_section(std::string_view text);

Result<void> generate_xml(const PageList& pages, const std::string& path);
Result<void> generate_xml_to_writer(const PageList& pages, ReportWriter& writer);

}  // namespace sitelens::output::generators::xml
