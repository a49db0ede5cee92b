// The message catalogue: message key -> text per locale, and key -> help link. One process-wide
// instance, created for "en" on first use; `t` and `tf` are what the rest of the library calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/i18n/params.h"
#include "sitelens/types/error.h"

namespace sitelens::i18n {

class I18n {
public:
    // Loads the built-in tables and requires `locale` among them.
    static Result<I18n> create(const std::string& locale);
    // Replaces the process-wide instance with a new one for `locale`.
    static Result<void> init(const std::string& locale);
    // A copy of the process-wide instance; copies share the tables.
    static std::optional<I18n> get_instance();

    bool has_locale(const std::string& locale) const;
    Result<void> load_locale_from_string(const std::string& locale, std::string_view json_text);
    Result<void> load_links_from_string(std::string_view json_text);
    Result<void> load_built_in_translations();

    // The text of `key` in `locale`, else in the default locale, else the key itself.
    std::string translate(std::string_view key, const std::string& locale) const;
    // The text of `key` in `locale` alone: no fallback, nothing logged.
    std::optional<std::string> find_text(std::string_view key, const std::string& locale) const;
    std::optional<std::string> get_link(std::string_view key) const;

    // Number of keys held for a locale (0 when the locale is unknown).
    std::size_t key_count(const std::string& locale) const;

    const std::string& locale() const { return locale_; }
    const std::string& default_locale() const { return default_locale_; }

private:
    struct Tables;
    explicit I18n(const std::string& locale);

    std::string locale_;
    std::string default_locale_;
    std::shared_ptr<Tables> tables_;
};

// The process-wide instance, created for "en" when the slot is empty.
std::optional<I18n> instance_or_init();

std::string t(std::string_view key);
std::string tf(std::string_view key, const Params& params);
// The same texts written into `out`, which keeps its room: for callers that make many texts only
// to look at them.
void t_into(std::string& out, std::string_view key);
void tf_into(std::string& out, std::string_view key, const Params& params);
// The process-wide instance's help link of `key`, if it has one.
std::optional<std::string> help_link(std::string_view key);

// Base URL of the help site: QUILLMARK_HELP_BASE_URL when set, else the build setting.
std::string help_base_url();

}  // namespace sitelens::i18n
