// Feeds arbitrary bytes to the llms.txt parser and audit: neither fails, every link target is a
// non-empty run without blanks or ")", and the audit gives at most one finding per check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "sitelens/ai_readiness/llms_txt.h"

namespace llms_txt = sitelens::ai_readiness::llms_txt;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto parsed = llms_txt::parse(input);
    for (const auto& target : parsed.links) {
        check(!target.empty());
        check(target.find_first_of(") \t\n") == std::string::npos);
    }
    if (parsed.title) check(parsed.title->find('\n') == std::string::npos);
    const auto findings = llms_txt::audit(input);
    check(findings.size() <= 3);
    for (const auto& finding : findings) check(finding.key && finding.key->rfind("ai_readiness.llms_txt", 0) == 0);
    return 0;
}
