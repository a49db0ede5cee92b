// The pages of one crawl session as every page-based report reads them: in the store's order
// (oldest fetch first), each with its analyzer outputs by name. Only the row ids are held; each
// walk reads one page and its outputs at a time, so a report's memory does not grow with the
// size of the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "sitelens/storage/crawl_database.h"

namespace sitelens::output {

struct PageEntry {
    storage::PageData page;
    std::vector<storage::AnalyzerOutput> outputs;
};

class PageList {
public:
    using Visit = std::function<Result<void>(const PageEntry&)>;

    // Reads the session's page ids; an unknown session gives an empty list.
    static Result<PageList> load(storage::CrawlDatabase database, std::string_view crawl_session_id);

    std::size_t size() const { return page_ids_.size(); }
    bool empty() const { return page_ids_.empty(); }

    // Reads each page with its outputs and hands it to `visit`, in list order. The first error,
    // of the store or of `visit`, ends the walk. A page deleted since the list was read is
    // skipped.
    Result<void> for_each(const Visit& visit) const;

private:
    PageList(storage::CrawlDatabase database, std::vector<std::int64_t> page_ids)
        : database_(std::move(database)), page_ids_(std::move(page_ids)) {}

    storage::CrawlDatabase database_;
    std::vector<std::int64_t> page_ids_;
};

}  // namespace sitelens::output
