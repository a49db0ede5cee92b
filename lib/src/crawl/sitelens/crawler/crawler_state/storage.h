// Session ids. The session's database row is written by CrawlerState::initialize_database and
// finalize_database (state.h), implemented beside this in storage.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sitelens::crawler::crawler_state::storage {

// The current Unix time in lower-case hex without leading zeros, "-", and the first 6 hex digits
// of a random version-4 UUID, e.g. "6553f100-3fa2c1".
std::string new_session_id();

// The same from given parts: `uuid_simple` is a UUID's 32 lower-case hex digits.
std::string format_session_id(std::uint64_t unix_seconds, std::string_view uuid_simple);

}  // namespace sitelens::crawler::crawler_state::storage
