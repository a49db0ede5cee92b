// Strict reading of provider replies: the accepted shapes, and one case for every fault the
// readers report.
#include "sitelens/analyzers/llm_review/replies.h"

#include <gtest/gtest.h>

namespace sitelens::analyzers::llm_review {
namespace {

// Runs literal reply bodies through the four provider readers and checks either the decoded
// members or the exact error text. A reader returns a result that is true when it holds a value,
// so each test checks it before looking inside or flattens it with this helper. Flattening turns
// four different result types into one string type, which lets a single table cover all the
// readers. A body accepted by mistake shows up as "(no error)", which matches no expected text.
std::string error_of(const auto& result) { return result ? std::string("(no error)") : result.error().display(); }

TEST(ProviderReplies, ReadTheListedMembersAndIgnoreTheRest) {
    // The second item has no type and carries an unknown member, yet it is read: text is what an
    // item must have, and unknown names are skipped at both levels.
    const auto anthropic = read_anthropic_response(
        R"({"id":"m1","content":[{"type":"text","text":"one"},{"text":"two","extra":1}],"usage":{}})");
    ASSERT_TRUE(anthropic) << anthropic.error().display();
    // Stops the test before the index below could run past the end of a shorter vector.
    ASSERT_EQ(anthropic->content.size(), 2u);
    EXPECT_EQ(anthropic->content[1].text, "two");
    // An empty array is a valid reply. The fault is a missing content member, not one without
    // items.
    EXPECT_TRUE(read_anthropic_response(R"({"content":[]})")->content.empty());

    const auto openai = read_openai_response(R"({"choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}]})");
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->choices.at(0).message.content, "hi");
    // A record may come as the array of its members' values.
    EXPECT_EQ(read_deepseek_response(R"([[[["x"]]]])")->choices.at(0).message.content, "x");

    // Optional members at each depth: a part without text, a candidate whose content is null, and
    // an error beside the candidates. None of these makes the reply invalid.
    const auto gemini = read_gemini_response(
        R"({"candidates":[{"content":{"parts":[{"text":"a"},{}]}},{"content":null}],)"
        R"("error":{"code":429,"message":"slow down","status":"RESOURCE_EXHAUSTED"}})");
    ASSERT_TRUE(gemini) << gemini.error().display();
    EXPECT_EQ(gemini->candidates->at(0).content->parts->at(0).text, "a");
    // An empty part keeps its place in the list with its text unset, so positions still match the
    // reply.
    EXPECT_EQ(gemini->candidates->at(0).content->parts->at(1).text, std::nullopt);
    // Null is accepted here and becomes an unset value, while a null message content from the
    // openai reader is reported as an invalid type.
    EXPECT_EQ(gemini->candidates->at(1).content, std::nullopt);
    EXPECT_EQ(gemini->error->code, 429);
    EXPECT_EQ(gemini->error->status, "RESOURCE_EXHAUSTED");
    // A null member and an absent one both come out as nullopt, so a caller cannot tell them apart
    // afterwards.
    const auto bare = read_gemini_response(R"({"candidates":null})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->candidates, std::nullopt);
    EXPECT_EQ(bare->error, std::nullopt);
}

TEST(ProviderReplies, EveryStrictFaultIsReportedWithTheRecordAndPosition) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below must stay free of captures to convert to
        // it.
        std::string (*read)(std::string_view);
        std::string body;
        std::string expected;
    };
    // Each wrapper hides its reader's own result type behind the same string signature.
    const auto anthropic = [](std::string_view body) { return error_of(read_anthropic_response(body)); };
    const auto openai = [](std::string_view body) { return error_of(read_openai_response(body)); };
    const auto deepseek = [](std::string_view body) { return error_of(read_deepseek_response(body)); };
    const auto gemini = [](std::string_view body) { return error_of(read_gemini_response(body)); };
    // Columns count the bytes consumed on the current line. {"id":1} is 8 bytes long and its
    // missing member is noticed at the closing brace, hence column 8. A repeated name is reported
    // as soon as the name ends, before its value is read: in {"choices":[],"choices":[]} the
    // second name ends at byte 23. That is also why the last row reports the duplicate and not the
    // wrong type of the 5 behind it.
    const Case cases[] = {
        {"empty body", anthropic, "", "EOF while parsing a value at line 1 column 0"},
        {"not JSON", gemini, "<html>", "expected value at line 1 column 1"},
        {"trailing characters", openai, R"({"choices":[]} x)", "trailing characters at line 1 column 16"},
        {"byte-order mark", deepseek, "\xEF\xBB\xBF{\"choices\":[]}", "expected value at line 1 column 1"},
        {"missing top member", anthropic, R"({"id":1})", "missing field `content` at line 1 column 8"},
        {"missing nested member", anthropic, R"({"content":[{"type":"text"}]})",
         "missing field `text` at line 1 column 27"},
        {"duplicate member", openai, R"({"choices":[],"choices":[]})", "duplicate field `choices` at line 1 column 23"},
        {"duplicate nested member", deepseek, R"({"choices":[{"message":{"content":"a","content":"b"}}]})",
         "duplicate field `content` at line 1 column 47"},
        {"null content", openai, R"({"choices":[{"message":{"content":null}}]})",
         "invalid type: null, expected a string at line 1 column 38"},
        {"wrong record type", deepseek, R"({"choices":[{"message":"hi"}]})",
         "invalid type: string \"hi\", expected struct ChoiceMessage at line 1 column 27"},
        {"top level not a record", openai, "42", "invalid type: integer `42`, expected struct OpenAIResponse at line 1 column 2"},
        {"top level names its provider", deepseek, "true",
         "invalid type: boolean `true`, expected struct DeepSeekResponse at line 1 column 4"},
        {"sequence expected", anthropic, R"({"content":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
        {"choice not a record", openai, R"({"choices":[1.5]})",
         "invalid type: floating point `1.5`, expected struct Choice at line 1 column 15"},
        {"gemini record name", gemini, "[]", "invalid length 0, expected struct GeminiResponse with 2 elements at line 1 column 2"},
        {"candidate record name", gemini, R"({"candidates":[7]})",
         "invalid type: integer `7`, expected struct Candidate at line 1 column 16"},
        {"content record name", gemini, R"({"candidates":[{"content":[]}]})",
         "invalid length 0, expected struct ContentResponsePart with 1 element at line 1 column 28"},
        {"part record name", gemini, R"({"candidates":[{"content":{"parts":["t"]}}]})",
         "invalid type: string \"t\", expected struct PartResponse at line 1 column 39"},
        {"error without status", gemini, R"({"error":{"code":400,"message":"bad"}})",
         "missing field `status` at line 1 column 37"},
        {"code above u16", gemini, R"({"error":{"code":65536,"message":"m","status":"S"}})",
         "invalid value: integer `65536`, expected u16 at line 1 column 22"},
        {"negative code", gemini, R"({"error":{"code":-1,"message":"m","status":"S"}})",
         "invalid value: integer `-1`, expected u16 at line 1 column 19"},
        {"fractional code", gemini, R"({"error":{"code":4.0,"message":"m","status":"S"}})",
         "invalid type: floating point `4.0`, expected u16 at line 1 column 20"},
        {"error record name", gemini, R"({"error":"boom"})",
         "invalid type: string \"boom\", expected struct GeminiError at line 1 column 15"},
        {"too many array values", anthropic, R"([[],1])", "invalid length 2, expected fewer elements in array at line 1 column 6"},
        {"position on a later line", openai, "{\n  \"choices\": [\n    {}\n  ]\n}",
         "missing field `message` at line 3 column 6"},
        {"duplicate found before a later type fault", gemini, R"({"error":null,"error":5})",
         "duplicate field `error` at line 1 column 21"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.name;
}

TEST(ProviderReplies, UnicodeEscapesAreDecoded) {
    // The raw literal leaves the backslashes in place, so the reader has to decode them and not
    // the compiler. The pair d83d de00 must join into the single character U+1F600, four bytes in
    // UTF-8; decoding each half alone would give invalid text.
    const auto reply = read_anthropic_response(R"({"content":[{"text":"caf\u00e9 \ud83d\ude00 \"q\""}]})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->content.at(0).text, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\"");
}

}  // namespace
}  // namespace sitelens::analyzers::llm_review
