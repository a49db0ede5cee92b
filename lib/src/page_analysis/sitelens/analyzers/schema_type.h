// The "@type" of a JSON-LD node as both schema-reading analyzers take it: the string itself, or
// the first string of an array; nothing otherwise.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sitelens::analyzers {

inline const std::string* first_schema_type(const nlohmann::json& node) {
    if (!node.is_object()) return nullptr;
    const auto member = node.find("@type");
    if (member == node.end()) return nullptr;
    if (member->is_string()) return member->get_ptr<const std::string*>();
    if (member->is_array())
        for (const auto& candidate : *member)
            if (candidate.is_string()) return candidate.get_ptr<const std::string*>();
    return nullptr;
}

}  // namespace sitelens::analyzers
