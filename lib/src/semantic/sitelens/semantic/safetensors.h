// Weights files in the safetensors format: an 8-byte little-endian header length, a JSON header
// naming each tensor's type, shape and byte range, then the data. The file is memory-mapped and
// checked whole before any tensor is read: header inside the file, JSON that parses, sizes that
// match shapes, byte ranges inside the data and not overlapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::semantic {

struct TensorEntry {
    std::string dtype;
    std::vector<std::size_t> shape;
    std::size_t begin = 0;  // byte range within the data section
    std::size_t end = 0;
};

struct SafetensorsIndex {
    std::size_t data_offset = 0;  // where the data section starts in the file
    std::map<std::string, TensorEntry, std::less<>> tensors;
    std::map<std::string, std::string, std::less<>> metadata;
};

// Reads and checks the header of a whole file held in `file`.
Result<SafetensorsIndex> parse_safetensors(std::span<const std::byte> file);

class MappedFile;

// A mapped, checked weights file. Copies share the mapping.
class SafetensorsFile {
public:
    static Result<SafetensorsFile> open(const std::filesystem::path& path);

    const SafetensorsIndex& index() const { return index_; }
    // The values of a 32-bit float tensor, pointing into the mapping; fails for another type or a
    // shape other than `shape`.
    Result<std::span<const float>> floats(std::string_view name, const std::vector<std::size_t>& shape) const;

private:
    SafetensorsFile(std::shared_ptr<const MappedFile> mapping, SafetensorsIndex index);
    std::shared_ptr<const MappedFile> mapping_;
    SafetensorsIndex index_;
};

}  // namespace sitelens::semantic
