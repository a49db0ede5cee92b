// The provider table and the endpoint paths.
#include "sitelens/analyzers/llm_review/provider_profile.h"

namespace sitelens::analyzers::llm_review {

// Supplies what a review needs to address one provider: its fixed settings, its endpoint URL and a
// check on header values. The settings sit in a static table indexed by the enumerator's numeric
// value, so the rows must stand in the enum's order and a new provider needs both a row and a
// larger modulus. The returned reference stays valid for the rest of the program. The URL and
// header helpers keep no state and can be called in any order.
const ProviderProfile& profile(AiProvider provider) {
    static const ProviderProfile PROFILES[] = {
        {AiProvider::Anthropic, "Anthropic", "anthropic.seo_analysis_prompt", 50'000, "x-api-key", "",
         {{"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}, "anthropic.raw_api_response",
         "quillmark_lib::sitelens::analyzers::anthropic"},
        {AiProvider::OpenAI, "OpenAI", "openai.seo_analysis_prompt", 50'000, "Authorization", "Bearer ",
         {{"Content-Type", "application/json"}}, "openai.raw_api_response", "quillmark_lib::sitelens::analyzers::openai"},
        {AiProvider::Gemini, "Gemini", "gemini.seo_analysis_prompt", 80'000, "x-goog-api-key", "",
         {{"Content-Type", "application/json"}}, "gemini.raw_api_response", "quillmark_lib::sitelens::analyzers::gemini"},
        {AiProvider::DeepSeek, "DeepSeek", "deepseek.seo_analysis_prompt", 50'000, "Authorization", "Bearer ",
         {{"Content-Type", "application/json"}}, "deepseek.raw_api_response",
         "quillmark_lib::sitelens::analyzers::deepseek"},
    };
    return PROFILES[static_cast<std::size_t>(provider) % 4];
}

namespace {

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é" gives "%C3%A9",
// and "/" gives "%2F".
std::string encode_path_segment(std::string_view segment) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : segment) {
        // char may be signed; without the cast a byte above 127 could be negative and index
        // outside HEX.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string endpoint_url(AiProvider provider, std::string_view base_url, std::string_view model) {
    // Paths are appended with their own leading slash, so base_url is expected without a trailing
    // one.
    std::string url(base_url);
    switch (provider) {
        case AiProvider::Anthropic: return url + "/v1/messages";
        case AiProvider::OpenAI:
        case AiProvider::DeepSeek: return url + "/v1/chat/completions";
        case AiProvider::Gemini: return url + "/v1beta/models/" + encode_path_segment(model) + ":generateContent";
    }
    return url;
}

bool is_valid_header_value(std::string_view value) {
    for (const char c : value) {
        // As an unsigned value a UTF-8 byte counts as 128 or more and passes, while carriage
        // return and line feed fall below 32 and are refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte == 127)) return false;
    }
    return true;
}

}  // namespace sitelens::analyzers::llm_review
