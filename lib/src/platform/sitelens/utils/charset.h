// Page text in other charsets: finds the charset a page declares (the HTTP Content-Type, then a
// <meta> near the top of the document, then a byte-order mark) and turns the bytes into UTF-8 through
// ICU. Everything the crawl stores and analyses is UTF-8. A page that declares nothing is read as
// UTF-8 when it is valid UTF-8 and as windows-1252 otherwise, the fallback browsers use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sitelens::charset {

// The charset parameter of a Content-Type value, unquoted and trimmed ("text/html;
// charset=\"ISO-8859-1\"" gives "ISO-8859-1"); none without one.
std::optional<std::string> from_content_type(std::string_view content_type);

// The charset an HTML document declares in its first 1024 bytes, by <meta charset> or by
// <meta http-equiv="Content-Type" content="...; charset=...">; none when it declares none.
std::optional<std::string> from_meta(std::string_view html);

// The name of the decoder for a charset label, as the web reads labels: "latin1", "iso-8859-1"
// and "us-ascii" mean windows-1252, "gb2312" means GBK; none for a label no decoder knows.
std::optional<std::string> resolve_label(std::string_view label);

// `bytes` in the charset `label` names, as UTF-8; unknown labels read the bytes as UTF-8. Bytes
// that are not valid in the charset become U+FFFD.
std::string to_utf8(std::string_view bytes, std::string_view label);

// A page body in UTF-8 and the name of the decoder that read it ("UTF-8", "windows-1252", ...).
struct DecodedPage {
    std::string text;
    std::string charset;
};

// A page body as UTF-8. The Content-Type's charset decides when it names a known one; then the
// document's <meta> charset when it names a known one; then a byte-order mark. A page that
// declares none is read as UTF-8 when its bytes are valid UTF-8 (a declared or undeclared UTF-8
// page has each invalid sequence replaced by U+FFFD) and as windows-1252 otherwise. `cut` says a
// size cap cut the body, so a character broken off at its very end is no sign of another charset.
// A valid UTF-8 body is moved, not copied.
DecodedPage decode_page_body(std::string bytes, std::optional<std::string_view> content_type, bool cut = false);

// The text of decode_page_body.
std::string decode_page(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace sitelens::charset
