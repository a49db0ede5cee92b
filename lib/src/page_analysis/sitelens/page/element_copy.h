// What a page's analysis copies out of one element into a finding or a listed field: its markup
// or its text, at most MAX_BYTES of it, cut at a character boundary. An element's markup and text
// hold all of its descendants', so nested elements would repeat the page once per level.
// Text read only to count or judge it is not a copy and is read whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sitelens/html/element.h"

namespace sitelens::page::element_copy {

inline constexpr std::size_t MAX_BYTES = 64 * 1024;

// The element's outer HTML, serialised no further than the bound.
std::string markup(const html::Element& element);
// A copy of an element's text (a slice of the page's text), cut at the bound.
std::string text(std::string_view element_text);

}  // namespace sitelens::page::element_copy
