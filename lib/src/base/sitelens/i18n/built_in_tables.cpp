/*
 * Supplies the texts that I18n loads at creation. Translations are handed out as views over arrays
 * linked into the library, while the links are assembled anew on every call from embedded paths
 * and the current base URL.
 */
#include "sitelens/i18n/built_in_tables.h"

#include <nlohmann/json.hpp>

#include "sitelens/i18n/i18n.h"
#include "sitelens/json/json_writer.h"

extern const char qm_i18n_en[];
extern const std::size_t qm_i18n_en_size;
extern const char qm_i18n_es[];
extern const std::size_t qm_i18n_es_size;
extern const char qm_i18n_zh_cn[];
extern const std::size_t qm_i18n_zh_cn_size;
extern const char qm_i18n_links[];
extern const std::size_t qm_i18n_links_size;

namespace sitelens::i18n {

const std::vector<std::pair<std::string, std::string_view>>& built_in_translations() {
    static const std::vector<std::pair<std::string, std::string_view>> tables{
        {"en", std::string_view(qm_i18n_en, qm_i18n_en_size)},
        {"es", std::string_view(qm_i18n_es, qm_i18n_es_size)},
        {"zh-CN", std::string_view(qm_i18n_zh_cn, qm_i18n_zh_cn_size)},
    };
    return tables;
}

std::vector<std::pair<std::string, std::string>> built_in_links() {
    // links.json holds paths; the base URL is a setting, so it is joined here.
    const auto paths = nlohmann::json::parse(std::string_view(qm_i18n_links, qm_i18n_links_size));
    // help_base_url strips trailing slashes, so a path has to bring its own leading one.
    const std::string base = help_base_url();
    nlohmann::json links = nlohmann::json::object();
    for (const auto& [key, path] : paths.items()) links[key] = base + path.get<std::string>();
    // The loader ignores the locale and replaces its whole link table per entry, so a second entry
    // would overwrite this one.
    return {{"en", json::dump(links)}};
}

}  // namespace sitelens::i18n
