// Walks over nested structured-data markup (microdata items, RDFa resources) with a cap on how
// deeply nested markup is read. An item's property values include the text of everything inside
// them, and items list the items nested in them; without a cap, a page of a few hundred
// kilobytes that nests such markup thousands of levels deep makes the output grow with the
// square or cube of that depth.
#pragma once

#include "sitelens/html/element.h"

namespace sitelens::analyzers {

// Markup nested inside more than this many marked elements (items or properties) is not read; it
// still counts as text of the elements around it.
inline constexpr int MAX_ITEM_NESTING = 8;

// Calls visit(element, depth) for the elements below `root` in document order, where depth is
// `first_depth` plus the number of ancestors below `root` that `nests` accepts. Elements deeper
// than MAX_ITEM_NESTING are skipped with everything inside them; when visit returns false the
// inside of that element is skipped.
template <class Nests, class Visit>
void walk_nested(const html::Node& root, int first_depth, Nests&& nests, Visit&& visit) {
    int depth = first_depth;
    html::walk_descendants(
        root,
        [&](const html::Node& node) {
            const auto element = node.as_element();
            if (!element || depth > MAX_ITEM_NESTING) return false;
            if (!visit(*element, depth)) return false;
            if (nests(*element)) ++depth;
            return true;
        },
        // Called only for elements whose inside was walked, so the count stays balanced.
        [&](const html::Node& node) {
            const auto element = node.as_element();
            if (element && nests(*element)) --depth;
        });
}

}  // namespace sitelens::analyzers
