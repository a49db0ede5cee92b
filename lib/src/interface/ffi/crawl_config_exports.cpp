// C exports of the crawl configuration object: creation, release, getters and setters. The getters
// and setters are generated from the settings table (crawl_config/crawl_config.h), one pattern per
// kind of setting.
#include <cstdlib>

#include "crawl_config/crawl_config.h"
#include "ffi/boundary.h"
#include "quillmark.h"
#include "sitelens/log/log.h"
#include "sitelens/templates/template_registry.h"

// The global type behind the C handle. It holds the C++ configuration by value, so one delete in
// crawl_free destroys both, and a pointer from ffi::config_of is valid only while the handle
// lives.
struct CrawlConfig {
    crawl_config::CrawlConfig inner;
};

using ffi::guarded;
using ffi::guarded_void;
using ffi::text_arg;
using ffi::to_c_string;

namespace {

using Inner = crawl_config::CrawlConfig;
// A pointer to a member of Inner with type T. It lets one helper serve every setting of a type,
// and the member's type picks between the overloads of get_text and set_text.
template <class T>
using Member = T Inner::*;

// Null means a null handle, stored text with a NUL inside, or a failed allocation. Otherwise the
// caller owns the copy and releases it with crawl_config_free_string.
char* get_text(const CrawlConfig* config, Member<std::string> field) {
    return guarded<char*>(nullptr, [&]() -> char* {
        return config == nullptr ? nullptr : to_c_string(config->inner.*field);
    });
}
// An unset value also reads as null, while a value set to empty text reads as an empty string, so
// the host can tell the two apart.
char* get_text(const CrawlConfig* config, Member<std::optional<std::string>> field) {
    return guarded<char*>(nullptr, [&]() -> char* {
        if (config == nullptr || !(config->inner.*field)) return nullptr;
        return to_c_string(*(config->inner.*field));
    });
}
// A null handle reads the same as a flag that is off.
bool get_flag(const CrawlConfig* config, Member<bool> field) { return config != nullptr && config->inner.*field; }
// A count reads back as its low 32 bits.
uint32_t get_count(const CrawlConfig* config, Member<std::uint64_t> field) {
    // For example, 4294967301 (2^32 + 5) reads back as 5. The generated setter takes a uint32_t,
    // so a count set through it reads back unchanged.
    return config == nullptr ? 0 : static_cast<uint32_t>(config->inner.*field);
}
uint64_t get_milliseconds(const CrawlConfig* config, Member<std::uint64_t> field) {
    return config == nullptr ? 0 : config->inner.*field;
}
// A new cell the caller frees with free().
size_t* get_page_limit(const CrawlConfig* config, Member<std::optional<std::uint64_t>> field) {
    // Null stands for "no limit" as well as for a null handle; a limit of 0 comes back as a cell
    // holding 0.
    if (config == nullptr || !(config->inner.*field)) return nullptr;
    auto* cell = static_cast<size_t*>(std::malloc(sizeof(size_t)));
    if (cell != nullptr) *cell = static_cast<size_t>(*(config->inner.*field));
    return cell;
}

// Plain text has no unset state, so a null or invalid UTF-8 value leaves the field as it was.
void set_text(CrawlConfig* config, Member<std::string> field, const char* value) {
    guarded_void([&] {
        if (config == nullptr) return;
        if (auto text = text_arg(value)) config->inner.*field = std::move(*text);
    });
}
void set_text(CrawlConfig* config, Member<std::optional<std::string>> field, const char* value) {
    guarded_void([&] {
        if (config == nullptr) return;
        // Null has to be tested before text_arg, which gives nothing for both null and invalid
        // UTF-8. Here null clears the setting, while invalid text leaves the old value in place.
        if (value == nullptr) {
            (config->inner.*field).reset();
        } else if (auto text = text_arg(value)) {
            config->inner.*field = std::move(*text);
        }
    });
}
void set_flag(CrawlConfig* config, Member<bool> field, int value) {
    if (config != nullptr) config->inner.*field = value != 0;
}
// Shared by the count and millisecond setters; a uint32_t count widens without loss.
void set_number(CrawlConfig* config, Member<std::uint64_t> field, std::uint64_t value) {
    if (config != nullptr) config->inner.*field = value;
}
// The limit arrives by pointer so that null can mean "no limit". The number is read during the
// call and the pointer is not kept.
void set_page_limit(CrawlConfig* config, Member<std::optional<std::uint64_t>> field, const size_t* value) {
    if (config == nullptr) return;
    if (value == nullptr)
        (config->inner.*field).reset();
    else
        config->inner.*field = static_cast<std::uint64_t>(*value);
}

}  // namespace

// The C signature of each kind's getter and setter.
#define QM_GETTER_Text(f) \
    char* crawl_config_get_##f(const CrawlConfig* config) { return get_text(config, &Inner::f); }
// Both text kinds share one C signature; the type of &Inner::f selects the optional overload.
#define QM_GETTER_OptionalText(f) QM_GETTER_Text(f)
#define QM_GETTER_Flag(f) \
    bool crawl_config_get_##f(const CrawlConfig* config) { return get_flag(config, &Inner::f); }
#define QM_GETTER_Count(f) \
    uint32_t crawl_config_get_##f(const CrawlConfig* config) { return get_count(config, &Inner::f); }
#define QM_GETTER_Milliseconds(f) \
    uint64_t crawl_config_get_##f(const CrawlConfig* config) { return get_milliseconds(config, &Inner::f); }
#define QM_GETTER_PageLimit(f) \
    size_t* crawl_config_get_##f(const CrawlConfig* config) { return get_page_limit(config, &Inner::f); }

#define QM_SETTER_Text(f) \
    void crawl_config_set_##f(CrawlConfig* config, const char* value) { set_text(config, &Inner::f, value); }
#define QM_SETTER_OptionalText(f) QM_SETTER_Text(f)
#define QM_SETTER_Flag(f) \
    void crawl_config_set_##f(CrawlConfig* config, int value) { set_flag(config, &Inner::f, value); }
#define QM_SETTER_Count(f) \
    void crawl_config_set_##f(CrawlConfig* config, uint32_t value) { set_number(config, &Inner::f, value); }
#define QM_SETTER_Milliseconds(f) \
    void crawl_config_set_##f(CrawlConfig* config, uint64_t value) { set_number(config, &Inner::f, value); }
#define QM_SETTER_PageLimit(f) \
    void crawl_config_set_##f(CrawlConfig* config, const size_t* value) { set_page_limit(config, &Inner::f, value); }

// The kind is pasted onto the macro name, so a row with field x and kind Flag yields
// crawl_config_get_x and crawl_config_set_x through QM_GETTER_Flag and QM_SETTER_Flag. A new kind
// therefore needs its own macro for each direction its rows export.
#define QM_EXPORTS_GET_SET(f, k) QM_GETTER_##k(f) QM_SETTER_##k(f)
#define QM_EXPORTS_GET(f, k) QM_GETTER_##k(f)
#define QM_EXPORTS_SET(f, k) QM_SETTER_##k(f)
// Generates nothing. A function written by hand below, such as the html_templates_dir setter, must
// not be generated as well, or the two definitions would clash.
#define QM_EXPORTS_NONE(f, k)
#define QM_EXPORTS(field, field_kind, field_default, variable, exports) QM_EXPORTS_##exports(field, field_kind)

extern "C" {

// Returns null when the URL is null or not valid UTF-8, or when anything throws. A template
// directory that cannot be applied is only reported to the callback, and the handle is still
// returned.
CrawlConfig* crawl_config_new(const char* url) {
    return guarded<CrawlConfig*>(nullptr, [&]() -> CrawlConfig* {
        auto text = text_arg(url);
        if (!text) return nullptr;
        auto inner = crawl_config::CrawlConfig::from_environment(std::move(*text));
        // Applied even when unset: a new configuration without a directory clears an earlier one.
        if (auto applied = sitelens::templates::set_template_dir(inner.html_templates_dir); !applied)
            sitelens::log::invoke_callback(applied.error().display());
        return new CrawlConfig{std::move(inner)};
    });
}

// Pairs with the new in crawl_config_new; a null handle is a no-op.
void crawl_free(CrawlConfig* config) { delete config; }

// Strings from the getters come from malloc, so they must go to free and not to delete.
void crawl_config_free_string(char* s) { std::free(s); }

QM_CRAWL_CONFIG_SETTINGS(QM_EXPORTS)

uint32_t crawl_config_get_segment_count(const CrawlConfig* config) {
    return config == nullptr ? 0 : static_cast<uint32_t>(config->inner.segments.size());
}

// Unlike a generated optional-text setter, this one also updates the template registry, so the
// field and the registry have to be handled together.
void crawl_config_set_html_templates_dir(CrawlConfig* config, const char* value) {
    guarded_void([&] {
        if (config == nullptr) return;
        if (value == nullptr) {
            config->inner.html_templates_dir.reset();
            (void)sitelens::templates::set_template_dir(std::nullopt);
            return;
        }
        auto text = text_arg(value);
        // Invalid UTF-8 leaves both the field and the registry unchanged.
        if (!text) return;
        // Stored before the registry is tried, so the field keeps the new directory even if the
        // registry reports an error. The text is copied because the next call still needs it.
        config->inner.html_templates_dir = *text;
        if (auto applied = sitelens::templates::set_template_dir(*text); !applied)
            sitelens::log::invoke_callback(applied.error().display());
    });
}

void crawl_config_add_segment(CrawlConfig* config, const char* name, const char* rule) {
    guarded_void([&] {
        if (config == nullptr || name == nullptr || rule == nullptr) return;
        // Invalid UTF-8 is decoded lossily here instead of being refused as in set_text. Segments
        // are appended in call order, without a check for duplicates.
        config->inner.segments.push_back(
            {sitelens::utf8::decode_lossy(name), sitelens::utf8::decode_lossy(rule)});
    });
}

void crawl_config_clear_segments(CrawlConfig* config) {
    if (config != nullptr) config->inner.segments.clear();
}

}  // extern "C"

namespace ffi {
// The C++ configuration behind a handle, for the exports that hand it to the crawl.
const crawl_config::CrawlConfig* config_of(const CrawlConfig* handle) {
    // A borrowed pointer into the handle; it must not be used after crawl_free.
    return handle == nullptr ? nullptr : &handle->inner;
}
}  // namespace ffi
