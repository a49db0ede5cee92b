// C exports of the natural-language functions: interpreting a command, and answering metric
// questions about a stored crawl. They return JSON text; only a bad argument gives null.
#include <string>

#include "ffi/boundary.h"
#include "nl_dispatcher/command_interpreter.h"
#include "quillmark.h"

using ffi::guarded;
using ffi::text_arg;

extern "C" {

char* interpret_nl_command_ffi(const char* text) {
    return guarded<char*>(nullptr, [&]() -> char* {
        const auto command = text_arg(text);
        if (!command) return nullptr;
        return ffi::to_c_string(to_json(ffi::nl_dispatcher::interpret_nl_command_internal(*command)));
    });
}

}  // extern "C"
