// The page-vector store. Declared here so the crawl state can hold the shared store; reading,
// inserting and searching come with the store's own implementation.
#pragma once

namespace sitelens::semantic {

class VectorStorageService;

}  // namespace sitelens::semantic
