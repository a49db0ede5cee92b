// The C functions of libquillmark_lib that the application binds by name at run time, with the
// types it calls them through. The types come from the library's header, so a changed signature
// fails the program's build. The program never links the library: the names of every function
// the header declares are listed here, so that loading can check that the library has them all.
#pragma once

#include <type_traits>

#include "quillmark.h"

namespace quillmark::app::api {

// Every function of quillmark.h, in the header's order (the list is generated from the header).
inline constexpr const char* LIBRARY_FUNCTIONS[] = {
#define QM_LIBRARY_FUNCTION(name) #name,
#include "library_functions.inc"
#undef QM_LIBRARY_FUNCTION
};

using CrawlConfigHandle = ::CrawlConfig;  // opaque

using SetLoggingCallbackFn = decltype(&::set_logging_callback);
using SetLogFileFn = decltype(&::set_log_file);
using GetVersionFn = decltype(&::get_version);
using ListAllCrawlsFn = decltype(&::list_all_crawls_ffi);
using ExportCrawlByIdFn = decltype(&::export_crawl_by_id_ffi);
using ResolveExportPathFn = decltype(&::resolve_export_path_ffi);
using GenerateOutputFromLatestFn = decltype(&::generate_output_from_latest);

using CrawlConfigNewFn = decltype(&::crawl_config_new);
using CrawlFn = decltype(&::crawl);
using CrawlFreeFn = decltype(&::crawl_free);
using CrawlUrlIsValidFn = decltype(&::crawl_url_is_valid);
using SetDbPathFn = decltype(&::set_db_path);

// One type serves every setter of its kind that the program binds; each of them is checked here.
using SetU32Fn = decltype(&::crawl_config_set_concurrent_requests);
using SetU64Fn = decltype(&::crawl_config_set_rate_limit);
using SetFlagFn = decltype(&::crawl_config_set_spa);
using SetTextFn = decltype(&::crawl_config_set_locale);
using SetMaxPagesFn = decltype(&::crawl_config_set_max_pages);

template <class Fn, class... Others>
inline constexpr bool ALL_OF_TYPE = (std::is_same_v<Fn, Others> && ...);

static_assert(ALL_OF_TYPE<SetFlagFn, decltype(&::crawl_config_set_is_sitemap),
                          decltype(&::crawl_config_set_disable_external_links),
                          decltype(&::crawl_config_set_use_anthropic), decltype(&::crawl_config_set_use_openai),
                          decltype(&::crawl_config_set_use_deepseek), decltype(&::crawl_config_set_use_gemini)>);
static_assert(ALL_OF_TYPE<SetTextFn, decltype(&::crawl_config_set_user_agent),
                          decltype(&::crawl_config_set_device), decltype(&::crawl_config_set_audit_profile),
                          decltype(&::crawl_config_set_anthropic_api_key),
                          decltype(&::crawl_config_set_openai_api_key),
                          decltype(&::crawl_config_set_deepseek_api_key),
                          decltype(&::crawl_config_set_gemini_api_key), decltype(&::crawl_config_set_anthropic_model),
                          decltype(&::crawl_config_set_openai_model), decltype(&::crawl_config_set_deepseek_model),
                          decltype(&::crawl_config_set_gemini_model)>);

}  // namespace quillmark::app::api
