// The C functions of libquillmark_lib that the application binds by name, with the types the
// application calls them through. They follow the library's C interface; the program never
// includes the library's header or links the library, so a library that lacks a function is
// found out at the call, not at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmark::app::api {

struct CrawlConfigHandle;  // opaque

using LogCallback = void (*)(const char* message);

using SetLoggingCallbackFn = void (*)(LogCallback callback);
using SetLogFileFn = bool (*)(const char* path);
using GetVersionFn = char* (*)();
using ListAllCrawlsFn = char* (*)(const char* dbPath);
using ExportCrawlByIdFn = bool (*)(const char* dbPath, const char* sessionId, int32_t outputType,
                                   const char* outputPath);
using ResolveExportPathFn = char* (*)(const char* dbPath, const char* sessionId, int32_t outputType,
                                      const char* outputPath);
using GenerateOutputFromLatestFn = bool (*)(const char* dbPath, int32_t outputType, const char* outputPath);

using CrawlConfigNewFn = CrawlConfigHandle* (*)(const char* url);
using CrawlFn = void (*)(CrawlConfigHandle* config);
using CrawlFreeFn = void (*)(CrawlConfigHandle* config);
using SetDbPathFn = bool (*)(const char* path);

using SetU32Fn = void (*)(CrawlConfigHandle* config, uint32_t value);
using SetU64Fn = void (*)(CrawlConfigHandle* config, uint64_t value);
using SetFlagFn = void (*)(CrawlConfigHandle* config, int value);
using SetTextFn = void (*)(CrawlConfigHandle* config, const char* value);
using SetMaxPagesFn = void (*)(CrawlConfigHandle* config, const size_t* value);

}  // namespace quillmark::app::api
