/*
 * Checks how resolve picks an API key: the explicit value wins, a blank one falls back to the
 * environment variable, surrounding blanks are trimmed, and a blank or unset variable gives no
 * key.
 */
#include "api_keys/api_keys.h"

#include <gtest/gtest.h>

#include "sitelens/utils/env.h"

namespace api_keys {
namespace {

TEST(ApiKeys, ExplicitValueThenVariableBothTrimmed) {
    sitelens::env::set("QM_TEST_KEY", "  from-env  ");
    EXPECT_EQ(resolve(std::string(" given "), "QM_TEST_KEY"), "given");
    EXPECT_EQ(resolve(std::string("   "), "QM_TEST_KEY"), "from-env");
    EXPECT_EQ(resolve(std::nullopt, "QM_TEST_KEY"), "from-env");
    sitelens::env::set("QM_TEST_KEY", " \t ");
    EXPECT_EQ(resolve(std::nullopt, "QM_TEST_KEY"), std::nullopt);
    sitelens::env::unset("QM_TEST_KEY");
    EXPECT_EQ(resolve(std::nullopt, "QM_TEST_KEY"), std::nullopt);
}

}  // namespace
}  // namespace api_keys
