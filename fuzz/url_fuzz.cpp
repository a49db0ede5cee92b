// Fuzzes the URL parser: arbitrary bytes as an absolute URL and as references against fixed bases,
// then the setters with the same bytes as their value. Every URL that comes out must re-parse to
// itself, keep its components consistent with its serialisation, and stay valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "sitelens/url/url.h"
#include "sitelens/utils/utf8.h"

using sitelens::url::Url;

namespace {

[[noreturn]] void fault(const char* what, const std::string& href) {
    std::fprintf(stderr, "url_fuzz: %s: %s\n", what, href.c_str());
    std::abort();
}

// The serialisation rebuilt from the accessors.
std::string rebuild(const Url& url) {
    std::string text(url.scheme());
    text += ':';
    const bool has_host = url.host_kind() != sitelens::url::HostKind::None;
    if (has_host) {
        text += "//";
        if (url.has_credentials()) {
            text += url.username();
            if (!url.password().empty()) {
                text += ':';
                text += url.password();
            }
            text += '@';
        }
        text += url.host_str().value_or("");
        if (url.port()) text += ":" + std::to_string(*url.port());
    } else if (!url.has_opaque_path() && url.path().substr(0, 2) == "//") {
        text += "/.";
    }
    text += url.path();
    if (url.query()) text += "?" + std::string(*url.query());
    if (url.fragment()) text += "#" + std::string(*url.fragment());
    return text;
}

void check(const Url& url) {
    const std::string& href = url.href();
    if (!sitelens::utf8::is_valid(href)) fault("serialisation is not UTF-8", href);
    if (rebuild(url) != href) fault("components disagree with the serialisation", href);
    const auto again = sitelens::url::parse(href);
    if (!again) fault("serialisation does not re-parse", href);
    if (again->href() != href) fault("re-parse changes the serialisation", href);
    if (again->host_kind() != url.host_kind()) fault("re-parse changes the host kind", href);
    if (url.is_special() && url.scheme() != "file" && !url.host_str()) fault("special URL without host", href);
    (void)url.origin();
    (void)url.path_segments();
    (void)url.ipv4();
    (void)url.ipv6();
}

// Runs one setter, chosen by `which`, with `value` on a copy of `original`.
void exercise_setter(const Url& original, unsigned which, std::string_view value) {
    Url url = original;
    switch (which % 11) {
        case 0: url.set_scheme(value); break;
        case 1: url.set_username(value); break;
        case 2: url.set_password(value); break;
        case 3: url.set_host(value); break;
        case 4: url.set_hostname(value); break;
        case 5: url.set_port_text(value); break;
        case 6: url.set_path(value); break;
        case 7: url.set_query(value); break;
        case 8: url.set_query(std::nullopt); break;
        case 9: url.set_fragment(value); break;
        default: url.set_fragment(std::nullopt); break;
    }
    check(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const Url BASES[] = {
        *sitelens::url::parse("https://user:pass@www.example.com:8080/dir/page.html?q=1#frag"),
        *sitelens::url::parse("file:///C:/dir/file"),
        *sitelens::url::parse("sc://host/a/b"),
        *sitelens::url::parse("web+demo:/"),
        *sitelens::url::parse("mailto:someone@example.com"),
    };

    if (const auto url = sitelens::url::parse(input)) {
        check(*url);
        // The fuzzer's own URL as a setter's target, fed the second half of its own text.
        if (size >= 2) exercise_setter(*url, data[0], input.substr(size / 2));
    }
    for (const Url& base : BASES) {
        if (const auto url = base.join(input)) check(*url);
    }
    // The first byte picks a base and a setter; the rest is the value.
    if (size >= 1) {
        const Url& target = BASES[data[0] % std::size(BASES)];
        exercise_setter(target, data[0] / std::size(BASES), input.substr(1));
    }

    (void)sitelens::url::domain_to_ascii(input);
    (void)sitelens::url::domain_to_unicode(input);
    for (const auto& [name, value] : sitelens::url::form_urlencoded_parse(input)) {
        if (!sitelens::utf8::is_valid(name) || !sitelens::utf8::is_valid(value)) std::abort();
    }
    return 0;
}
