#include "sitelens/url/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sitelens::url {
namespace {

nlohmann::json load_url_vectors(const std::string& name) {
    std::ifstream file(std::string(QM_TEST_DATA_DIR) + "/url/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
}

Url must_parse(std::string_view text, const Url* base = nullptr) {
    auto url = parse(text, base);
    EXPECT_TRUE(url.has_value()) << text << ": " << (url ? "" : url.error().message());
    return url ? *url : *parse("invalid:");
}

// The attribute getters of the URL Standard's API, which the test vectors are written in.
std::string attribute(const Url& url, std::string_view name) {
    if (name == "href") return url.href();
    if (name == "protocol") return std::string(url.scheme()) + ":";
    if (name == "username") return std::string(url.username());
    if (name == "password") return std::string(url.password());
    if (name == "hostname") return std::string(url.host_str().value_or(""));
    if (name == "host") {
        std::string host(url.host_str().value_or(""));
        if (url.port()) host += ":" + std::to_string(*url.port());
        return host;
    }
    if (name == "port") return url.port() ? std::to_string(*url.port()) : "";
    if (name == "pathname") return std::string(url.path());
    if (name == "search") {
        const auto query = url.query();
        return query && !query->empty() ? "?" + std::string(*query) : "";
    }
    if (name == "hash") {
        const auto fragment = url.fragment();
        return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
    }
    if (name == "origin") return url.origin();
    ADD_FAILURE() << "unknown attribute " << name;
    return "";
}

// The URL Standard's attribute setters, over this API.
void set_attribute(Url& url, std::string_view name, std::string_view value) {
    if (name == "protocol") url.set_scheme(value);
    else if (name == "username") url.set_username(value);
    else if (name == "password") url.set_password(value);
    else if (name == "host") url.set_host(value);
    else if (name == "hostname") url.set_hostname(value);
    else if (name == "port") url.set_port_text(value);
    else if (name == "pathname") url.set_path(value);
    else if (name == "search") {
        if (value.empty()) url.set_query(std::nullopt);
        else url.set_query(value.substr(value.front() == '?' ? 1 : 0));
    } else if (name == "hash") {
        if (value.empty()) url.set_fragment(std::nullopt);
        else url.set_fragment(value.substr(value.front() == '#' ? 1 : 0));
    } else {
        ADD_FAILURE() << "unknown setter " << name;
    }
}

TEST(UrlParse, PassesEveryWebPlatformVector) {
    // Vectors this parser cannot pass, by input, with the reason. Keep empty unless a vector
    // depends on something outside this parser (such as a newer Unicode version than ICU's).
    const std::map<std::string, std::string> known_failures = {};

    const char* const attributes[] = {"href", "protocol", "username", "password", "host", "hostname",
                                      "port", "pathname", "search", "hash"};
    int checked = 0;
    for (const auto& vector : load_url_vectors("urltestdata.json")) {
        if (vector.is_string()) continue;
        const std::string input = vector["input"];
        if (known_failures.count(input)) continue;
        std::optional<Url> base;
        if (!vector["base"].is_null()) base = must_parse(vector["base"].get<std::string>());
        const auto url = parse(input, base ? &*base : nullptr);
        ++checked;
        const std::string label = "input " + nlohmann::json(input).dump() + " base " + vector["base"].dump();
        if (vector.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << label << " parsed as " << (url ? url->href() : "");
            continue;
        }
        ASSERT_TRUE(url.has_value()) << label << ": " << url.error().message();
        for (const char* name : attributes)
            EXPECT_EQ(attribute(*url, name), vector[name].get<std::string>()) << label << " attribute " << name;
        if (vector.contains("origin")) {
            EXPECT_EQ(url->origin(), vector["origin"].get<std::string>()) << label;
        }
        const auto again = parse(url->href());
        ASSERT_TRUE(again.has_value()) << label;
        EXPECT_EQ(again->href(), url->href()) << label;
    }
    EXPECT_GT(checked, 800);
}

TEST(UrlParse, WithoutASchemeOnlyABaseHelps) {
    // Every input of the vectors and a few of our own: has_scheme tells exactly those that parse
    // without a base, or fail for another reason than the missing base.
    std::vector<std::string> inputs = {"",        " \t http:x", "h\ttp://a", "\nhttps://a", "1http://a", "+a:b",
                                       "a",       "a+b-c.d:x",   "a_b:x",      "/l123",       "?q",        "#f",
                                       "\x01a:b", "\xC3\xA9:x", "ht\rtp:",    "mailto:x"};
    for (const auto& vector : load_url_vectors("urltestdata.json"))
        if (!vector.is_string()) inputs.push_back(vector["input"]);
    for (const auto& input : inputs) {
        const auto url = parse(input);
        const bool needs_base = !url && url.error().message() == "relative URL without a base";
        EXPECT_EQ(has_scheme(input), !needs_base) << nlohmann::json(input).dump();
    }
}

TEST(UrlSetters, PassWebPlatformSetterVectors) {
    const auto vectors = load_url_vectors("setters_tests.json");
    int checked = 0;
    for (const auto& [name, cases] : vectors.items()) {
        if (name == "comment" || name == "href") continue;  // the href setter is parsing
        for (const auto& entry : cases) {
            Url url = must_parse(entry["href"].get<std::string>());
            ++checked;
            const std::string value = entry["new_value"];
            set_attribute(url, name, value);
            const std::string label = name + " = " + nlohmann::json(value).dump() + " on " + entry["href"].dump();
            for (const auto& [attr, expected] : entry["expected"].items())
                EXPECT_EQ(attribute(url, attr), expected.get<std::string>()) << label << " attribute " << attr;
            const auto again = parse(url.href());
            ASSERT_TRUE(again.has_value()) << label;
            EXPECT_EQ(again->href(), url.href()) << label;
        }
    }
    EXPECT_GT(checked, 250);
}

TEST(UrlParse, PercentEncodesQueryAndFragmentAsUtf8) {
    for (const auto& vector : load_url_vectors("percent-encoding.json")) {
        if (vector.is_string()) continue;
        const std::string input = vector["input"];
        const std::string expected = vector["output"]["utf-8"];
        const Url url = must_parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        EXPECT_EQ(attribute(url, "search"), "?" + expected) << input;
        EXPECT_EQ(attribute(url, "hash"), "#" + expected) << input;
    }
}

TEST(UrlParse, ErrorsCarryTheirDisplayText) {
    struct Case {
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"/relative/path", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://user@/x", "empty host"},
        {"http://host:99999/", "invalid port number"},
        {"http://host:8o/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://exa mple.com/", "invalid domain character"},
        {"http://ex%25ample/", "invalid domain character"},
        {"sc://a<b/", "invalid domain character"},
        {"http://\xE2\x80\x8D.example/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        const auto url = parse(c.input);
        ASSERT_FALSE(url.has_value()) << c.input;
        EXPECT_EQ(url.error().message(), c.error) << c.input;
    }
    const Url opaque = must_parse("mailto:someone@example.com");
    const auto relative = parse("page.html", &opaque);
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().message(), "relative URL with a cannot-be-a-base base");
}

TEST(UrlParse, NumericHostsBecomeIpv4Addresses) {
    for (const char* input : {"http://2130706433/", "http://0x7f.1/", "http://0177.0.0.1/", "http://127.1/",
                              "http://0x7F000001./"}) {
        const Url url = must_parse(input);
        EXPECT_EQ(url.host_kind(), HostKind::Ipv4) << input;
        EXPECT_EQ(url.host_str(), "127.0.0.1") << input;
        EXPECT_EQ(url.ipv4(), 0x7F000001u) << input;
        EXPECT_EQ(url.domain(), std::nullopt) << input;
    }
}

TEST(UrlParse, Ipv6HostsAreCompressedAndBracketed) {
    const Url mapped = must_parse("http://[::FFFF:10.0.0.1]/");
    EXPECT_EQ(mapped.host_str(), "[::ffff:a00:1]");
    EXPECT_EQ(mapped.host_kind(), HostKind::Ipv6);
    const std::array<std::uint16_t, 8> pieces = {0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001};
    EXPECT_EQ(mapped.ipv6(), pieces);
    EXPECT_EQ(mapped.domain(), std::nullopt);
    EXPECT_EQ(mapped.ipv4(), std::nullopt);

    EXPECT_EQ(must_parse("http://[2001:0db8:0:0:1:0:0:1]/").host_str(), "[2001:db8::1:0:0:1]");
    EXPECT_EQ(must_parse("http://[0:0:0:0:0:0:0:0]/").host_str(), "[::]");
    EXPECT_EQ(must_parse("http://[1:0:2:0:3:0:4:0]/").host_str(), "[1:0:2:0:3:0:4:0]");
}

TEST(UrlAccessors, DescribeTheComponentsOfAHierarchicalUrl) {
    const Url url = must_parse("HTTPS://Ann:s%20cret@WWW.Example.COM:8443/a/b/c.html?x=1&y=2#top");
    EXPECT_EQ(url.href(), "https://Ann:s%20cret@www.example.com:8443/a/b/c.html?x=1&y=2#top");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_TRUE(url.is_special());
    EXPECT_EQ(url.username(), "Ann");
    EXPECT_EQ(url.password(), "s%20cret");
    EXPECT_TRUE(url.has_credentials());
    EXPECT_EQ(url.host_kind(), HostKind::Domain);
    EXPECT_EQ(url.host_str(), "www.example.com");
    EXPECT_EQ(url.domain(), "www.example.com");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.port_or_known_default(), 8443);
    EXPECT_EQ(url.path(), "/a/b/c.html");
    const std::vector<std::string_view> segments = {"a", "b", "c.html"};
    EXPECT_EQ(url.path_segments(), segments);
    EXPECT_EQ(url.query(), "x=1&y=2");
    EXPECT_EQ(url.fragment(), "top");
    EXPECT_EQ(url.origin(), "https://www.example.com:8443");
    EXPECT_FALSE(url.has_opaque_path());
}

TEST(UrlAccessors, DefaultPortsAreDroppedButStillKnown) {
    const Url url = must_parse("https://example.com:443/");
    EXPECT_EQ(url.href(), "https://example.com/");
    EXPECT_EQ(url.port(), std::nullopt);
    EXPECT_EQ(url.port_or_known_default(), 443);
    EXPECT_EQ(must_parse("http://example.com:80").port_or_known_default(), 80);
    EXPECT_EQ(must_parse("ftp://example.com").port_or_known_default(), 21);
    EXPECT_EQ(must_parse("sc://example.com").port_or_known_default(), std::nullopt);
    EXPECT_EQ(must_parse("https://example.com:80/").port(), 80);
}

TEST(UrlAccessors, TellEmptyQueryAndFragmentFromMissingOnes) {
    const Url empty = must_parse("http://h/p?#");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");
    const Url none = must_parse("http://h/p");
    EXPECT_EQ(none.query(), std::nullopt);
    EXPECT_EQ(none.fragment(), std::nullopt);
}

TEST(UrlAccessors, OpaqueAndHostlessUrls) {
    const Url mail = must_parse("mailto:someone@example.com?subject=hi");
    EXPECT_TRUE(mail.has_opaque_path());
    EXPECT_TRUE(mail.cannot_be_a_base());
    EXPECT_EQ(mail.path(), "someone@example.com");
    EXPECT_EQ(mail.path_segments(), std::nullopt);
    EXPECT_EQ(mail.host_kind(), HostKind::None);
    EXPECT_EQ(mail.host_str(), std::nullopt);
    EXPECT_EQ(mail.domain(), std::nullopt);
    EXPECT_EQ(mail.origin(), "null");

    const Url script = must_parse("javascript:void(0)");
    EXPECT_TRUE(script.has_opaque_path());
    EXPECT_EQ(script.path(), "void(0)");

    const Url file = must_parse("file:///etc/hosts");
    EXPECT_EQ(file.host_kind(), HostKind::Empty);
    EXPECT_EQ(file.host_str(), std::nullopt);
    EXPECT_EQ(file.origin(), "null");

    const Url opaque_host = must_parse("git://Example.com/repo");
    EXPECT_EQ(opaque_host.host_kind(), HostKind::Opaque);
    EXPECT_EQ(opaque_host.host_str(), "Example.com");
    EXPECT_EQ(opaque_host.domain(), "Example.com");

    const Url root = must_parse("http://h");
    EXPECT_EQ(root.path_segments(), std::vector<std::string_view>{""});
    EXPECT_EQ(must_parse("sc://h").path_segments(), std::vector<std::string_view>{});
    const std::vector<std::string_view> trailing = {"blog", ""};
    EXPECT_EQ(must_parse("http://h/blog/").path_segments(), trailing);
}

TEST(UrlJoin, ResolvesReferencesAgainstAPage) {
    const Url page = must_parse("https://www.example.com/blog/post/index.html?x=1#f");
    struct Case {
        std::string reference;
        std::string href;
    };
    const Case cases[] = {
        {"other.html", "https://www.example.com/blog/post/other.html"},
        {"../up", "https://www.example.com/blog/up"},
        {"../../../../top", "https://www.example.com/top"},
        {"/root", "https://www.example.com/root"},
        {"//cdn.example.net/a.js", "https://cdn.example.net/a.js"},
        {"?y=2", "https://www.example.com/blog/post/index.html?y=2"},
        {"#frag", "https://www.example.com/blog/post/index.html?x=1#frag"},
        {"", "https://www.example.com/blog/post/index.html?x=1"},
        {"\\\\evil.example\\x", "https://evil.example/x"},
        {"  http://Other.example/A B  ", "http://other.example/A%20B"},
        {"./a/%2e%2E/b", "https://www.example.com/blog/post/b"},
        {"mailto:x@y", "mailto:x@y"},
        {"pa\tge\n.html", "https://www.example.com/blog/post/page.html"},
    };
    for (const auto& c : cases) {
        const auto url = page.join(c.reference);
        ASSERT_TRUE(url.has_value()) << c.reference;
        EXPECT_EQ(url->href(), c.href) << c.reference;
    }
}

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacters) {
    const Url url = must_parse("http://h/a\xFF" "b?\xC3#\x80");
    EXPECT_EQ(url.href(), "http://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD");
    EXPECT_FALSE(parse("http://h\xFF/").has_value());
}

TEST(UrlSetters, MaskPasswordsAndKeepTheRest) {
    Url url = must_parse("https://ann:secret@example.com/p?q#f");
    ASSERT_FALSE(url.password().empty());
    EXPECT_TRUE(url.set_password("***"));
    EXPECT_EQ(url.href(), "https://ann:***@example.com/p?q#f");
    EXPECT_TRUE(url.set_password(""));
    EXPECT_EQ(url.href(), "https://ann@example.com/p?q#f");
    EXPECT_TRUE(url.set_username(""));
    EXPECT_EQ(url.href(), "https://example.com/p?q#f");
    EXPECT_TRUE(url.set_username("a b@c"));
    EXPECT_EQ(url.href(), "https://a%20b%40c@example.com/p?q#f");

    Url file = must_parse("file:///x");
    EXPECT_FALSE(file.set_username("u"));
    EXPECT_FALSE(file.set_port(8080));
    EXPECT_EQ(file.href(), "file:///x");
}

TEST(UrlSetters, ChangeQueryFragmentPathHostAndPort) {
    Url url = must_parse("http://example.com/a?b#c");
    url.set_fragment(std::nullopt);
    EXPECT_EQ(url.href(), "http://example.com/a?b");
    url.set_query("x=1 2");
    EXPECT_EQ(url.href(), "http://example.com/a?x=1%202");
    url.set_query("");
    EXPECT_EQ(url.href(), "http://example.com/a?");
    url.set_query(std::nullopt);
    EXPECT_EQ(url.href(), "http://example.com/a");
    url.set_fragment("sec tion");
    EXPECT_EQ(url.href(), "http://example.com/a#sec%20tion");
    EXPECT_TRUE(url.set_path("/x/../y z"));
    EXPECT_EQ(url.href(), "http://example.com/y%20z#sec%20tion");
    EXPECT_TRUE(url.set_port(8080));
    EXPECT_EQ(url.port(), 8080);
    EXPECT_TRUE(url.set_port(80));
    EXPECT_EQ(url.port(), std::nullopt);
    EXPECT_TRUE(url.set_host("Other.example:81"));
    EXPECT_EQ(url.href(), "http://other.example:81/y%20z#sec%20tion");
    EXPECT_FALSE(url.set_host(""));
    EXPECT_FALSE(url.set_hostname("a:1"));
    EXPECT_EQ(url.host_str(), "other.example");
    EXPECT_TRUE(url.set_scheme("https"));
    EXPECT_EQ(url.href(), "https://other.example:81/y%20z#sec%20tion");
    EXPECT_FALSE(url.set_scheme("mailto"));

    // Switching to file: drops "localhost" as parsing would, so the result re-parses to itself.
    Url local = must_parse("https://localhost/x");
    EXPECT_TRUE(local.set_scheme("file"));
    EXPECT_EQ(local.href(), "file:///x");

    Url mail = must_parse("mailto:a@b");
    EXPECT_FALSE(mail.set_path("/x"));
    EXPECT_FALSE(mail.set_host("h"));
    EXPECT_EQ(mail.href(), "mailto:a@b");
}

TEST(UrlParse, ValueSemantics) {
    const Url a = must_parse("http://example.com/");
    Url b = a;
    EXPECT_EQ(a, b);
    b.set_path("/other");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.href(), "http://example.com/");
    EXPECT_EQ(std::hash<Url>{}(a), std::hash<std::string>{}(a.href()));
}

}  // namespace
}  // namespace sitelens::url
