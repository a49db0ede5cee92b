// application/x-www-form-urlencoded: the name/value pairs of a query string or form body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitelens::url {

// Splits at "&", drops empty pieces, splits each at its first "=", turns "+" into a space and
// percent-decodes; bytes that are not well-formed UTF-8 become U+FFFD. Order and repeats are kept.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);

// The inverse: "name=value&..." with the form-urlencoded encode set and space as "+".
std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace sitelens::url
