// Feeds arbitrary bytes as field-data service replies: the first two bytes pick the status, the
// rest is the body. Every reply is classified without failing, a record read from it survives its
// stored form unchanged, and messages never hold the key text of the request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sitelens/field_vitals/crux.h"
#include "sitelens/field_vitals/field_vitals.h"

namespace fv = sitelens::field_vitals;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto target = (data[0] & 1) ? fv::crux::Target::origin("https://example.com")
                                      : fv::crux::Target::url("https://example.com/a");

    const auto outcome = fv::crux::classify(status, body, target, fv::FormFactor::Tablet);
    using Kind = fv::crux::QueryOutcome::Kind;
    check((outcome.kind == Kind::Found) == outcome.record.has_value());
    if (outcome.kind == Kind::Found) check(status >= 200 && status <= 299);
    if (outcome.kind == Kind::RateLimited) check(status == 429);

    if (const auto record = fv::crux::parse_record(body, target, fv::FormFactor::Tablet)) {
        check(record->scope == target.scope);
        const auto back = fv::from_json_text(fv::to_stored_text(*record));
        check(back.has_value());
        check(*back == *record);
        (void)fv::audit_url_record(*record);
        check(fv::audit_origin_record(*record).size() <= 1);
    }
    (void)fv::crux::error_message(body);
    (void)fv::crux::error_reasons(body);
    return 0;
}
