// Room of large texts whose work is done, kept for the next texts of about the same size. A
// crawl writes a page's body and its stored record (a few hundred KB each) for every page and
// frees them on the store's thread once committed; each new one landed in memory the allocator had
// just handed back to the system or mapped afresh, and was faulted in again page after page.
// Taken and given back from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace sitelens::utils::spare_texts {

// An empty string with room for at least `bytes`: kept room of about that size when there is
// some, else new.
std::string take(std::size_t bytes);
// Takes `text` over and keeps its room (its contents are dropped) unless it is small, very large,
// or enough room is kept already; else it is freed here.
void give(std::string&& text);
// Frees all the kept room (a long-running host calls it when its crawl is over).
void release();

// The room kept now, in bytes.
std::size_t kept_bytes();

}  // namespace sitelens::utils::spare_texts
