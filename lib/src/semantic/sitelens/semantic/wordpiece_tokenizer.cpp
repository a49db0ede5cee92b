// WordPiece tokenizing (see the header). Long texts are read a few kilobytes at a time, cut before
// an ASCII white-space character, until enough pieces are found: normalisation never joins across
// such a character, so the pieces are those of the whole text, and a 10 MB text costs no more than
// its first words.
#include "sitelens/semantic/wordpiece_tokenizer.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>


// Turns text into the fixed-length list of vocabulary ids that a JSON tokenizer description calls
// for. from_description checks the description and fills one Settings object, which the encoding
// calls then read without changing. Text passes through piece_ids, which cuts it into chunks,
// add_chunk, which picks out special tokens, add_segment, which normalises the rest and splits it
// into words, and add_word_pieces, which looks the words up. These steps append to one shared id
// list and stop early once it reaches the limit; encode then adds the template's ids and the
// padding.
extern const char qm_minilm_tokenizer[];
extern const std::size_t qm_minilm_tokenizer_size;

namespace sitelens::semantic {
namespace {

constexpr std::size_t CHUNK_BYTES = 4096;

// is_transparent here and equal_to<> in the map go together: with both, find accepts any
// string-like key without building a std::string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using Vocabulary = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;

// Used to choose chunk cuts on raw bytes. All four are below 0x80, so they cannot be part of a
// multi-byte UTF-8 character and a cut here leaves characters whole.
bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_white_space(UChar32 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_isUWhiteSpace(c); }

// Other (C*) characters except tab, line feed and carriage return.
bool is_control(UChar32 c) {
    // Unicode classes these three as control characters. Without the exception normalize would
    // delete them and "a\nb" would become the single word "ab".
    if (c == '\t' || c == '\n' || c == '\r') return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE: return true;
        default: return false;
    }
}

// Kana and Hangul lie outside these ranges, so they stay in runs like alphabetic text.
bool is_cjk_ideograph(UChar32 c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// In ASCII the symbols count too, so '$', '+' and '~' split words; above ASCII u_ispunct takes the
// punctuation categories alone, so a euro sign stays inside its word.
bool is_punctuation(UChar32 c) {
    if (c < 0x80) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    return u_ispunct(c);
}

// Appends the full lower-case mapping of one code point, as a per-character mapping (no context).
void append_lower(UChar32 c, std::u32string& out) {
    if (c < 0x80) {
        out += static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, c);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
    // On failure, a result longer than the buffer included, the character is kept as it was, so no
    // text is lost.
    if (U_FAILURE(status)) {
        out += static_cast<char32_t>(c);
        return;
    }
    for (int32_t i = 0; i < length;) {
        UChar32 lower;
        U16_NEXT_UNSAFE(lowered, i, lower);
        out += static_cast<char32_t>(lower);
    }
}

// The branches follow the UTF-8 length limits. U+00E9 takes two bytes: 0xC0 | 3 = 0xC3, then 0x80
// | 0x29 = 0xA9.
void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Everything read from the description. from_description checks that the ids used for output are
// below tokens.size() and that length leaves room for text; the methods rely on both without
// checking again.
struct WordPieceTokenizer::Settings {
    Vocabulary vocabulary;
    std::vector<std::string> tokens;  // by id
    std::uint32_t unk_id = 0;
    std::uint32_t pad_id = 0;
    std::vector<std::uint32_t> leading;   // "[CLS]"
    std::vector<std::uint32_t> trailing;  // "[SEP]"
    std::size_t length = 0;
    // Put before a piece that does not start its word when it is looked up, so "ing" inside a word
    // is sought as "##ing" under the default.
    std::string prefix;
    // Counted in code points after normalisation, not in bytes.
    std::size_t max_word_chars = 0;
    bool clean_text = true;
    bool separate_cjk = true;
    bool strip_accents = true;
    bool lowercase = true;
    // Special tokens matched in the raw text before normalisation, longest first.
    std::vector<std::pair<std::string, std::uint32_t>> specials;

    // Cannot wrap below zero, as from_description rejects a length that is not greater than the
    // two lists together. A length of 8 with one leading and one trailing id leaves 6.
    std::size_t piece_budget() const { return length - leading.size() - trailing.size(); }

    std::u32string normalize(std::string_view text) const;
    void add_word_pieces(std::u32string_view word, std::vector<std::uint32_t>& ids) const;
    void add_segment(std::string_view segment, std::vector<std::uint32_t>& ids, std::size_t limit) const;
    void add_chunk(std::string_view chunk, std::vector<std::uint32_t>& ids, std::size_t limit) const;
    std::vector<std::uint32_t> piece_ids(std::string_view text, std::size_t limit) const;
};

// Works in two passes: the first cleans and spaces out the UTF-16 text, the second drops accents
// and lower-cases. The result holds one element per code point, so the callers can index and count
// characters directly.
std::u32string WordPieceTokenizer::Settings::normalize(std::string_view text) const {
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString cleaned;
    for (int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        i += U16_LENGTH(c);
        if (clean_text) {
            // The control test comes before the white-space test, so form feed and U+0085 vanish
            // instead of becoming a space: "a\fb" gives "ab". Ill-formed UTF-8 arrives as U+FFFD
            // and is dropped here as well.
            if (c == 0 || c == 0xFFFD || is_control(c)) continue;
            if (is_white_space(c)) {
                cleaned.append(static_cast<UChar>(' '));
                continue;
            }
        }
        // The added spaces make each ideograph a word of its own, so a run of them is looked up
        // one by one.
        if (separate_cjk && is_cjk_ideograph(c)) {
            cleaned.append(static_cast<UChar>(' ')).append(c).append(static_cast<UChar>(' '));
            continue;
        }
        cleaned.append(c);
    }
    // Decomposing splits "é" into "e" and U+0301, and the second pass then drops the mark. Without
    // it a precomposed letter would keep its accent. If ICU fails, the text goes on undecomposed.
    if (strip_accents) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(cleaned, status);
            if (U_SUCCESS(status)) cleaned = std::move(decomposed);
        }
    }
    std::u32string out;
    out.reserve(static_cast<std::size_t>(cleaned.length()));
    for (int32_t i = 0; i < cleaned.length();) {
        const UChar32 c = cleaned.char32At(i);
        i += U16_LENGTH(c);
        if (strip_accents && u_charType(c) == U_NON_SPACING_MARK) continue;
        if (lowercase) {
            append_lower(c, out);
        } else {
            out += static_cast<char32_t>(c);
        }
    }
    return out;
}

// Greedy longest match: from each start it tries the longest remaining stretch and shortens it by
// one character until the vocabulary has it. With "play" and "##ing" known but no longer match,
// "playing" shrinks to "play", then "##ing" matches the rest. It does not look at the limit, so
// ids may run past it; piece_ids trims that.
void WordPieceTokenizer::Settings::add_word_pieces(std::u32string_view word, std::vector<std::uint32_t>& ids) const {
    // Bounds the work, since the lookups can grow with the square of the word length. At a maximum
    // of 100, a word of 101 characters becomes one unknown id.
    if (word.size() > max_word_chars) {
        ids.push_back(unk_id);
        return;
    }
    std::string utf8;
    std::vector<std::size_t> offsets{0};  // byte offset of each character boundary
    for (const char32_t c : word) {
        append_utf8(c, utf8);
        offsets.push_back(utf8.size());
    }
    const std::size_t first = ids.size();
    std::string key;
    for (std::size_t start = 0; start < word.size();) {
        std::optional<std::uint32_t> found;
        std::size_t end = word.size();
        for (; end > start; --end) {
            key.assign(start > 0 ? prefix : std::string());
            key.append(utf8, offsets[start], offsets[end] - offsets[start]);
            if (const auto it = vocabulary.find(key); it != vocabulary.end()) {
                found = it->second;
                break;
            }
        }
        if (!found) {
            // One unmatched stretch spoils the whole word: pieces already added for it are taken
            // back, so the word yields a single unknown id and not a mix.
            ids.resize(first);
            ids.push_back(unk_id);
            return;
        }
        ids.push_back(*found);
        start = end;
    }
}

// Splits normalised text at white space, which is dropped, and at punctuation, which is kept as a
// one-character word: "don't" gives "don", "'" and "t".
void WordPieceTokenizer::Settings::add_segment(std::string_view segment, std::vector<std::uint32_t>& ids,
                                               std::size_t limit) const {
    const std::u32string text = normalize(segment);
    std::size_t word_start = 0;
    auto flush = [&](std::size_t end) {
        // An empty stretch, as between two spaces, adds nothing. The limit test also matters for
        // the last flush: when the loop stops early, it keeps the unread rest from being added as
        // one huge word.
        if (end > word_start && ids.size() < limit) {
            add_word_pieces(std::u32string_view(text).substr(word_start, end - word_start), ids);
        }
    };
    for (std::size_t i = 0; i < text.size() && ids.size() < limit; ++i) {
        const auto c = static_cast<UChar32>(text[i]);
        if (is_white_space(c)) {
            flush(i);
            word_start = i + 1;
        } else if (is_punctuation(c)) {
            // Two flushes: the first ends the word before the mark, the second emits the mark
            // itself.
            flush(i);
            word_start = i;
            flush(i + 1);
            word_start = i + 1;
        }
    }
    flush(text.size());
}

// Alternates between plain stretches and special tokens. "hi [SEP] yo", with [SEP] among the
// specials, gives the pieces of "hi", the id of [SEP], then the pieces of "yo". The match is on
// raw text, so case matters.
void WordPieceTokenizer::Settings::add_chunk(std::string_view chunk, std::vector<std::uint32_t>& ids,
                                             std::size_t limit) const {
    std::size_t pos = 0;
    while (pos < chunk.size() && ids.size() < limit) {
        // The leftmost special token, the longest at that place.
        std::size_t best_at = std::string_view::npos;
        const std::pair<std::string, std::uint32_t>* best = nullptr;
        for (const auto& special : specials) {
            const auto at = chunk.find(special.first, pos);
            // Strictly less, so on a tie the earlier entry wins; as specials is sorted longest
            // first, that is the longest token. A token that is not found gives npos and cannot
            // pass the test.
            if (at < best_at) {
                best_at = at;
                best = &special;
            }
        }
        if (!best) {
            add_segment(chunk.substr(pos), ids, limit);
            return;
        }
        if (best_at > pos) add_segment(chunk.substr(pos, best_at - pos), ids, limit);
        if (ids.size() < limit) ids.push_back(best->second);
        // Moves on by at least one byte, because from_description leaves out empty specials.
        pos = best_at + best->first.size();
    }
}

// Returns at most limit ids, without leading, trailing or padding ids.
std::vector<std::uint32_t> WordPieceTokenizer::Settings::piece_ids(std::string_view text, std::size_t limit) const {
    std::vector<std::uint32_t> ids;
    std::size_t pos = 0;
    while (pos < text.size() && ids.size() < limit) {
        std::size_t end = text.size();
        // The cut is the first white space at or after pos + 4096, so a chunk may be longer, or
        // run to the end if there is none. With 10000 bytes and a space at 4100, the first chunk
        // is bytes 0 to 4099 and the space opens the next, where it only separates words.
        if (end - pos > CHUNK_BYTES) {
            const auto it = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(pos + CHUNK_BYTES), text.end(),
                                         is_ascii_white_space);
            end = static_cast<std::size_t>(it - text.begin());
        }
        add_chunk(text.substr(pos, end - pos), ids, limit);
        pos = end;
    }
    // The last word may overshoot: with 5 ids, a limit of 6 and a word of 3 pieces the list
    // reaches 8 and is cut to 6, in the middle of that word.
    if (ids.size() > limit) ids.resize(limit);
    return ids;
}

namespace {

using Json = nlohmann::json;

// One named token may stand for several ids, appended in their listed order. An entry that is not
// a special token makes at() throw, so this must be called inside the try block of
// from_description.
Result<std::vector<std::uint32_t>> template_ids(const Json& special_tokens, const Json& entries) {
    std::vector<std::uint32_t> ids;
    for (const auto& entry : entries) {
        const auto& name = entry.at("SpecialToken").at("id").get_ref<const std::string&>();
        if (!special_tokens.contains(name)) return fail("the post-processor names no special token " + name);
        for (const auto& id : special_tokens.at(name).at("ids")) ids.push_back(id.get<std::uint32_t>());
    }
    return ids;
}

}  // namespace

Result<WordPieceTokenizer> WordPieceTokenizer::from_description(std::string_view description) {
    // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
    // turns into an error.
    const Json root = Json::parse(description, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return fail("the description is not a JSON object");
    auto settings = std::make_unique<Settings>();
    try {
        const auto& model = root.at("model");
        if (model.at("type") != "WordPiece") return fail("the model is not WordPiece");
        const auto& vocab = model.at("vocab");
        if (!vocab.is_object() || vocab.empty()) return fail("the vocabulary is empty");
        for (const auto& [token, id_value] : vocab.items()) {
            // A fraction or a huge number has no integer value to convert to.
            if (!id_value.is_number_integer()) return fail("vocabulary id " + id_value.dump() + " is not an integer");
            const auto wide = id_value.get<std::int64_t>();
            // Keeps ids usable as indices into tokens, which gets one slot per vocabulary entry:
            // with 3 entries, ids 0 to 2 pass and 3 fails. An unsigned value too large for int64_t
            // turns negative and is refused too.
            if (wide < 0 || static_cast<std::uint64_t>(wide) >= vocab.size()) {
                return fail("vocabulary id " + std::to_string(wide) + " is out of range");
            }
            const auto id = static_cast<std::uint32_t>(wide);
            settings->vocabulary.emplace(token, id);
        }
        settings->tokens.resize(vocab.size());
        for (const auto& [token, id] : settings->vocabulary) settings->tokens[id] = token;
        const auto& unk = model.at("unk_token").get_ref<const std::string&>();
        const auto unk_it = settings->vocabulary.find(unk);
        if (unk_it == settings->vocabulary.end()) return fail("the unknown token " + unk + " is not in the vocabulary");
        settings->unk_id = unk_it->second;
        settings->prefix = model.value("continuing_subword_prefix", std::string("##"));
        settings->max_word_chars = model.value("max_input_chars_per_word", std::size_t{100});

        const auto& normalizer = root.at("normalizer");
        if (normalizer.at("type") != "BertNormalizer") return fail("the normalizer is not BertNormalizer");
        settings->clean_text = normalizer.value("clean_text", true);
        settings->separate_cjk = normalizer.value("handle_chinese_chars", true);
        settings->lowercase = normalizer.value("lowercase", true);
        const auto& strip = normalizer.at("strip_accents");
        // A null setting means accents follow the lower-casing flag.
        settings->strip_accents = strip.is_null() ? settings->lowercase : strip.get<bool>();
        if (root.at("pre_tokenizer").at("type") != "BertPreTokenizer") return fail("the pre-tokenizer is not BertPreTokenizer");

        const auto& padding = root.at("padding");
        // A strategy given as a plain string also ends here, since contains is false for anything
        // but an object.
        if (padding.is_null() || !padding.at("strategy").contains("Fixed")) return fail("the padding has no fixed length");
        settings->length = padding.at("strategy").at("Fixed").get<std::size_t>();
        settings->pad_id = padding.at("pad_id").get<std::uint32_t>();
        const auto& truncation = root.at("truncation");
        // encode cuts and pads to the one stored length, so two different lengths could not both
        // be honoured.
        if (truncation.is_null() || truncation.at("max_length").get<std::size_t>() != settings->length) {
            return fail("the truncation length differs from the padding length");
        }

        const auto& post = root.at("post_processor");
        if (post.at("type") != "TemplateProcessing") return fail("the post-processor is not TemplateProcessing");
        const auto& single = post.at("single");
        // The first sequence entry stands for the text; what comes before it becomes leading and
        // what follows becomes trailing. Either side may be empty.
        const auto sequence = std::find_if(single.begin(), single.end(), [](const Json& e) { return e.contains("Sequence"); });
        if (sequence == single.end()) return fail("the single template has no sequence");
        auto leading = template_ids(post.at("special_tokens"), Json(std::vector<Json>(single.begin(), sequence)));
        if (!leading) return tl::unexpected(leading.error());
        auto trailing = template_ids(post.at("special_tokens"), Json(std::vector<Json>(sequence + 1, single.end())));
        if (!trailing) return tl::unexpected(trailing.error());
        settings->leading = std::move(*leading);
        settings->trailing = std::move(*trailing);
        if (settings->length <= settings->leading.size() + settings->trailing.size()) return fail("the fixed length leaves no room for text");

        for (const auto& added : root.value("added_tokens", Json::array())) {
            // A missing flag counts as normalized, so such a token is skipped and gets no match in
            // the raw text.
            if (added.value("normalized", true)) continue;
            const auto& content = added.at("content").get_ref<const std::string&>();
            // An empty token would match at every position without moving add_chunk forward,
            // filling the list with its id up to the limit.
            if (!content.empty()) settings->specials.emplace_back(content, added.at("id").get<std::uint32_t>());
        }
        std::stable_sort(settings->specials.begin(), settings->specials.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        // These ids come from sections other than the vocabulary, so they are checked against it
        // here; pieces indexes tokens with no check of its own.
        for (const auto id : {settings->pad_id, settings->unk_id}) {
            if (id >= settings->tokens.size()) return fail("a special token id is outside the vocabulary");
        }
        for (const auto& list : {settings->leading, settings->trailing}) {
            for (const auto id : list) {
                if (id >= settings->tokens.size()) return fail("a special token id is outside the vocabulary");
            }
        }
        for (const auto& special : settings->specials) {
            if (special.second >= settings->tokens.size()) return fail("a special token id is outside the vocabulary");
        }
    } catch (const Json::exception& e) {
        // A missing key or a value of the wrong type in the lookups above, those in template_ids
        // included, ends up here as an ordinary error.
        return fail(e.what());
    }
    return WordPieceTokenizer(std::move(settings));
}

// Parses the whole embedded description again on each call. The size is passed along, so the array
// needs no terminating zero.
Result<WordPieceTokenizer> WordPieceTokenizer::built_in() {
    return from_description(std::string_view(qm_minilm_tokenizer, qm_minilm_tokenizer_size));
}

WordPieceTokenizer::WordPieceTokenizer(std::unique_ptr<Settings> settings) : settings_(std::move(settings)) {}
// The moves and the destructor are defaulted here, where Settings is complete, because unique_ptr
// needs the full type to delete it. A moved-from tokenizer holds no settings and must not be used
// until it is assigned to again.
WordPieceTokenizer::WordPieceTokenizer(WordPieceTokenizer&&) noexcept = default;
WordPieceTokenizer& WordPieceTokenizer::operator=(WordPieceTokenizer&&) noexcept = default;
WordPieceTokenizer::~WordPieceTokenizer() = default;

// The text is cut to the budget before the trailing ids go on, so a long text keeps them. With
// length 8 and one id on either side, 10 pieces are cut to 6, while 2 pieces give 4 ids and 4
// paddings.
std::vector<std::uint32_t> WordPieceTokenizer::encode(std::string_view text) const {
    const Settings& s = *settings_;
    std::vector<std::uint32_t> ids = s.leading;
    ids.reserve(s.length);
    const auto pieces = s.piece_ids(text, s.piece_budget());
    ids.insert(ids.end(), pieces.begin(), pieces.end());
    ids.insert(ids.end(), s.trailing.begin(), s.trailing.end());
    ids.resize(s.length, s.pad_id);
    return ids;
}

// Shows the text of the ids without leading, trailing or padding ones; a word that could not be
// matched appears as the unknown token.
std::vector<std::string> WordPieceTokenizer::pieces(std::string_view text, std::size_t limit) const {
    std::vector<std::string> tokens;
    for (const auto id : settings_->piece_ids(text, limit)) tokens.push_back(settings_->tokens[id]);
    return tokens;
}

std::size_t WordPieceTokenizer::length() const { return settings_->length; }
std::size_t WordPieceTokenizer::vocab_size() const { return settings_->tokens.size(); }

}  // namespace sitelens::semantic
