// Fuzzes charset detection and decoding and the XML sniffing of pages. The input's first line is a
// charset label or Content-Type value, the rest is a page body. Whatever the bytes and the label,
// decoding must give valid UTF-8, a label the table knows must resolve to a name that resolves to
// itself, and a page is always read in a charset that table names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sitelens/page/page.h"
#include "sitelens/utils/charset.h"
#include "sitelens/utils/utf8.h"

namespace charset = sitelens::charset;

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "charset_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view label = input.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    (void)charset::from_content_type(label);
    (void)charset::from_meta(body);
    if (const auto name = charset::resolve_label(label)) {
        const auto again = charset::resolve_label(*name);
        check(again && *again == *name, "a resolved name does not resolve to itself");
    }
    check(sitelens::utf8::is_valid(charset::to_utf8(body, label)), "to_utf8 gave invalid UTF-8");
    check(sitelens::utf8::is_valid(charset::decode_page(body, label)), "decode_page gave invalid UTF-8");
    check(sitelens::utf8::is_valid(charset::decode_page(body, std::nullopt)), "decode_page without a type gave invalid UTF-8");
    check(sitelens::utf8::is_valid(charset::decode_page_body(std::string(body), std::nullopt, true).text),
          "decode_page_body of a cut body gave invalid UTF-8");
    const auto page = charset::decode_page_body(std::string(body), label);
    check(sitelens::utf8::is_valid(page.text), "decode_page_body gave invalid UTF-8");
    check(charset::resolve_label(page.charset) == page.charset, "a page was read in a charset browsers do not know");

    const sitelens::page::Headers headers{{"content-type", std::string(label)}};
    (void)sitelens::page::sniff_xml("https://example.com/feed", body, &headers);
    (void)sitelens::page::sniff_xml(label, body, nullptr);
    return 0;
}
