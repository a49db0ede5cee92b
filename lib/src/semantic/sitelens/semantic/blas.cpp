// Loading OpenBLAS at run time and calling its matrix product.
#include "sitelens/semantic/blas.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include <cblas.h>

#include "sitelens/utils/env.h"

namespace sitelens::semantic::blas {
namespace {

using Sgemm = void (*)(enum CBLAS_ORDER, enum CBLAS_TRANSPOSE, enum CBLAS_TRANSPOSE, blasint, blasint, blasint, float,
                       const float*, blasint, const float*, blasint, float, float*, blasint);
using SetThreads = void (*)(int);

Sgemm sgemm_entry = nullptr;

// The matrices of one pass are small (128 rows) and a crawl's page tasks keep the other cores busy:
// there OpenBLAS's own threads made a pass seven times slower than one thread did (bench/). A
// thread count the user set in the environment is left alone.
Result<void> open_library() {
    // The name the library's package installs for programs that load it.
    void* library = ::dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return fail(std::string("OpenBLAS could not be loaded: ") + (why ? why : "unknown error"));
    }
    auto* entry = reinterpret_cast<Sgemm>(::dlsym(library, "cblas_sgemm"));
    auto* set_threads = reinterpret_cast<SetThreads>(::dlsym(library, "openblas_set_num_threads"));
    if (entry == nullptr) return fail("OpenBLAS could not be loaded: it has no cblas_sgemm");
    if (set_threads != nullptr && !env::get("OPENBLAS_NUM_THREADS") && !env::get("OMP_NUM_THREADS")) set_threads(1);
    sgemm_entry = entry;
    return {};
}

}  // namespace

Result<void> load() {
    static std::once_flag once;
    static Result<void> outcome;
    std::call_once(once, [] { outcome = open_library(); });
    return outcome;
}

void sgemm(bool transpose_a, bool transpose_b, int m, int n, int k, float alpha, const float* a, int lda,
           const float* b, int ldb, float beta, float* c, int ldc) {
    sgemm_entry(CblasRowMajor, transpose_a ? CblasTrans : CblasNoTrans, transpose_b ? CblasTrans : CblasNoTrans, m, n, k,
                alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // namespace sitelens::semantic::blas
