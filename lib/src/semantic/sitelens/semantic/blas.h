// OpenBLAS, loaded when the first encoder is built rather than with the library: its threaded build
// starts a pool of threads as it is loaded, which spun on every core of crawls that never embed.
#pragma once

#include "sitelens/types/error.h"

namespace sitelens::semantic::blas {

// Loads the library once (later calls give the first outcome) and, unless OPENBLAS_NUM_THREADS or
// OMP_NUM_THREADS says otherwise, lets it use one thread.
Result<void> load();

// C = alpha * op(A) * op(B) + beta * C on row-major matrices, op being the transpose when asked
// for. Only after load() succeeded.
void sgemm(bool transpose_a, bool transpose_b, int m, int n, int k, float alpha, const float* a, int lda,
           const float* b, int ldb, float beta, float* c, int ldc);

}  // namespace sitelens::semantic::blas
