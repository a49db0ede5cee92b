// Internal to sitelens::html (defined in document.cpp): Document puts steps of its own into the
// HTML library's tokenizer, by state number, where the library's steps read tag names. The
// library keeps one soname when its internals change, so each parser's table is checked before
// anything is written into it. Not for use outside this folder.
#pragma once

#include "sitelens/types/error.h"

struct myhtml;

namespace sitelens::html {

// Replaces the tag-name steps of `parser` (a myhtml_t) once each slot is seen to hold the step the
// library exports under that name. Otherwise the library is not the build these steps were
// written for: its table stays as it was, and the error names the library.
Result<void> replace_name_steps(myhtml* parser);

// For tests: when set, runs on each new parser before its steps are checked and replaced.
inline void (*on_new_parser)(myhtml* parser) = nullptr;

}  // namespace sitelens::html
