// The command interpreter: a table of commands and their whole IntentResolution JSON with no model
// installed, then the anchor stage on embedders of the test's own making (thresholds, bands, ties,
// the once-filled anchor store), and the C export's argument rules.
#include "nl_dispatcher/command_interpreter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "quillmark.h"

#include <filesystem>
#include <unistd.h>

#include "sitelens/semantic/embedding_generator.h"
#include "support/tiny_model.h"

namespace {

using namespace ffi::nl_dispatcher;

// Stands in for an opener on a machine without the model: it fails before there is anything to
// embed with. The interpreter is expected to turn that failure into the unknown resolution instead
// of passing the error on.
sitelens::Result<EmbedText> no_model() { return sitelens::fail("semantic model not installed"); }

// Runs the keyword stages alone and returns the JSON. The store is new on each call, so no command
// in the table can be influenced by an earlier one.
std::string interpret_without_model(const std::string& text) {
    SemanticAnchorStore store;
    return to_json(interpret_nl_command(text, no_model, store));
}

// Builds the JSON the interpreter should give for a keyword decision without conflict.
std::string keyword_json(const std::string& intent, const std::string& extracted, const std::string& args,
                         bool confirm, const std::string& note, const std::string& rationale,
                         const std::string& conflict = "null") {
    // Confidence, band and best anchor are fixed because a keyword decision has no cosine to
    // report. The slots, arguments, rationale and conflict are pasted in as ready JSON, while
    // intent and note are put between quotes as they are, so a note passed here must not hold
    // characters that JSON escapes. The results are compared as strings, so the key order written
    // here is part of the expectation.
    return R"({"intent":")" + intent + R"(","confidence":0.0,"confidence_band":"low","best_anchor":null,"extracted":)" +
           extracted + R"(,"suggested_cli_args":)" + args + R"(,"requires_confirmation":)" +
           (confirm ? "true" : "false") + R"(,"note":")" + note + R"(","rationale":)" + rationale +
           R"(,"conflict":)" + conflict + "}";
}

std::string disambiguation_json(const std::string& raw_input_json, const std::string& intents_json,
                                const std::string& display) {
    // The raw input comes in already quoted and escaped. The detected intents are needed twice, as
    // a JSON list for the conflict and in their display spelling for the rationale line; both must
    // name the same intents in the same order.
    return R"({"intent":"unknown","confidence":0.0,"confidence_band":"low","best_anchor":null,"extracted":{"raw_input":)" +
           raw_input_json +
           R"(},"suggested_cli_args":[],"requires_confirmation":true,"note":"Multiple intents detected in one prompt. Please split into a single command or clarify which action to run first.","rationale":["Detected multiple intents: )" +
           display + R"(","Request requires user disambiguation before executing a command"],"conflict":{"detected_intents":)" +
           intents_json + R"(,"strategy":"require_disambiguation","requires_disambiguation":true}})";
}

// Shared by the keyword table and the anchor tests: no match, a cosine under the threshold and a
// failing model must all end in this same text, with empty slots and no confirmation.
const std::string UNKNOWN_JSON = keyword_json(
    "unknown", "{}", "[]", false,
    "Could not confidently map the request to a known command. Rationale: No strong lexical or semantic mapping found",
    R"(["No strong lexical or semantic mapping found"])");

// The note without its later rationale lines. Cases that also find a concurrency append ";
// Detected concurrent request override", since the rationale lines are joined by "; ".
const std::string CRAWL_NOTE = "Detected crawl target URL update. Rationale: Matched crawl/scan URL intent signals";
const std::string CRAWL_CONFIRM_NOTE =
    "Detected crawl target URL update and requires confirmation due to risk profile. Rationale: Matched crawl/scan URL intent signals";
// Two intents that may go together: the first becomes the resolution's intent and the second
// survives as slots, so a crawl with 10 threads keeps its concurrent_requests next to its url.
const std::string CRAWL_PERF_CONFLICT =
    R"({"detected_intents":["set_crawl_url","set_performance"],"strategy":"allow_primary_with_secondary_slots","requires_disambiguation":false})";
// The listed order does not follow the words of the command: "export results as csv" names the
// export first, yet set_output_format leads the list and is the intent chosen.
const std::string FORMAT_EXPORT_CONFLICT =
    R"({"detected_intents":["set_output_format","export_results"],"strategy":"allow_primary_with_secondary_slots","requires_disambiguation":false})";

TEST(CommandInterpreter, CommandsAndTheirResolutionJson) {
    const struct {
        // Passed on exactly as written, capitals included. A URL slot keeps the spelling of the
        // text, as "Docs.Example.net/guide" shows, and gets no scheme added.
        std::string command;
        // In the slots the keys stand in alphabetical order, so concurrent_requests comes before
        // url even though the URL comes first in the command.
        std::string json;
    } cases[] = {
        // Crawl with a URL and a concurrency: an allowed conflict carries the second request as slots.
        {"crawl https://example.org with 10 threads",
         keyword_json("set_crawl_url", R"({"concurrent_requests":10,"url":"https://example.org"})",
                      R"(["--url-to-begin-crawl https://example.org","--concurrent-requests 10"])", false,
                      CRAWL_NOTE + "; Detected concurrent request override",
                      R"(["Matched crawl/scan URL intent signals","Detected concurrent request override"])",
                      CRAWL_PERF_CONFLICT)},
        // The first digits of the whole text may lie inside the URL.
        {"crawl https://site2.example.com with 10 threads",
         keyword_json("set_crawl_url", R"({"concurrent_requests":2,"url":"https://site2.example.com"})",
                      R"(["--url-to-begin-crawl https://site2.example.com","--concurrent-requests 2"])", false,
                      CRAWL_NOTE + "; Detected concurrent request override",
                      R"(["Matched crawl/scan URL intent signals","Detected concurrent request override"])",
                      CRAWL_PERF_CONFLICT)},
        {"scan",
         keyword_json("set_crawl_url", R"({"url":"https://example.com"})", R"(["--url-to-begin-crawl https://example.com"])",
                      false, CRAWL_NOTE, R"(["Matched crawl/scan URL intent signals"])")},
        {"Docs.Example.net/guide",
         keyword_json("set_crawl_url", R"({"url":"Docs.Example.net/guide"})",
                      R"(["--url-to-begin-crawl Docs.Example.net/guide"])", false, CRAWL_NOTE,
                      R"(["Matched crawl/scan URL intent signals"])")},
        {"crawl the entire site",
         keyword_json("set_crawl_url", R"({"url":"https://example.com"})", R"(["--url-to-begin-crawl https://example.com"])",
                      true, CRAWL_CONFIRM_NOTE, R"(["Matched crawl/scan URL intent signals"])")},
        {"crawl example pages with 60 concurrent requests",
         keyword_json("set_crawl_url", R"({"concurrent_requests":60,"url":"https://example.com"})",
                      R"(["--url-to-begin-crawl https://example.com","--concurrent-requests 60"])", true,
                      CRAWL_CONFIRM_NOTE + "; Detected concurrent request override",
                      R"(["Matched crawl/scan URL intent signals","Detected concurrent request override"])",
                      CRAWL_PERF_CONFLICT)},
        {"crawl example pages with 49 concurrent requests",
         keyword_json("set_crawl_url", R"({"concurrent_requests":49,"url":"https://example.com"})",
                      R"(["--url-to-begin-crawl https://example.com","--concurrent-requests 49"])", false,
                      CRAWL_NOTE + "; Detected concurrent request override",
                      R"(["Matched crawl/scan URL intent signals","Detected concurrent request override"])",
                      CRAWL_PERF_CONFLICT)},
        // Export word plus format word: the format decides; the pair is allowed.
        {"export results as csv",
         keyword_json("set_output_format", R"({"output_type":"csv"})", R"(["--output-type csv"])", false,
                      "Detected output format change. Rationale: Detected output format keyword mapping to 'csv'",
                      R"(["Detected output format keyword mapping to 'csv'"])", FORMAT_EXPORT_CONFLICT)},
        {"export the crawl as csv",
         disambiguation_json(R"("export the crawl as csv")",
                             R"(["set_crawl_url","set_output_format","export_results"])",
                             "[SetCrawlUrl, SetOutputFormat, ExportResults]")},
        {"EXPORT EVERYTHING",
         keyword_json("export_results", R"({"action":"generate_output"})", R"(["--generate-output"])", true,
                      "Detected export/output request and requires confirmation due to risk profile. Rationale: "
                      "Detected export/generate output request",
                      R"(["Detected export/generate output request"])")},
        // "generate" holds "rate", a performance keyword.
        {"generate output",
         disambiguation_json(R"("generate output")", R"(["set_performance","export_results"])",
                             "[SetPerformance, ExportResults]")},
        {"save report as a spreadsheet",
         keyword_json("set_output_format", R"({"output_type":"csv"})", R"(["--output-type csv"])", false,
                      "Detected output format change. Rationale: Detected output format keyword mapping to 'csv'",
                      R"(["Detected output format keyword mapping to 'csv'"])")},
        {"give me jsonl",
         keyword_json("set_output_format", R"({"output_type":"json"})", R"(["--output-type json"])", false,
                      "Detected output format change. Rationale: Detected output format keyword mapping to 'json'",
                      R"(["Detected output format keyword mapping to 'json'"])")},
        {"make a spreadsheet",
         keyword_json("set_output_format", R"({"output_type":"csv"})", R"(["--output-type csv"])", false,
                      "Detected output format change. Rationale: Detected output format keyword mapping to 'csv'",
                      R"(["Detected output format keyword mapping to 'csv'"])")},
        {"how many pages use gpt",
         disambiguation_json(R"("how many pages use gpt")", R"(["set_ai_model","query_metrics"])",
                             "[SetAiModel, QueryMetrics]")},
        // The cascade says query_metrics, the negation override says safety flags, the conflict wins.
        {"how many pages don't link to external sites",
         disambiguation_json(R"("how many pages don't link to external sites")",
                             R"(["set_safety_flags","query_metrics"])", "[SetSafetyFlags, QueryMetrics]")},
        {"what is the average \"ttfb\"?",
         keyword_json("query_metrics", R"({"query":"what is the average \"ttfb\"?"})", "[]", false,
                      "Detected crawl metrics question. Use query_crawl_metrics_nl_ffi to execute against crawl.db. "
                      "Rationale: Matched metrics/question intent lexical cues",
                      R"(["Matched metrics/question intent lexical cues"])")},
        {"go faster with 500 milliseconds",
         keyword_json("set_performance", R"({"rate_limit":500,"unit":"milliseconds"})", R"(["--rate-limit 500"])",
                      false,
                      "Detected performance tuning request. Rationale: Extracted numeric performance value '500' with "
                      "unit context",
                      R"(["Extracted numeric performance value '500' with unit context"])")},
        {"use 8 concurrent threads",
         keyword_json("set_performance", R"({"concurrent_requests":8,"unit":null})", R"(["--concurrent-requests 8"])",
                      false,
                      "Detected performance tuning request. Rationale: Extracted numeric performance value '8' with "
                      "unit context",
                      R"(["Extracted numeric performance value '8' with unit context"])")},
        {"switch to Claude",
         keyword_json("set_ai_model", R"({"model":"claude-haiku-4-5","provider":"anthropic"})",
                      R"(["--use-anthropic-analyzer","--anthropic-model claude-haiku-4-5"])", true,
                      "Detected AI provider/model preference and requires confirmation due to risk profile. Rationale: "
                      "Detected provider 'anthropic'; Mapped model alias/version from prompt",
                      R"(["Detected provider 'anthropic'","Mapped model alias/version from prompt"])")},
        {"turn on spa",
         keyword_json("set_safety_flags", R"({"spa":true})", R"(["--spa"])", false,
                      "Detected crawl safety/scope setting request. Rationale: Matched safety/scope lexical guards; "
                      "Detected SPA mode request",
                      R"(["Matched safety/scope lexical guards","Detected SPA mode request"])")},
        {"outside my site only",
         keyword_json("set_safety_flags", R"({"disable_external_links":true})", R"(["--disable-external-links"])",
                      false,
                      "Detected crawl safety/scope setting request. Rationale: Matched safety/scope lexical guards",
                      R"(["Matched safety/scope lexical guards"])")},
        {"stop following external links",
         keyword_json("set_safety_flags", R"({"disable_external_links":true})", R"(["--disable-external-links"])",
                      false,
                      "Detected crawl safety/scope setting request. Rationale: Matched safety/scope lexical guards; "
                      "Detected negation on external links",
                      R"(["Matched safety/scope lexical guards","Detected negation on external links"])")},
        // Nothing recognised and no model: unknown, also for empty and non-English text.
        {"hello there", UNKNOWN_JSON},
        {"", UNKNOWN_JSON},
        {"\xC2\xBF" "cu\xC3\xA1ntas p\xC3\xA1ginas hay?", UNKNOWN_JSON},
        {"\xE7\xBD\x91\xE7\xAB\x99\xE6\x9C\x89\xE5\xA4\x9A\xE5\xB0\x91\xE9\xA1\xB5", UNKNOWN_JSON},
        // Full Unicode lower-casing: "ΑΣ" is lowered as a whole, the keyword test still finds "scan".
        {"SCAN \xCE\x91\xCE\xA3",
         keyword_json("set_crawl_url", R"({"url":"https://example.com"})", R"(["--url-to-begin-crawl https://example.com"])",
                      false, CRAWL_NOTE, R"(["Matched crawl/scan URL intent signals"])")},
    };
    // Uses EXPECT, so one run reports each command whose resolution changed, which helps when a
    // new keyword shifts several rows at once.
    for (const auto& c : cases) EXPECT_EQ(interpret_without_model(c.command), c.json) << c.command;
}

// A note is a sentence chosen by the intent, an optional confirmation clause, and the rationale
// lines joined by "; " after "Rationale: ".
TEST(CommandInterpreter, NoteForJoinsRationaleLines) {
    // The confirmation clause goes inside the first sentence, ahead of its full stop.
    EXPECT_EQ(note_for(UserIntent::ExportResults, true, {"Detected export/generate output request"}),
              "Detected export/output request and requires confirmation due to risk profile. Rationale: Detected "
              "export/generate output request");
    // With no rationale lines the "Rationale:" label is left out too, so the note ends at the
    // first sentence.
    EXPECT_EQ(note_for(UserIntent::SetPerformance, false, {}), "Detected performance tuning request.");
    EXPECT_EQ(note_for(UserIntent::Unknown, false, {"a", "b"}),
              "Could not confidently map the request to a known command. Rationale: a; b");
}

// Changing the AI model and exporting ask for confirmation whatever the text says. A crawl asks
// when the text names a wide scope or when the concurrency slot reaches 50. The text "x" holds no
// scope words, so in those checks the intent or the slot alone decides.
TEST(CommandInterpreter, ConfirmationRule) {
    EXPECT_TRUE(requires_confirmation_for_command(UserIntent::SetAiModel, "x", {}));
    EXPECT_TRUE(requires_confirmation_for_command(UserIntent::ExportResults, "x", {}));
    // Scope words count for a crawl but not here: "entire" makes "crawl the entire site" need
    // confirmation, yet leaves a performance change without it.
    EXPECT_FALSE(requires_confirmation_for_command(UserIntent::SetPerformance, "full entire", {}));
    // Scope phrases are matched without regard to case.
    EXPECT_TRUE(requires_confirmation_for_command(UserIntent::SetCrawlUrl, "crawl ALL PAGES", {}));
    EXPECT_TRUE(requires_confirmation_for_command(UserIntent::SetCrawlUrl, "the Whole Site", {}));
    // The limit is inclusive: 50 needs confirmation and 49, on the next line, does not.
    EXPECT_TRUE(requires_confirmation_for_command(UserIntent::SetCrawlUrl, "x", {{"concurrent_requests", std::int64_t{50}}}));
    EXPECT_FALSE(requires_confirmation_for_command(UserIntent::SetCrawlUrl, "x", {{"concurrent_requests", std::int64_t{49}}}));
    // A number held as a string is not read as a concurrency: "99" would be over the limit, but
    // the slot must hold an integer to count.
    EXPECT_FALSE(
        requires_confirmation_for_command(UserIntent::SetCrawlUrl, "x", {{"concurrent_requests", std::string("99")}}));
}

// ---- The anchor stage on embedders made by the test ------------------------------------------

// Vectors in the plane: anchors default to (0, -1); a few are set by name, and so is the text.
struct FakeModel {
    // Looked up by the exact text, so a phrase set here must match the anchor table's wording to
    // the letter; a misspelt one would leave the real anchor at its default vector.
    std::map<std::string, std::vector<float>> vectors;
    // Counts calls of the opener, which shows whether a command got as far as the model.
    int opened = 0;
    // Counts embedding calls, failed ones included, because it goes up before the failure check.
    int embedded = 0;
    std::string failing;  // a text whose embedding fails

    // The opener and the embedder it returns both hold a pointer to this object, so the FakeModel
    // must outlive them and must not be moved while they are in use.
    OpenEmbedder opener() {
        return [this]() -> sitelens::Result<EmbedText> {
            ++opened;
            return EmbedText([this](std::string_view text) -> sitelens::Result<std::vector<float>> {
                ++embedded;
                if (text == failing) return sitelens::fail("forward pass failed");
                const auto it = vectors.find(std::string(text));
                if (it != vectors.end()) return it->second;
                // The default has cosine 0 with (1, 0) and no more than 0 with the vectors from
                // at_cosine, whose second part is not negative. An anchor the test did not name
                // therefore cannot win. The text needs a vector of its own: left at the default,
                // it would match the unnamed anchors with cosine 1.
                return std::vector<float>{0.0F, -1.0F};
            });
        };
    }
};

// A vector whose cosine with (1, 0) is exactly `c` in single precision.
std::vector<float> at_cosine(float c) {
    // This second part gives the vector length 1, which makes its cosine with (1, 0) equal to c
    // apart from rounding.
    float y = std::sqrt(1.0F - c * c);
    for (int step = 0; step < 64; ++step) {
        const std::vector<float> v{c, y};
        // Checked with the interpreter's own cosine function and exact equality. The 0.70 and 0.85
        // rows sit right on a limit, where a result one rounding step lower would land in the
        // other band.
        if (cosine_similarity(v, {1.0F, 0.0F}) == c) return v;
        y = std::nextafter(y, (step % 2 == 0) ? 2.0F : 0.0F);
    }
    // Records a failure without leaving the function; the ASSERT macros cannot be used here
    // because they return without a value.
    ADD_FAILURE() << "no vector at cosine " << c;
    return {c, 0.0F};
}

// The anchor tests depend on this text passing through the keyword stages undecided. If a keyword
// group ever gains one of its words, the model is not consulted and these tests fail for a reason
// unrelated to anchors.
constexpr const char* PLAIN_TEXT = "keep it tidy please";  // no keyword of any group

// Both limits are inclusive: 0.70 is the lowest cosine that gives an intent, and 0.85 the lowest
// that gives the high band. The rows at 0.69 and 0.849 lie just below them.
TEST(CommandInterpreter, AnchorStageThresholdsAndBands) {
    const struct {
        float cosine;
        std::string intent;
        // The text expected in the JSON: the short decimal form, so 0.70F must print as 0.7 and
        // not as 0.699999988, and a whole number keeps its ".0".
        std::string confidence;
        std::string band;
    } cases[] = {
        {0.69F, "unknown", "0.0", "low"},
        {0.70F, "set_safety_flags", "0.7", "medium"},
        {0.849F, "set_safety_flags", "0.849", "medium"},
        {0.85F, "set_safety_flags", "0.85", "high"},
        {1.0F, "set_safety_flags", "1.0", "high"},
    };
    for (const auto& c : cases) {
        FakeModel model;
        // With this phrase at (1, 0), the cosine of the text is the row's own number, and the
        // other anchors stay at zero or below.
        model.vectors["disable external links"] = {1.0F, 0.0F};
        model.vectors[PLAIN_TEXT] = at_cosine(c.cosine);
        SemanticAnchorStore store;
        const IntentResolution r = interpret_nl_command(PLAIN_TEXT, model.opener(), store);
        const std::string json = to_json(r);
        EXPECT_EQ(std::string(json_name(r.intent)), c.intent) << c.cosine;
        // Searching for both fields in one piece ties the number to its band, and the comma after
        // the number keeps 0.7 from matching a longer value such as 0.75.
        EXPECT_NE(json.find("\"confidence\":" + c.confidence + ",\"confidence_band\":\"" + c.band + "\""),
                  std::string::npos)
            << json;
        if (c.intent == "unknown") {
            // Under the threshold the nearest anchor is dropped rather than reported with low
            // confidence, and the confidence is given as 0.0 instead of 0.69.
            EXPECT_FALSE(r.best_anchor);
            EXPECT_EQ(json, UNKNOWN_JSON);
        } else {
            EXPECT_EQ(r.best_anchor, "disable external links");
            // The safety filler with no keyword in the text falls back to disabling external links.
            EXPECT_EQ(r.extracted, (Slots{{"disable_external_links", true}}));
            // A conflict comes from several keyword intents in one text; a decision by anchor
            // picks a single row and has none.
            EXPECT_FALSE(r.conflict);
        }
    }
}

// Both anchors have cosine 1 with the text, so the result depends on the search replacing its best
// row on a strictly higher score. Accepting an equal score would pick row 10 and change the intent
// to the AI model.
TEST(CommandInterpreter, AnchorTieKeepsTheEarlierRow) {
    FakeModel model;
    model.vectors["make it faster with more threads"] = {1.0F, 0.0F};  // row 7
    model.vectors["use claude for analysis"] = {1.0F, 0.0F};          // row 10
    model.vectors[PLAIN_TEXT] = {1.0F, 0.0F};
    SemanticAnchorStore store;
    const IntentResolution r = interpret_nl_command(PLAIN_TEXT, model.opener(), store);
    EXPECT_EQ(r.intent, UserIntent::SetPerformance);
    EXPECT_EQ(r.best_anchor, "make it faster with more threads");
    EXPECT_EQ(r.confidence_band, ConfidenceBand::High);
    // The intent comes from the anchor but the slots come from the text. This text holds no
    // number, so the concurrency falls back to 20 and the unit stays empty, which the JSON writes
    // as null.
    EXPECT_EQ(r.extracted, (Slots{{"concurrent_requests", std::int64_t{20}}, {"unit", std::monostate{}}}));
}

TEST(CommandInterpreter, ExternalLinkNegationNeverReachesTheModel) {
    // The words that trigger the negation override also match the cascade's safety group.
    FakeModel model;
    SemanticAnchorStore store;
    const IntentResolution r = interpret_nl_command("stop external stuff", model.opener(), store);
    EXPECT_EQ(r.intent, UserIntent::SetSafetyFlags);
    // The opener was not called, so the decision fell before the model was needed. A keyword
    // command therefore does not pay for loading it.
    EXPECT_EQ(model.opened, 0);
}

// The store belongs to the caller and is filled by the first call that reaches the anchors. Later
// calls reuse its vectors even when they bring another model.
TEST(CommandInterpreter, AnchorsAreEmbeddedOnceAndKept) {
    FakeModel first;
    first.vectors["show broken links"] = {1.0F, 0.0F};
    first.vectors[PLAIN_TEXT] = {1.0F, 0.0F};
    SemanticAnchorStore store;
    // This call fills the store, with "show broken links" as the one anchor that points the same
    // way as the text.
    EXPECT_EQ(interpret_nl_command(PLAIN_TEXT, first.opener(), store).intent, UserIntent::QueryMetrics);
    EXPECT_EQ(first.embedded, 22);  // the text and the 21 phrases

    // A later model is used for the text only; the stored anchor vectors stay those of the first.
    FakeModel second;
    // If the anchors were embedded again with this model, "generate output file" would win and
    // "show broken links" would drop to the default, so the intent would become an export.
    second.vectors["generate output file"] = {1.0F, 0.0F};
    second.vectors[PLAIN_TEXT] = {1.0F, 0.0F};
    const IntentResolution r = interpret_nl_command(PLAIN_TEXT, second.opener(), store);
    EXPECT_EQ(r.intent, UserIntent::QueryMetrics);
    EXPECT_EQ(r.best_anchor, "show broken links");
    // One embedding for the text and none for the phrases.
    EXPECT_EQ(second.embedded, 1);
}

// The blocks share one store on purpose: a failed attempt must leave nothing in it that a later
// call would take for a finished set of anchors.
TEST(CommandInterpreter, FailuresOfTheModelGiveUnknown) {
    SemanticAnchorStore store;
    {
        FakeModel model;
        // Here the text itself cannot be embedded, so there is nothing to compare with the
        // anchors.
        model.failing = PLAIN_TEXT;
        EXPECT_EQ(to_json(interpret_nl_command(PLAIN_TEXT, model.opener(), store)), UNKNOWN_JSON);
    }
    {
        // One phrase failing leaves the store empty, so the next call embeds all phrases again.
        FakeModel model;
        model.vectors[PLAIN_TEXT] = {1.0F, 0.0F};
        // This phrase would win with cosine 1. The failure of a different phrase is still enough
        // to give unknown, so a partly embedded table is not used.
        model.vectors["crawl a website"] = {1.0F, 0.0F};
        model.failing = "use gemini analyzer";
        EXPECT_EQ(to_json(interpret_nl_command(PLAIN_TEXT, model.opener(), store)), UNKNOWN_JSON);
        model.failing.clear();
        // Reset because the failed attempt above has already counted its calls.
        model.embedded = 0;
        EXPECT_EQ(interpret_nl_command(PLAIN_TEXT, model.opener(), store).intent, UserIntent::SetCrawlUrl);
        // The text and the 21 phrases once more, which shows that neither failed attempt left
        // vectors behind.
        EXPECT_EQ(model.embedded, 22);
    }
    // The store is full by now, yet stored anchors are not enough: the text still needs an
    // embedder, and without one the answer is unknown.
    EXPECT_EQ(to_json(interpret_nl_command(PLAIN_TEXT, no_model, store)), UNKNOWN_JSON);
}

// The anchor stage on the real generator with the generated model: this pins the code path (the
// text and the 21 phrases embedded by one generator, the first best cosine, threshold and band),
// not any judgement of the model, so the expected choice is computed here in double precision.
TEST(CommandInterpreter, AnchorStageRunsOnTheGeneratedModel) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at the same time from writing over
    // each other's model.
    const fs::path dir = fs::temp_directory_path() / ("qm_nl_anchor_model_" + std::to_string(::getpid()));
    const fs::path weights = test_support::write_tiny_model(dir);
    const auto generator = sitelens::semantic::EmbeddingGenerator::load(weights);
    ASSERT_TRUE(generator) << generator.error().display();
    const EmbedText embed = embedder_of(*generator);
    int opened = 0;
    // Hands out the same embedder each time and counts the calls, so the check on `opened` below
    // can tell how many texts reached the anchor stage.
    const OpenEmbedder open = [&]() -> sitelens::Result<EmbedText> {
        ++opened;
        return embed;
    };

    // A separate calculation in double precision, so the expected choice does not lean on the
    // function under test. It needs vectors of equal length that are not all zero; a zero vector
    // would divide by zero.
    const auto cosine64 = [](const std::vector<float>& a, const std::vector<float>& b) {
        double dot = 0, na = 0, nb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            dot += double(a[i]) * b[i];
            na += double(a[i]) * a[i];
            nb += double(b[i]) * b[i];
        }
        return dot / (std::sqrt(na) * std::sqrt(nb));
    };

    // An anchor phrase itself, a plain English text, a French one and the empty text. None of them
    // may hold a keyword, or the anchor stage would be skipped.
    for (const std::string text : {"stay on this site only", PLAIN_TEXT, "bonjour tout le monde", ""}) {
        const auto text_vector = generator->embed(text);
        ASSERT_TRUE(text_vector) << text;
        std::size_t best = 0;
        // Lower than a cosine can be, so the first row is taken without a special case.
        double best_score = -2;
        for (std::size_t i = 0; i < anchor_table().size(); ++i) {
            const auto anchor_vector = generator->embed(anchor_table()[i].phrase);
            ASSERT_TRUE(anchor_vector);
            const double score = cosine64(*text_vector, *anchor_vector);
            // A later row must be better by more than 1e-6. Rows closer than that count as a tie
            // and keep the earlier one, matching the interpreter's rule for equal scores.
            if (score > best_score + 1e-6) best = i, best_score = score;
        }
        SemanticAnchorStore store;
        const IntentResolution r = interpret_nl_command(text, open, store);
        // No anchor is near enough, so the whole JSON must be the unknown one, and there is no
        // best row left to compare.
        if (best_score < 0.70 - 1e-6) {
            EXPECT_EQ(to_json(r), UNKNOWN_JSON) << text;
            continue;
        }
        EXPECT_EQ(r.intent, anchor_table()[best].intent) << text;
        EXPECT_EQ(r.best_anchor, std::string(anchor_table()[best].phrase)) << text;
        // The tolerance covers the difference between the single precision of the vectors and the
        // double precision used here.
        EXPECT_NEAR(r.confidence, best_score, 1e-5) << text;
        // Takes the band from the reported confidence and not from best_score, so rounding near
        // 0.85 cannot put the two sides in different bands.
        EXPECT_EQ(r.confidence_band, band_for(r.confidence)) << text;
    }
    // One opening for each of the four texts, which also proves that no keyword decided them
    // early.
    EXPECT_EQ(opened, 4);

    // A text equal to an anchor phrase meets its own vector: cosine 1, high band.
    SemanticAnchorStore store;
    const IntentResolution own = interpret_nl_command("stay on this site only", open, store);
    EXPECT_EQ(own.intent, UserIntent::SetSafetyFlags);
    EXPECT_EQ(own.best_anchor, "stay on this site only");
    EXPECT_EQ(own.confidence_band, ConfidenceBand::High);
    fs::remove_all(dir);
}

// Both refusals come back as a null pointer, not as an unknown resolution, so a C caller must test
// for null before reading.
TEST(CommandInterpreter, ExportRefusesNullAndInvalidUtf8) {
    EXPECT_EQ(interpret_nl_command_ffi(nullptr), nullptr);
    // The byte FF cannot occur in UTF-8. The word "crawl" would be enough for a keyword match, so
    // the check on the encoding has to win over it.
    EXPECT_EQ(interpret_nl_command_ffi("crawl \xFF"), nullptr);
    // Keywords decide this command, so the test gives the same result whether or not a model is
    // installed.
    char* json = interpret_nl_command_ffi("export results as csv");
    ASSERT_NE(json, nullptr);
    // The first 30 characters reach exactly to the comma after the intent; the table above covers
    // the rest of the JSON.
    EXPECT_EQ(std::string(json).substr(0, 30), R"({"intent":"set_output_format",)");
    // The caller owns the returned string and gives it back through free_string.
    free_string(json);
}

}  // namespace
