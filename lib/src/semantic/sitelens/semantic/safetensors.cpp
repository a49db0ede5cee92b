// Reading safetensors files (see the header).
#include "sitelens/semantic/safetensors.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

namespace sitelens::semantic {

// Maps a weights file into memory, checks its header and hands out float tensors as views into the
// mapping. SafetensorsFile::open maps the file and passes the bytes to parse_safetensors, which
// has read_entry check each tensor and then compares their ranges. The resulting index and a
// shared pointer to the mapping make up a SafetensorsFile. The memory is unmapped when the last
// share goes, so a span from floats must not outlive every copy of the file object it came from.
class MappedFile {
public:
    MappedFile(const void* data, std::size_t size) : data_(data), size_(size) {}
    ~MappedFile() { munmap(const_cast<void*>(data_), size_); }
    // The destructor unmaps the range, so a second owner of the same pointer would unmap it twice;
    // sharing goes through a shared_ptr instead.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(data_), size_}; }

private:
    const void* data_;
    std::size_t size_;
};

namespace {

using Json = nlohmann::json;

// Far beyond any real header (the published one is about 26 KB); keeps a hostile length from
// costing a parse of the whole file.
constexpr std::uint64_t MAX_HEADER_BYTES = 100 * 1024 * 1024;

// Returns 0 for an unknown name. No listed type has that size, so read_entry can use it as the
// error mark.
std::size_t dtype_size(std::string_view dtype) {
    static constexpr std::pair<std::string_view, std::size_t> SIZES[] = {
        {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8}, {"I32", 4}, {"I16", 2}, {"I8", 1},
        {"U64", 8}, {"U32", 4}, {"U16", 2}, {"U8", 1},  {"BOOL", 1}, {"F8_E4M3", 1}, {"F8_E5M2", 1}};
    for (const auto& [name, size] : SIZES) {
        if (name == dtype) return size;
    }
    return 0;
}

// False on overflow, when `out` holds only the wrapped product and must not be used.
bool multiply(std::size_t a, std::size_t b, std::size_t& out) { return !__builtin_mul_overflow(a, b, &out); }

Result<TensorEntry> read_entry(const std::string& name, const Json& value, std::size_t data_size) {
    if (!value.is_object()) return fail(fmt::format("tensor {} is not described by an object", name));
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string()) return fail(fmt::format("tensor {} has no dtype", name));
    if (shape == value.end() || !shape->is_array()) return fail(fmt::format("tensor {} has no shape", name));
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
        !(*offsets)[1].is_number_unsigned()) {
        return fail(fmt::format("tensor {} has no data_offsets pair", name));
    }
    TensorEntry entry;
    entry.dtype = dtype->get<std::string>();
    const std::size_t element = dtype_size(entry.dtype);
    if (element == 0) return fail(fmt::format("tensor {} has the unknown dtype {}", name, entry.dtype));
    // Starting from one element makes an empty shape a single value. For F32 with shape [2, 3] the
    // product goes 4, 8, 24, and the byte range must then be exactly 24 long. A dimension of 0
    // calls for an empty range.
    std::size_t bytes = element;
    for (const auto& dim : *shape) {
        if (!dim.is_number_unsigned()) return fail(fmt::format("tensor {} has a shape that is not a list of sizes", name));
        const auto size = dim.get<std::uint64_t>();
        entry.shape.push_back(static_cast<std::size_t>(size));
        if (!multiply(bytes, static_cast<std::size_t>(size), bytes)) return fail(fmt::format("tensor {} is too large", name));
    }
    entry.begin = (*offsets)[0].get<std::uint64_t>();
    entry.end = (*offsets)[1].get<std::uint64_t>();
    // With begin <= end established here, the subtraction below can't wrap; with end inside the
    // data section, floats can form its pointer without a further bounds check.
    if (entry.begin > entry.end || entry.end > data_size) {
        return fail(fmt::format("tensor {} has data_offsets [{}, {}] outside the {} data bytes", name, entry.begin,
                                entry.end, data_size));
    }
    if (entry.end - entry.begin != bytes) {
        return fail(fmt::format("tensor {} holds {} bytes but its shape [{}] needs {}", name, entry.end - entry.begin,
                                fmt::join(entry.shape, ", "), bytes));
    }
    return entry;
}

}  // namespace

Result<SafetensorsIndex> parse_safetensors(std::span<const std::byte> file) {
    if (file.size() < 8) return fail(fmt::format("the file is {} bytes long, shorter than a header length", file.size()));
    std::uint64_t header_size = 0;
    // Goes from the last byte to the first, so the little-endian length comes out right on a
    // machine of either byte order. The bytes 10 01 00 00 00 00 00 00 (hex) give 0x0110, or 272.
    for (int i = 7; i >= 0; --i) header_size = (header_size << 8) | static_cast<std::uint8_t>(file[static_cast<std::size_t>(i)]);
    // The 8 is taken from the file size, known to be at least 8, and not added to header_size,
    // where a huge length could wrap and pass.
    if (header_size > file.size() - 8 || header_size > MAX_HEADER_BYTES) {
        return fail(fmt::format("the header length {} reaches past the end of the {}-byte file", header_size, file.size()));
    }
    const auto* text = reinterpret_cast<const char*>(file.data() + 8);
    // The last argument turns exceptions off: malformed text yields a discarded value, tested
    // next.
    const Json header = Json::parse(text, text + header_size, nullptr, false);
    if (header.is_discarded()) return fail("the header is not JSON");
    if (!header.is_object()) return fail("the header is not a JSON object");

    SafetensorsIndex index;
    // Tensor offsets count from here, not from the start of the file. A 272-byte header puts the
    // data at 280, which leaves 120 data bytes in a 400-byte file.
    index.data_offset = 8 + static_cast<std::size_t>(header_size);
    const std::size_t data_size = file.size() - index.data_offset;
    for (const auto& [name, value] : header.items()) {
        if (name == "__metadata__") {
            if (!value.is_object()) return fail("__metadata__ is not an object");
            for (const auto& [key, entry] : value.items()) {
                if (!entry.is_string()) return fail(fmt::format("metadata {} is not a string", key));
                index.metadata.emplace(key, entry.get<std::string>());
            }
            continue;
        }
        auto entry = read_entry(name, value, data_size);
        if (!entry) return tl::unexpected(entry.error());
        index.tensors.emplace(name, std::move(*entry));
    }

    // Points into index.tensors, which must not change from here until the checks are done.
    std::vector<std::pair<const std::string*, const TensorEntry*>> by_offset;
    for (const auto& [name, entry] : index.tensors) by_offset.emplace_back(&name, &entry);
    std::sort(by_offset.begin(), by_offset.end(), [](const auto& a, const auto& b) {
        // Ordering by end as well puts an empty range before a non-empty one with the same begin:
        // [24, 24] then [24, 48] passes, while the reverse would look like an overlap.
        return std::pair(a.second->begin, a.second->end) < std::pair(b.second->begin, b.second->end);
    });
    // Comparing neighbours is enough: as long as each range begins at or after the previous end,
    // the ends never decrease. [0, 24] and [24, 40] pass; [0, 24] and [20, 40] fail, as 20 < 24.
    for (std::size_t i = 1; i < by_offset.size(); ++i) {
        const auto& [prev_name, prev] = by_offset[i - 1];
        const auto& [name, entry] = by_offset[i];
        if (entry->begin < prev->end) return fail(fmt::format("tensors {} and {} overlap", *prev_name, *name));
    }
    return index;
}

SafetensorsFile::SafetensorsFile(std::shared_ptr<const MappedFile> mapping, SafetensorsIndex index)
    : mapping_(std::move(mapping)), index_(std::move(index)) {}

Result<SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("could not open {}: {}", path.string(), std::strerror(errno)));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(fmt::format("{} is not a regular file", path.string()));
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size < 8) {
        ::close(fd);
        return fail(fmt::format("the file is {} bytes long, shorter than a header length", size));
    }
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved before close, which may overwrite errno. The mapping stays valid without the
    // descriptor.
    const int map_error = errno;
    ::close(fd);
    if (data == MAP_FAILED) return fail(fmt::format("could not map {}: {}", path.string(), std::strerror(map_error)));
    // From here the mapping has an owner, so the error return below unmaps it too.
    auto mapping = std::make_shared<const MappedFile>(data, size);
    auto index = parse_safetensors(mapping->bytes());
    if (!index) return tl::unexpected(index.error());
    return SafetensorsFile(std::move(mapping), std::move(*index));
}

Result<std::span<const float>> SafetensorsFile::floats(std::string_view name, const std::vector<std::size_t>& shape) const {
    const auto it = index_.tensors.find(name);
    if (it == index_.tensors.end()) return fail(fmt::format("tensor {} is missing", name));
    const TensorEntry& entry = it->second;
    if (entry.dtype != "F32") return fail(fmt::format("tensor {} is {}, not F32", name, entry.dtype));
    if (entry.shape != shape) {
        return fail(fmt::format("tensor {} has shape [{}], expected [{}]", name, fmt::join(entry.shape, ", "),
                                fmt::join(shape, ", ")));
    }
    const std::byte* start = mapping_->bytes().data() + index_.data_offset + entry.begin;
    // The mapping starts on a page boundary, so alignment depends on data_offset + begin: 280 is a
    // multiple of 4 and passes, 281 is refused.
    if (reinterpret_cast<std::uintptr_t>(start) % alignof(float) != 0) {
        return fail(fmt::format("tensor {} is not aligned for 32-bit floats", name));
    }
    // The division leaves no remainder, because read_entry matched the range to 4 bytes times the
    // dimensions: 24 bytes are 6 floats.
    return std::span<const float>(reinterpret_cast<const float*>(start), (entry.end - entry.begin) / sizeof(float));
}

}  // namespace sitelens::semantic
