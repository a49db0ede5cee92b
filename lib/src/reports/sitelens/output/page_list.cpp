// Reading a session's pages one at a time.
#include "sitelens/output/page_list.h"

namespace sitelens::output {

// Walks a crawl session in two stages: load fetches the row ids once and keeps the database handle
// with them, and for_each later uses that handle to fetch each page and its outputs just before
// the visitor is called.
Result<PageList> PageList::load(storage::CrawlDatabase database, std::string_view crawl_session_id) {
    auto ids = database.get_page_ids_by_session(crawl_session_id);
    if (!ids) return tl::unexpected(ids.error());
    return PageList(std::move(database), std::move(*ids));
}

Result<void> PageList::for_each(const Visit& visit) const {
    // One entry serves the whole walk and is overwritten for the next page, so a visitor that
    // wants to keep a page must copy it before returning.
    PageEntry entry;
    for (const std::int64_t id : page_ids_) {
        auto page = database_.get_page(id);
        if (!page) return tl::unexpected(page.error());
        // The lookup worked but found no row, which is not an error, so the walk goes on. size()
        // still counts such an id.
        if (!*page) continue;
        auto outputs = database_.get_analyzer_outputs(id);
        if (!outputs) return tl::unexpected(outputs.error());
        entry.page = std::move(**page);
        entry.outputs = std::move(*outputs);
        if (auto visited = visit(entry); !visited) return visited;
    }
    return {};
}

}  // namespace sitelens::output
