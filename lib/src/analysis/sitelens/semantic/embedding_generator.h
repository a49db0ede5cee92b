// The sentence-embedding model. Declared here so the crawl state can hold the shared, loaded model;
// loading and embedding come with the model's own implementation.
#pragma once

namespace sitelens::semantic {

class EmbeddingGenerator;

}  // namespace sitelens::semantic
