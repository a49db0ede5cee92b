// The message catalogue's tables, the process-wide instance, and each thread's copies of the texts
// it has asked for (findings ask for the same few hundred keys on every page).
#include "sitelens/i18n/i18n.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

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

// A catalogue text split at its placeholders ("{name}", a name of letters, digits and "_"),
// made the first time the text is filled in. `literals` holds one more piece than `names`.
// Filling one placeholder after the other (as tf does) gives the same as filling all of them in
// one pass when no piece holds another "{" and no value holds one: then a "{name}" can only be
// one of the text's own placeholders.
struct SplitText {
    std::vector<std::string> literals;
    std::vector<std::string> names;
    bool one_pass = true;

    explicit SplitText(std::string_view text) {
        std::string piece;
        std::size_t at = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '{') {
                std::size_t end = at + 1;
                while (end < text.size() && (ascii_alnum(text[end]) || text[end] == '_')) ++end;
                if (end > at + 1 && end < text.size() && text[end] == '}') {
                    literals.push_back(std::move(piece));
                    piece.clear();
                    names.emplace_back(text.substr(at + 1, end - at - 1));
                    at = end + 1;
                    continue;
                }
                one_pass = false;
            }
            piece += c;
            ++at;
        }
        literals.push_back(std::move(piece));
    }

    static bool ascii_alnum(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    // Fills the text into `out` in one pass, when that gives what tf gives.
    bool fill(std::string& out, const Params& params) const {
        if (!one_pass) return false;
        for (const auto& [name, value] : params) {
            if (value.find('{') != std::string::npos) return false;
        }
        out.assign(literals.front());
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The first parameter of a name fills it, as in tf.
            const auto param = std::find_if(params.begin(), params.end(),
                                            [&](const auto& entry) { return entry.first == names[i]; });
            if (param != params.end()) {
                out += param->second;
            } else {
                out.append("{").append(names[i]).append("}");
            }
            out += literals[i + 1];
        }
        return true;
    }
};

struct CachedText {
    std::string text;
    std::optional<SplitText> split;
};

// Texts and links of the process-wide instance as this thread last read them. Only texts found in
// the instance's own locale are kept: a fallback logs every time it is taken.
struct ThreadTexts {
    std::uint64_t generation = 0;
    bool filled = false;
    std::unordered_map<std::string, CachedText, StringHash, std::equal_to<>> texts;
    // The entries of `texts` read last (entries stay where they are while the map grows).
    static constexpr std::size_t RECENT = 8;
    std::pair<const std::string, CachedText>* recent[RECENT] = {};
    std::size_t next_recent = 0;
    std::unordered_map<std::string, std::optional<std::string>, StringHash, std::equal_to<>> links;

    void drop_if_stale() {
        const std::uint64_t now = catalogue_generation.load(std::memory_order_acquire);
        if (filled && now == generation) return;
        texts.clear();
        for (auto*& entry : recent) entry = nullptr;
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
    std::string text;
    t_into(text, key);
    return text;
}

namespace {

// The thread's copy of the text of `key`, or null when the instance's locale lacks it.
CachedText* cached_text(std::string_view key) {
    ThreadTexts& cache = thread_texts();
    // Analyzers ask for the same few keys for element after element: comparing them with the
    // keys read last costs less than hashing them.
    for (auto* recent : cache.recent) {
        if (recent != nullptr && recent->first == key) return &recent->second;
    }
    auto hit = cache.texts.find(key);
    if (hit == cache.texts.end()) {
        const auto catalogue = instance_or_init();
        if (!catalogue) return nullptr;
        auto text = catalogue->find_text(key, catalogue->locale());
        if (!text) return nullptr;
        hit = cache.texts.emplace(std::string(key), CachedText{std::move(*text), std::nullopt}).first;
    }
    cache.recent[cache.next_recent] = &*hit;
    cache.next_recent = (cache.next_recent + 1) % ThreadTexts::RECENT;
    return &hit->second;
}

// What t gives when the thread has no copy of the text.
void uncached_text(std::string& out, std::string_view key) {
    const auto catalogue = instance_or_init();
    if (!catalogue) {
        out.assign(key);
        return;
    }
    out = catalogue->translate(key, catalogue->locale());
}

}  // namespace

void t_into(std::string& out, std::string_view key) {
    if (const auto* cached = cached_text(key)) {
        out.assign(cached->text);
        return;
    }
    uncached_text(out, key);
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
    std::string text;
    tf_into(text, key, params);
    return text;
}

void tf_into(std::string& out, std::string_view key, const Params& params) {
    if (auto* cached = cached_text(key)) {
        if (!cached->split) cached->split.emplace(cached->text);
        if (cached->split->fill(out, params)) return;
        out.assign(cached->text);
    } else {
        uncached_text(out, key);
    }
    // Each parameter fills the text as the ones before it left it; the two buffers keep their
    // room from call to call.
    thread_local std::string filled;
    thread_local std::string pattern;
    for (const auto& [name, value] : params) {
        pattern.assign("{").append(name).append("}");
        std::size_t from = 0;
        std::size_t at = out.find(pattern);
        if (at == std::string::npos) continue;
        filled.clear();
        for (; at != std::string::npos; at = out.find(pattern, from)) {
            filled.append(out, from, at - from);
            filled += value;
            from = at + pattern.size();
        }
        filled.append(out, from, std::string::npos);
        out.swap(filled);
    }
}

std::string help_base_url() {
    std::string base = QM_HELP_BASE_URL;
    if (const auto custom = env::get("QUILLMARK_HELP_BASE_URL"); custom && !custom->empty() && utf8::is_valid(*custom))
        base = *custom;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace sitelens::i18n
