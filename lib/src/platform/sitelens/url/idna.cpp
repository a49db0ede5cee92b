// "domain to ASCII" and "domain to Unicode" over ICU's UTS #46 implementation.
#include "sitelens/url/idna.h"

#include <unicode/uidna.h>

#include <memory>

namespace sitelens::url {
namespace {

constexpr std::uint32_t OPTIONS =
    UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;

// The URL Standard runs UTS #46 with CheckHyphens and VerifyDnsLength off; ICU always checks
// them, so their errors are dropped afterwards.
constexpr std::uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 instance is immutable, so one serves every thread.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(OPTIONS, &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return instance.get();
}

using Convert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

// Runs one ICU conversion; false when ICU itself fails. `errors` receives UTS #46's error bits.
bool convert(Convert function, std::string_view domain, std::string& out, std::uint32_t& errors) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return false;
    out.resize(domain.size() * 2 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = function(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) return false;
        out.resize(static_cast<std::size_t>(length));
        errors = info.errors;
        return true;
    }
    return false;
}

bool is_ascii_text(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    if (is_ascii_text(domain)) {
        std::string lowered(domain);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (lowered.empty()) return fail("invalid international domain name");
        return lowered;
    }
    std::string out;
    std::uint32_t errors = 0;
    if (!convert(uidna_nameToASCII_UTF8, domain, out, errors) || (errors & ~IGNORED_ERRORS) != 0 || out.empty())
        return fail("invalid international domain name");
    return out;
}

std::string domain_to_unicode(std::string_view domain) {
    // Label by label, because UTS #46 leaves a label that fails to convert as it was, where ICU
    // would mark it with U+FFFD.
    std::string out;
    std::string label_out;
    for (;;) {
        const std::size_t dot = domain.find('.');
        const std::string_view label = domain.substr(0, dot);
        std::uint32_t errors = 0;
        if (convert(uidna_labelToUnicodeUTF8, label, label_out, errors) && (errors & ~IGNORED_ERRORS) == 0) {
            out += label_out;
        } else {
            for (const char c : label) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        if (dot == std::string_view::npos) break;
        out += '.';
        domain.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace sitelens::url
