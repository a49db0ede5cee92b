// Domain names to and from their ASCII (Punycode) form, as the URL Standard's "domain to ASCII"
// and "domain to Unicode" define them over UTS #46 (ICU): nontransitional processing, CheckBidi
// and CheckJoiners on, no STD3 rules, hyphen and DNS-length rules off.
#pragma once

#include <string>
#include <string_view>

#include "sitelens/types/error.h"

namespace sitelens::url {

// The ASCII form of a domain (UTF-8 in). A domain that is already ASCII is only lower-cased.
// Fails with "invalid international domain name" when UTS #46 reports an error or the result is
// empty. Does not check for characters a URL host may not hold; the host parser does.
Result<std::string> domain_to_ascii(std::string_view domain);

// The Unicode form of a domain: "xn--" labels decoded where they decode; errors are ignored.
std::string domain_to_unicode(std::string_view domain);

}  // namespace sitelens::url
