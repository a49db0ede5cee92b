// The message catalogue's tables, the process-wide instance, and each thread's copies of the texts
// it has asked for (findings ask for the same few hundred keys on every page).
#include "sitelens/i18n/i18n.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "sitelens/i18n/built_in_tables.h"
#include "sitelens/log/facade.h"
#include "sitelens/utils/env.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::i18n {
namespace {

constexpr std::string_view TARGET = "quillmark_lib::sitelens::i18n";

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

struct InstanceSlot {
    std::shared_mutex mutex;
    std::optional<I18n> instance;
};
InstanceSlot& instance_slot() {
    static InstanceSlot* slot = new InstanceSlot;
    return *slot;
}

Result<TextMap> parse_text_object(const nlohmann::json& value, std::string_view what) {
    if (!value.is_object()) return fail(fmt::format("invalid type: expected {}", what));
    TextMap map;
    for (const auto& [key, text] : value.items()) {
        if (!text.is_string()) return fail(fmt::format("invalid type for key `{}`: expected a string", key));
        map.emplace(key, text.get<std::string>());
    }
    return map;
}

Result<nlohmann::json> parse_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

// Bumped after every change to any catalogue's tables or to the process-wide instance: a thread's
// copies of texts made before it are dropped on its next lookup.
std::atomic<std::uint64_t> catalogue_generation{0};

void catalogue_changed() { catalogue_generation.fetch_add(1, std::memory_order_release); }

// Texts and links of the process-wide instance as this thread last read them. Only texts found in
// the instance's own locale are kept: a fallback logs every time it is taken.
struct ThreadTexts {
    std::uint64_t generation = 0;
    bool filled = false;
    TextMap texts;
    std::unordered_map<std::string, std::optional<std::string>, StringHash, std::equal_to<>> links;

    void drop_if_stale() {
        const std::uint64_t now = catalogue_generation.load(std::memory_order_acquire);
        if (filled && now == generation) return;
        texts.clear();
        links.clear();
        generation = now;
        filled = true;
    }
};

ThreadTexts& thread_texts() {
    thread_local ThreadTexts texts;
    texts.drop_if_stale();
    return texts;
}

}  // namespace

struct I18n::Tables {
    std::shared_mutex mutex;
    std::unordered_map<std::string, TextMap> translations;
    TextMap links;
};

I18n::I18n(const std::string& locale)
    : locale_(locale), default_locale_(locale), tables_(std::make_shared<Tables>()) {}

Result<I18n> I18n::create(const std::string& locale) {
    I18n catalogue(locale);
    if (auto loaded = catalogue.load_built_in_translations(); !loaded) return tl::unexpected(loaded.error());
    if (!catalogue.has_locale(locale))
        return fail(fmt::format("Default locale '{}' is not available in built-in translations", locale));
    return catalogue;
}

Result<void> I18n::init(const std::string& locale) {
    auto catalogue = create(locale);
    if (!catalogue) return tl::unexpected(catalogue.error());
    auto& slot = instance_slot();
    {
        std::unique_lock lock(slot.mutex);
        slot.instance = std::move(*catalogue);
    }
    catalogue_changed();
    return {};
}

std::optional<I18n> I18n::get_instance() {
    auto& slot = instance_slot();
    std::shared_lock lock(slot.mutex);
    return slot.instance;
}

bool I18n::has_locale(const std::string& locale) const {
    std::shared_lock lock(tables_->mutex);
    return tables_->translations.count(locale) != 0;
}

std::size_t I18n::key_count(const std::string& locale) const {
    std::shared_lock lock(tables_->mutex);
    const auto it = tables_->translations.find(locale);
    return it == tables_->translations.end() ? 0 : it->second.size();
}

Result<void> I18n::load_locale_from_string(const std::string& locale, std::string_view json_text) {
    auto doc = parse_json(json_text);
    if (!doc) return tl::unexpected(doc.error());
    if (!doc->is_object()) return fail("invalid type: expected struct TranslationFile");
    if (!doc->contains("locale")) return fail("missing field `locale`");
    if (!doc->contains("messages")) return fail("missing field `messages`");
    if (!(*doc)["locale"].is_string()) return fail("invalid type for field `locale`: expected a string");
    auto messages = parse_text_object((*doc)["messages"], "a map");
    if (!messages) return tl::unexpected(messages.error());
    {
        std::unique_lock lock(tables_->mutex);
        tables_->translations[locale] = std::move(*messages);
    }
    catalogue_changed();
    return {};
}

Result<void> I18n::load_links_from_string(std::string_view json_text) {
    auto doc = parse_json(json_text);
    if (!doc) return tl::unexpected(doc.error());
    auto links = parse_text_object(*doc, "a map");
    if (!links) return tl::unexpected(links.error());
    {
        std::unique_lock lock(tables_->mutex);
        tables_->links = std::move(*links);
    }
    catalogue_changed();
    return {};
}

Result<void> I18n::load_built_in_translations() {
    for (const auto& [locale, text] : built_in_translations())
        if (auto r = load_locale_from_string(locale, text); !r) return r;
    for (const auto& [locale, text] : built_in_links())
        if (auto r = load_links_from_string(text); !r) return r;
    return {};
}

std::optional<std::string> I18n::find_text(std::string_view key, const std::string& locale) const {
    std::shared_lock lock(tables_->mutex);
    const auto& translations = tables_->translations;
    if (const auto table = translations.find(locale); table != translations.end()) {
        if (const auto hit = table->second.find(key); hit != table->second.end()) return hit->second;
    }
    return std::nullopt;
}

std::string I18n::translate(std::string_view key, const std::string& locale) const {
    if (auto text = find_text(key, locale)) return std::move(*text);
    std::shared_lock lock(tables_->mutex);
    const auto& translations = tables_->translations;
    if (locale != default_locale_) {
        if (const auto table = translations.find(default_locale_); table != translations.end()) {
            if (const auto hit = table->second.find(key); hit != table->second.end()) {
                log::logf(log::Level::Warn, TARGET,
                          "Translation for key '{}' not found in locale '{}', using default locale", key, locale);
                return hit->second;
            }
        }
    }
    log::logf(log::Level::Error, TARGET, "Translation for key '{}' not found in any locale", key);
    return std::string(key);
}

std::optional<std::string> I18n::get_link(std::string_view key) const {
    std::shared_lock lock(tables_->mutex);
    const auto hit = tables_->links.find(key);
    if (hit == tables_->links.end()) return std::nullopt;
    return hit->second;
}

std::optional<I18n> instance_or_init() {
    if (auto existing = I18n::get_instance()) return existing;
    if (auto r = I18n::init("en"); !r) {
        log::logf(log::Level::Error, TARGET, "Failed to initialize I18n system: {}", r.error().display());
        return std::nullopt;
    }
    return I18n::get_instance();
}

std::string t(std::string_view key) {
    ThreadTexts& cache = thread_texts();
    if (const auto hit = cache.texts.find(key); hit != cache.texts.end()) return hit->second;
    const auto catalogue = instance_or_init();
    if (!catalogue) return std::string(key);
    if (auto text = catalogue->find_text(key, catalogue->locale())) {
        cache.texts.emplace(std::string(key), *text);
        return std::move(*text);
    }
    return catalogue->translate(key, catalogue->locale());
}

std::optional<std::string> help_link(std::string_view key) {
    ThreadTexts& cache = thread_texts();
    if (const auto hit = cache.links.find(key); hit != cache.links.end()) return hit->second;
    const auto catalogue = instance_or_init();
    if (!catalogue) return std::nullopt;
    auto link = catalogue->get_link(key);
    cache.links.emplace(std::string(key), link);
    return link;
}

std::string tf(std::string_view key, const Params& params) {
    std::string text = t(key);
    for (const auto& [name, value] : params) {
        const std::string pattern = "{" + name + "}";
        std::string filled;
        std::size_t from = 0;
        for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
            filled.append(text, from, at - from);
            filled += value;
            from = at + pattern.size();
        }
        if (from == 0) continue;
        filled.append(text, from, std::string::npos);
        text = std::move(filled);
    }
    return text;
}

std::string help_base_url() {
    std::string base = QM_HELP_BASE_URL;
    if (const auto custom = env::get("QUILLMARK_HELP_BASE_URL"); custom && !custom->empty() && utf8::is_valid(*custom))
        base = *custom;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace sitelens::i18n
