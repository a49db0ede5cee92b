// Bounded copies of an element's markup and text.
#include "sitelens/page/element_copy.h"

#include "sitelens/utils/utf8.h"

namespace sitelens::page::element_copy {

std::string markup(const html::Element& element) { return element.outer_html(MAX_BYTES); }

std::string text(std::string_view element_text) { return std::string(utf8::truncate(element_text, MAX_BYTES)); }

}  // namespace sitelens::page::element_copy
