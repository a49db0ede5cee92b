// C exports of the process-wide settings, the log callback, the version and the string release.
#include <cstdlib>

#include "crawl_config/crawl_config.h"
#include "ffi/boundary.h"
#include "quillmark.h"
#include "quillmark_version.h"
#include "sitelens/audit_profiles/audit_profile.h"
#include "sitelens/log/log.h"
#include "sitelens/templates/template_registry.h"
#include "sitelens/utils/env.h"
#include "sitelens/utils/unicode.h"

using ffi::guarded;
using ffi::guarded_void;
using ffi::text_arg;
using crawl_config::variable_of;
namespace env = sitelens::env;

namespace {

// Sets an environment variable after checking the text. Null or invalid UTF-8 returns false and
// keeps the old value, so null does not clear a setting; an empty string is passed on as it is.
bool set_text_variable(const char* name, const char* value) {
    return guarded(false, [&] {
        auto text = text_arg(value);
        if (!text) return false;
        env::set(name, *text);
        return true;
    });
}

// One guard covers the whole loop, so an exception at one name ends it and the names after it stay
// set.
void unset_all(std::initializer_list<const char*> names) {
    guarded_void([&] {
        for (const char* name : names) env::unset(name);
    });
}

}  // namespace

extern "C" {

// variable_of turns a setting's name into its environment variable, so setters and clear functions
// agree on it. Configuration handles that already exist are not changed by these calls.
bool set_db_path(const char* path) { return set_text_variable(variable_of("db_path"), path); }
bool set_device_type(const char* device) { return set_text_variable(variable_of("device"), device); }
bool set_user_agent(const char* user_agent) { return set_text_variable(variable_of("user_agent"), user_agent); }
bool set_locale(const char* locale) { return set_text_variable(variable_of("locale"), locale); }
// The prompt and category variables are spelled out here and must match the names in the clear
// functions below.
bool set_anthropic_prompt(const char* prompt) { return set_text_variable("ANTHROPIC_PROMPT", prompt); }
bool set_deepseek_prompt(const char* prompt) { return set_text_variable("DEEPSEEK_PROMPT", prompt); }
bool set_gemini_prompt(const char* prompt) { return set_text_variable("GEMINI_PROMPT", prompt); }
bool set_openai_prompt(const char* prompt) { return set_text_variable("OPENAI_PROMPT", prompt); }
bool set_enabled_categories(const char* categories) { return set_text_variable("ENABLED_CATEGORIES", categories); }
bool set_disabled_categories(const char* categories) { return set_text_variable("DISABLED_CATEGORIES", categories); }

void set_concurrent_requests(uint32_t count) {
    guarded_void([&] { env::set(variable_of("concurrent_requests"), std::to_string(count)); });
}
// Zero is stored as the text "0", which is not the same as unset; clear_max_pages removes the
// variable.
void set_max_pages(uint32_t count) {
    guarded_void([&] { env::set(variable_of("max_pages"), std::to_string(count)); });
}
void set_rate_limit(uint64_t milliseconds) {
    guarded_void([&] { env::set(variable_of("rate_limit"), std::to_string(milliseconds)); });
}
// Zero writes "false" explicitly instead of unsetting the variable.
void set_enable_semantic_analysis(int enabled) {
    guarded_void([&] { env::set(variable_of("enable_semantic_analysis"), enabled != 0 ? "true" : "false"); });
}

// An unknown code returns false and leaves the current profile in place.
bool set_audit_profile(uint32_t profile_code) {
    return guarded(false, [&] {
        const auto name = sitelens::audit_profiles::profile_setting_text(profile_code);
        if (!name) return false;
        env::set("AUDIT_PROFILE", std::string(*name));
        return true;
    });
}

bool set_html_templates_dir(const char* dir) {
    return guarded(false, [&] {
        auto text = text_arg(dir);
        if (!text) return false;
        // Text made only of white space counts as no directory and clears the setting.
        const bool blank = sitelens::unicode::trim_white_space(*text).empty();
        // The registry goes first and the variable changes only after it accepts, so a refused
        // directory leaves the variable as it was. The text is copied because it is still needed
        // for the variable.
        auto applied = sitelens::templates::set_template_dir(blank ? std::nullopt : std::optional(*text));
        if (!applied) {
            sitelens::log::invoke_callback(applied.error().display());
            return false;
        }
        if (blank)
            env::unset(variable_of("html_templates_dir"));
        else
            env::set(variable_of("html_templates_dir"), *text);
        return true;
    });
}

// Here the variable is written before the file is opened, so it keeps the new path even when
// opening fails and false is returned.
bool set_log_file(const char* path) {
    return guarded(false, [&] {
        auto text = text_arg(path);
        if (!text) return false;
        // Only truly empty text unsets the variable; unlike in set_html_templates_dir, a path of
        // spaces is taken as a path.
        if (text->empty())
            env::unset(variable_of("log_file"));
        else
            env::set(variable_of("log_file"), *text);
        if (auto opened = sitelens::log::set_log_file(*text); !opened) {
            sitelens::log::invoke_callback(
                fmt::format("Could not open log file {}: {}", *text, opened.error().display()));
            return false;
        }
        return true;
    });
}

// Errors from the exports reach the host through this function, so it must stay callable while it
// is installed.
void set_logging_callback(void (*callback)(const char* message)) { sitelens::log::set_log_callback(callback); }

// Removes variables only. A template directory or log file already applied by its setter is not
// undone here.
void clear_all_config(void) {
    guarded_void([] {
        for (const auto name : crawl_config::setting_variables()) env::unset(std::string(name));
    });
}
void clear_all_prompts(void) { unset_all({"ANTHROPIC_PROMPT", "DEEPSEEK_PROMPT", "GEMINI_PROMPT", "OPENAI_PROMPT"}); }
void clear_anthropic_prompt(void) { unset_all({"ANTHROPIC_PROMPT"}); }
void clear_deepseek_prompt(void) { unset_all({"DEEPSEEK_PROMPT"}); }
void clear_gemini_prompt(void) { unset_all({"GEMINI_PROMPT"}); }
void clear_openai_prompt(void) { unset_all({"OPENAI_PROMPT"}); }
void clear_max_pages(void) { unset_all({variable_of("max_pages")}); }
// The profile and both category lists are cleared together, so no list outlives the profile it was
// set beside.
void clear_audit_profile_settings(void) { unset_all({"AUDIT_PROFILE", "ENABLED_CATEGORIES", "DISABLED_CATEGORIES"}); }

// Each call makes a new copy, which the caller releases with free_string.
char* get_version(void) { return guarded<char*>(nullptr, [] { return ffi::to_c_string(QM_VERSION); }); }

int32_t get_enabled_category_count(uint32_t profile_code) {
    // The fallback of -1 marks an exception and cannot be mistaken for a count of zero.
    return guarded<int32_t>(-1, [&] { return sitelens::audit_profiles::get_enabled_category_count(profile_code); });
}

// Matches the malloc in to_c_string; null is allowed.
void free_string(char* s) { std::free(s); }

}  // extern "C"
