// A small XML pull reader for sitemaps: markup in, one event at a time out, views into the input.
// It never processes a DTD: a DOCTYPE is skipped whole, so entities it defines are never
// expanded and cost nothing. Only two things make a document ill-formed here: markup that input
// ends inside (a tag, comment, CDATA section, processing instruction or DOCTYPE), and an end tag
// that does not close the innermost open element. Elements still open at the end of the input
// are not an error. Names are compared as written, prefix included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::crawler::sitemap {

struct XmlEvent {
    enum class Kind {
        Start,      // <name ...>
        End,        // </name>
        Empty,      // <name .../>; opens nothing
        Text,       // character data between markup, raw (references come as their own events)
        CData,      // the content of <![CDATA[...]]>, raw
        Reference,  // &name; in character data
        Comment,
        ProcessingInstruction,  // also the <?xml ...?> declaration
        DocType,
        Eof,
    };
    Kind kind = Kind::Eof;
    // Start, End, Empty: the element name. Reference: the text between "&" and ";" ("amp",
    // "#38", "#x26"). Others: the raw content between the delimiters.
    std::string_view text;
};

class XmlReader {
public:
    explicit XmlReader(std::string_view input) : input_(input) {}

    // The next event; Eof for ever once the input is used up. An error leaves the reader where
    // it was.
    Result<XmlEvent> next();

private:
    Result<XmlEvent> markup();
    Result<XmlEvent> end_tag();
    Result<XmlEvent> start_tag();
    Result<XmlEvent> bang();
    Result<XmlEvent> doctype(std::size_t content_start);
    // Content up to `close`, which is consumed; the error names `what` when input ends first.
    Result<XmlEvent> delimited(XmlEvent::Kind kind, std::size_t content_start, std::string_view close,
                               std::string_view what);
    XmlEvent text();
    Error ill_formed(std::size_t at, const std::string& what) const;

    std::string_view input_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
};

// What a reference stands for: the five predefined entities and decimal ("#38") or lower-case
// hexadecimal ("#x26") character references to a scalar value other than U+0000. None for any
// other name, which a reader of text keeps literally.
std::optional<std::string> resolve_reference(std::string_view name);

}  // namespace sitelens::crawler::sitemap
