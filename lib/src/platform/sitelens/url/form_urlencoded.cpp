// The application/x-www-form-urlencoded parser and serialiser.
#include "sitelens/url/form_urlencoded.h"

#include "sitelens/url/percent_encoding.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::url {
namespace {

// Converts between form text and name/value pairs. Parsing splits first and decodes each name and
// value afterwards, so an escaped "&" or "=" stays data; "+" becomes a space before
// percent-decoding, so "a%2Bb+c" gives "a+b c". Serialising goes byte by byte.
std::string decode_part(std::string_view part) {
    std::string spaced(part);
    for (char& c : spaced)
        if (c == '+') c = ' ';
    std::string bytes = percent_decode(spaced);
    if (utf8::is_valid(bytes)) return bytes;
    return utf8::decode_lossy(bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!input.empty()) {
        const std::size_t amp = input.find('&');
        const std::string_view sequence = input.substr(0, amp);
        // On the last piece amp is npos, and amp + 1 would wrap to 0; nothing would be removed and
        // the loop would not end.
        input.remove_prefix(amp == std::string_view::npos ? input.size() : amp + 1);
        if (sequence.empty()) continue;
        const std::size_t eq = sequence.find('=');
        const std::string_view name = sequence.substr(0, eq);
        // A piece without "=" is a name with an empty value, and "a=b=c" gives the value "b=c".
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
        pairs.emplace_back(decode_part(name), decode_part(value));
    }
    return pairs;
}

std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    const auto append = [&out](std::string_view text) {
        for (const char c : text) {
            if (c == ' ') out += '+';
            else append_percent_encoded(out, std::string_view(&c, 1), EncodeSet::FormUrlencoded);
        }
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i != 0) out += '&';
        append(pairs[i].first);
        out += '=';
        append(pairs[i].second);
    }
    return out;
}

}  // namespace sitelens::url
