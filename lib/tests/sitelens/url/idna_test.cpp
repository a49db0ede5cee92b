#include "sitelens/url/idna.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sitelens/url/url.h"

namespace sitelens::url {
namespace {

nlohmann::json load_vectors(const std::string& name) {
    std::ifstream file(std::string(QM_TEST_DATA_DIR) + "/url/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
}

// Runs one host vector the way the web-platform tests do: as the host of an https URL.
void expect_host(const std::string& input, const nlohmann::json& output, const std::string& label) {
    const auto url = parse("https://" + input + "/x");
    if (output.is_null()) {
        EXPECT_FALSE(url.has_value()) << label << " parsed as " << (url ? url->href() : "");
        return;
    }
    const std::string expected = output;
    ASSERT_TRUE(url.has_value()) << label << ": " << url.error().message();
    EXPECT_EQ(url->host_str().value_or(""), expected) << label;
    EXPECT_EQ(url->path(), "/x") << label;
    EXPECT_EQ(url->href(), "https://" + expected + "/x") << label;
}

TEST(Idna, PassesUts46VectorsThroughTheHostParser) {
    // ICU 72 implements Unicode 15.0; the vectors follow a newer UTS #46. Vectors that fail only
    // for that reason are listed here by input.
    const std::map<std::string, std::string> newer_unicode = {};
    int checked = 0;
    for (const auto& vector : load_vectors("IdnaTestV2.json")) {
        if (vector.is_string()) continue;
        const std::string input = vector["input"];
        if (input.empty() || newer_unicode.count(input)) continue;
        ++checked;
        expect_host(input, vector["output"], "IdnaTestV2 " + nlohmann::json(input).dump());
    }
    EXPECT_GT(checked, 2000);
}

TEST(Idna, PassesHostToAsciiVectors) {
    for (const auto& vector : load_vectors("toascii.json")) {
        if (vector.is_string()) continue;
        const std::string input = vector["input"];
        const std::string label = "toascii " + nlohmann::json(input).dump();
        expect_host(input, vector["output"], label);

        // The host and hostname setters take the same value or leave the host alone.
        const std::string expected = vector["output"].is_null() ? "x" : vector["output"].get<std::string>();
        Url by_host = *parse("https://x/x");
        by_host.set_host(input);
        EXPECT_EQ(by_host.host_str().value_or(""), expected) << label << " via set_host";
        Url by_hostname = *parse("https://x/x");
        by_hostname.set_hostname(input);
        EXPECT_EQ(by_hostname.host_str().value_or(""), expected) << label << " via set_hostname";
    }
}

TEST(Idna, DomainToAsciiAndBack) {
    EXPECT_EQ(domain_to_ascii("B\xC3\xBC" "cher.de").value_or(""), "xn--bcher-kva.de");
    EXPECT_EQ(domain_to_ascii("EXAMPLE.com").value_or(""), "example.com");
    EXPECT_EQ(domain_to_ascii("fa\xC3\x9F.de").value_or(""), "xn--fa-hia.de");  // nontransitional
    EXPECT_EQ(domain_to_ascii("x..\xC3\x9F").value_or(""), "x..xn--zca");        // empty labels allowed
    EXPECT_FALSE(domain_to_ascii("").has_value());
    EXPECT_FALSE(domain_to_ascii("\xC2\xAD").has_value());  // maps to nothing
    const auto bidi = domain_to_ascii("\xD9\x8A" "a");       // Arabic letter then Latin: CheckBidi
    ASSERT_FALSE(bidi.has_value());
    EXPECT_EQ(bidi.error().message(), "invalid international domain name");

    EXPECT_EQ(domain_to_unicode("xn--bcher-kva.de"), "b\xC3\xBC" "cher.de");
    EXPECT_EQ(domain_to_unicode("Example.COM"), "example.com");
    EXPECT_EQ(domain_to_unicode("xn--a.example"), "xn--a.example");  // undecodable label kept
}

}  // namespace
}  // namespace sitelens::url
