// Feeds arbitrary bytes to the safetensors header check: it must never read outside the bytes, and
// whatever it accepts must keep its promises (ranges inside the data, sizes that match shapes, no
// two tensors sharing bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "sitelens/semantic/safetensors.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::size_t element_size(const std::string& dtype) {
    if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
    if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
    if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
    return 1;
}

void check_file(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> file(reinterpret_cast<const std::byte*>(data), size);
    const auto index = sitelens::semantic::parse_safetensors(file);
    if (!index) {
        check(!index.error().message().empty());
        return;
    }
    check(index->data_offset >= 8 && index->data_offset <= size);
    const std::size_t data_size = size - index->data_offset;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& [name, tensor] : index->tensors) {
        check(tensor.begin <= tensor.end && tensor.end <= data_size);
        std::size_t bytes = element_size(tensor.dtype);
        for (const auto dim : tensor.shape) bytes *= dim;
        check(bytes == tensor.end - tensor.begin);
        ranges.emplace_back(tensor.begin, tensor.end);
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) check(ranges[i].first >= ranges[i - 1].second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_file(data, size);
    // The same bytes as a header that claims the first half of them, so the JSON reading and the
    // checks behind it see every input, not only those that start with a plausible length.
    std::vector<std::uint8_t> framed(8);
    const std::uint64_t header = size / 2;
    for (int i = 0; i < 8; ++i) framed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header >> (8 * i));
    framed.insert(framed.end(), data, data + size);
    check_file(framed.data(), framed.size());
    return 0;
}
