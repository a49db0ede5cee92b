// Page text in other charsets: finds the charset a page declares (the HTTP Content-Type first, then
// a <meta> near the top of the document) and turns the bytes into UTF-8 through ICU. Everything
// the crawl stores and analyses is UTF-8; bytes in no known charset are read as UTF-8 with each
// invalid sequence replaced by U+FFFD.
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

// A page body as UTF-8: the Content-Type's charset when it names a known one, else the document's
// <meta> charset when it names a known one, else UTF-8.
std::string decode_page(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace sitelens::charset
