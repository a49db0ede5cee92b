/*
 * Converts a link record to JSON with a fixed key order and reads it back from an object or from
 * an array. Reading first settles where the four values are, then checks their types once for both
 * forms, and reports a mismatch as an error result.
 */
#include "sitelens/findings/link_info.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sitelens::analyzers::link {

nlohmann::ordered_json to_ordered_json(const LinkInfo& link) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["url"] = link.url;
    v["anchor_text"] = link.anchor_text;
    v["is_internal"] = link.is_internal;
    v["is_file"] = link.is_file;
    return v;
}

Result<LinkInfo> link_info_from_json(const nlohmann::json& value) {
    const nlohmann::json *url, *anchor, *internal, *file;
    if (value.is_array()) {
        if (value.size() != 4)
            return fail(fmt::format("invalid length {}, expected struct LinkInfo with 4 elements", value.size()));
        url = &value[0];
        anchor = &value[1];
        internal = &value[2];
        file = &value[3];
    } else if (value.is_object()) {
        // Presence is checked before the lookups below because operator[] on a const JSON object
        // has undefined behaviour for a missing key. Keys other than these four are ignored.
        for (const char* field : {"url", "anchor_text", "is_internal", "is_file"})
            if (!value.contains(field)) return fail(fmt::format("missing field `{}`", field));
        url = &value["url"];
        anchor = &value["anchor_text"];
        internal = &value["is_internal"];
        file = &value["is_file"];
    } else {
        return fail(fmt::format("invalid type: {}, expected struct LinkInfo", value.type_name()));
    }
    // get would throw on a wrong type, so the types are checked first.
    if (!url->is_string() || !anchor->is_string()) return fail("invalid type: expected a string");
    if (!internal->is_boolean() || !file->is_boolean()) return fail("invalid type: expected a boolean");
    return LinkInfo{url->get<std::string>(), anchor->get<std::string>(), internal->get<bool>(), file->get<bool>()};
}

}  // namespace sitelens::analyzers::link
