/*
 * Pins the JSON form of a link: written as an object in declaration order, read back from an
 * object with its keys in another order or from a plain array.
 */
#include "sitelens/findings/link_info.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::analyzers::link {
namespace {

TEST(LinkInfo, WrittenInFieldOrderAndReadFromObjectOrArray) {
    const LinkInfo link{"https://example.com/a", "About", true, false};
    EXPECT_EQ(json::dump(to_ordered_json(link)),
              R"({"url":"https://example.com/a","anchor_text":"About","is_internal":true,"is_file":false})");
    EXPECT_EQ(link_info_from_json(nlohmann::json::parse(
                  R"({"is_file":false,"is_internal":true,"anchor_text":"About","url":"https://example.com/a"})")),
              link);
    // The array has no names, so position decides: reordering the fields of LinkInfo would change
    // what stored arrays mean.
    EXPECT_EQ(link_info_from_json(nlohmann::json::parse(R"(["https://example.com/a","About",true,false])")),
              link);
    // Absent fields get no defaults; the read fails.
    const auto missing = link_info_from_json(nlohmann::json::parse(R"({"url":"u"})"));
    ASSERT_FALSE(missing);
    const auto wrong = link_info_from_json(nlohmann::json(3));
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().display().find("struct LinkInfo"), std::string::npos);
}

}  // namespace
}  // namespace sitelens::analyzers::link
