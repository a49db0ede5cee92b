// Page text in other charsets, read as browsers read it: a byte-order mark, else the charset the
// HTTP Content-Type names, else a <meta> near the top of the document, counting only the labels
// browsers know; the bytes become UTF-8. Everything the crawl stores and analyses is UTF-8. A page
// that declares nothing is read as UTF-8 when it is valid UTF-8 and as windows-1252 otherwise, the
// fallback browsers use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sitelens::charset {

// The charset parameter of a Content-Type value, unquoted and trimmed ("text/html;
// charset=\"ISO-8859-1\"" gives "ISO-8859-1"); none without one.
std::optional<std::string> from_content_type(std::string_view content_type);

// The charset label an HTML document declares in its first 1024 bytes, by <meta charset> or by
// <meta http-equiv="Content-Type" content="...; charset=...">; a label browsers do not know is
// passed over; none when it declares none.
std::optional<std::string> from_meta(std::string_view html);

// The charset a label names, as browsers read labels: "latin1", "iso-8859-1" and "us-ascii" mean
// windows-1252, "gb2312" means GBK; none for a label browsers do not know ("utf-7", "cp037").
std::optional<std::string> resolve_label(std::string_view label);

// `bytes` in the charset `label` names, as UTF-8; unknown labels read the bytes as UTF-8. Bytes
// that are not valid in the charset become U+FFFD; the "replacement" charset (ISO-2022-KR and
// the like) reads any bytes as one U+FFFD.
std::string to_utf8(std::string_view bytes, std::string_view label);

// A page body in UTF-8 and the name of the charset that read it ("UTF-8", "windows-1252", ...).
struct DecodedPage {
    std::string text;
    std::string charset;
};

// A page body as UTF-8. A byte-order mark decides first (UTF-8, UTF-16LE, UTF-16BE; the mark
// stays in the text); then the Content-Type's charset when it names a known one; then the
// document's <meta> charset when it names a known one (a <meta> naming UTF-16 means UTF-8, one
// naming x-user-defined windows-1252). A page that declares none is read as UTF-8 when its bytes
// are valid UTF-8 (a declared or undeclared UTF-8 page has each invalid sequence replaced by
// U+FFFD) and as windows-1252 otherwise. `cut` says a
// size cap cut the body, so a character broken off at its very end is no sign of another charset.
// A valid UTF-8 body is moved, not copied.
DecodedPage decode_page_body(std::string bytes, std::optional<std::string_view> content_type, bool cut = false);

// The text of decode_page_body.
std::string decode_page(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace sitelens::charset
