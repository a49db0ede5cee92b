// C exports of the natural-language functions: interpreting a command, and answering metric
// questions about a stored crawl. They return JSON text; only a bad argument gives null.
#include <string>

#include "ffi/boundary.h"
#include <nlohmann/json.hpp>

#include "nl_dispatcher/command_interpreter.h"
#include "nl_dispatcher/metrics_query.h"
#include "sitelens/json/json_writer.h"
#include "quillmark.h"

using ffi::guarded;
using ffi::text_arg;

extern "C" {

char* interpret_nl_command_ffi(const char* text) {
    return guarded<char*>(nullptr, [&]() -> char* {
        const auto command = text_arg(text);
        // Null and invalid UTF-8 end here, before the interpreter runs.
        if (!command) return nullptr;
        return ffi::to_c_string(to_json(ffi::nl_dispatcher::interpret_nl_command_internal(*command)));
    });
}

// The explain argument counts as on for any nonzero value. The returned JSON belongs to the
// caller, who releases it with free_string.
char* query_crawl_metrics_nl_ffi_with_options(const char* db_path, const char* session_id, const char* question,
                                              int explain) {
    return guarded<char*>(nullptr, [&]() -> char* {
        const auto db = text_arg(db_path);
        const auto session = text_arg(session_id);
        const auto text = text_arg(question);
        // All three texts must be readable before the query starts.
        if (!db || !session || !text) return nullptr;
        namespace nl = ffi::nl_dispatcher;
        const auto answer = nl::query_crawl_metrics_nl_internal_with_options(*db, *session, *text, explain != 0);
        // A failed query still produces JSON: an object built from the error text and the
        // question. The host must therefore look inside the answer to notice a failure, since a
        // non-null result does not mean success.
        const nlohmann::json value = answer ? *answer : nl::failure_object(answer.error().display(), *text);
        return ffi::to_c_string(sitelens::json::dump(value));
    });
}

// The same query with explain off.
char* query_crawl_metrics_nl_ffi(const char* db_path, const char* session_id, const char* question) {
    return query_crawl_metrics_nl_ffi_with_options(db_path, session_id, question, 0);
}

}  // extern "C"
