// The seam between the natural-language code and the sentence-embedding model: an embedder is a
// function from text to vector, opened once per call the way the model's own loader opens one.
// Tests hand in embedders of their own; production opens the installed model.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "sitelens/semantic/embedding_generator.h"
#include "sitelens/types/error.h"

namespace ffi::nl_dispatcher {

using EmbedText = std::function<sitelens::Result<std::vector<float>>(std::string_view text)>;
using OpenEmbedder = std::function<sitelens::Result<EmbedText>()>;

// Opens the installed model (found where the model store looks, never downloaded); fails with the
// model's own error when none is installed or it does not load.
sitelens::Result<EmbedText> open_installed_model();

// An embedder over a loaded generator (sharing its model).
EmbedText embedder_of(const sitelens::semantic::EmbeddingGenerator& generator);

// Cosine similarity in single precision, summed element by element in index order: 0 for an empty
// first vector, different lengths, or a sum of squares at most the float epsilon.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace ffi::nl_dispatcher
