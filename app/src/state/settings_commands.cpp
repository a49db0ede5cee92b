// The commands that change the settings: `set <key> <value>`, `save [file]` and `load [file]`.
// A place left out of `set output-dir`, `set log-file`, `save` and `load` is chosen in a panel.
#include <map>

#include "state/command_handler.h"
#include "utilities/file_system.h"
#include "utilities/text.h"

namespace quillmark::app {
namespace {

// Carries out typed settings commands against the configuration that the manager holds and reports
// each outcome as coloured console text. A `set` line is split into a key and a value, and the key
// picks an action from a table built for that call. Many of the actions end in updateConfig, which
// stores a whole edited copy, and the checks on a value run before that, so a refused value
// changes nothing. `save` and `load` hand a path to the manager and print its reason on failure.
// Panel answers come through callbacks that hold the handler weakly and do nothing once it is
// gone.
const char* const auditProfiles[] = {"full", "critical", "core", "standard", "quick", "custom"};

}  // namespace

// The change is applied to a local copy and handed over in one setConfig call, so the manager gets
// a complete configuration and not single fields. `change` runs before this returns, which lets
// callers capture their locals by reference.
void CommandHandler::updateConfig(const std::function<void(Configuration&)>& change) {
    Configuration config = configManager_->config();
    change(config);
    configManager_->setConfig(std::move(config));
}

// An empty value prints the usage line and leaves the configuration untouched. `change` takes no
// value of its own, so the caller's lambda must already hold the one to store; `value` here is for
// the check and the echo.
void CommandHandler::applyNonEmpty(const std::string& value, const std::string& label,
                                   const std::function<void(Configuration&)>& change) {
    if (value.empty()) {
        pushOutput("Usage: ", colors::red);
        pushOutput("set " + label + " <value>\n", colors::yellow);
        return;
    }
    updateConfig(change);
    pushOutput(label + " set to: ", colors::white);
    pushOutput(value + "\n", colors::green);
}

// The text is parsed once and the result is passed on to `change`, so what is stored and what is
// printed come from the same bool. The two texts let a caller show "Enabled" or "Yes" in place of
// the raw word.
void CommandHandler::applyBool(const std::string& value, const std::string& label, const std::string& trueText,
                               const std::string& falseText,
                               const std::function<void(Configuration&, bool)>& change) {
    const auto parsed = Configuration::parseBool(value);
    // This tests whether parsing gave a result, not the bool itself; a parsed false goes on to be
    // stored.
    if (!parsed) {
        pushOutput("Invalid value for " + label + ". Use true or false.\n", colors::red);
        return;
    }
    updateConfig([&](Configuration& config) { change(config, *parsed); });
    pushOutput(label + " set to: ", colors::white);
    pushOutput((*parsed ? trueText : falseText) + "\n", colors::green);
}

// Splits the line, prepares small helpers for the common kinds of setting, then looks the key up
// and runs its action. For `set output-dir My Files` the key is "output-dir" and the value is "My
// Files".
void CommandHandler::handleSet(const std::string& command) {
    const auto pieces = text::splitBlanks(command);
    // At least two pieces are needed for pieces[1] and for begin() + 2 below. With exactly two the
    // range is empty and so is the value, which some keys take as a request for a panel.
    if (pieces.size() < 2) {
        pushOutput("Usage: ", colors::red);
        pushOutput("set <key> <value>\n", colors::yellow);
        return;
    }
    // Only the key is lowercased. The value keeps its case, which matters for paths and API keys;
    // actions that ignore case lower it themselves.
    const std::string key = text::lowercased(pieces[1]);
    const std::string value = text::join(std::vector<std::string>(pieces.begin() + 2, pieces.end()), " ");
    // For the panel callbacks, which may run after this call has ended. They capture this pointer
    // by copy and must not use the locals that the table's lambdas take by reference.
    const std::weak_ptr<CommandHandler> weak = weak_from_this();

    using Apply = std::function<void()>;
    const auto confirm = [this](const std::string& label, const std::string& shown) {
        pushOutput(label + " set to: ", colors::white);
        pushOutput(shown + "\n", colors::green);
    };
    // The member pointer picks the field, so one helper serves several numeric settings. Text that
    // does not parse returns before updateConfig, and the echo prints the parsed number, not the
    // typed text.
    const auto number = [&, this](const std::string& label, int64_t Configuration::*field) {
        const auto parsed = text::parseInt64(value);
        if (!parsed) return pushOutput("Invalid number\n", colors::red);
        updateConfig([&](Configuration& config) { config.*field = *parsed; });
        confirm(label, std::to_string(*parsed));
    };
    const auto flag = [&, this](const std::string& label, bool Configuration::*field, const char* yes, const char* no) {
        // `field` is captured by value and the bool arrives as an argument, so the inner lambda
        // depends on none of the locals here.
        applyBool(value, label, yes, no, [field](Configuration& config, bool on) { config.*field = on; });
    };
    // The confirmation is a fixed text because echoing the value would put the key on the console.
    // An empty value is stored like any other, which clears the key.
    const auto secret = [&, this](std::string Configuration::*field, const std::string& updated) {
        // A line recalled from the history holds the mask, never the key.
        if (value == maskedKey) {
            pushOutput("Error: The key was hidden in the history, so it was not changed. Type the key again: ",
                       colors::red);
            // Uses the key name from the command, so the hint names the right setting for each
            // provider.
            pushOutput("set " + key + " <key>\n", colors::yellow);
            return;
        }
        updateConfig([&](Configuration& config) { config.*field = value; });
        pushOutput(updated + "\n", colors::green);
    };
    // Suits any text setting that must not be empty; `locale` uses it as well as the model names.
    const auto model = [&, this](const std::string& label, std::string Configuration::*field) {
        applyNonEmpty(value, label, [&](Configuration& config) { config.*field = value; });
    };
    // These keys are known but change no setting. Having rows in the table gives them this
    // explanation instead of the unknown key error. It captures nothing but `this`, so the same
    // lambda can be copied into several rows.
    const auto analysisToggle = [this] {
        pushOutput("Individual analysis toggles are not supported by the crawler.\n", colors::yellow);
        pushOutput("Use ", colors::white);
        pushOutput("set audit-profile <profile>", colors::green);
        pushOutput(" to control which checks run.\n", colors::white);
        pushOutput("Profiles: full, critical, core, standard, quick, custom\n", colors::white);
    };

    // The table is rebuilt on each call because its actions refer to this call's `key`, `value`
    // and helpers; it must not be kept beyond the call. Lookup is exact on the lowercased key, so
    // a new row has to be spelled in lower case.
    const std::map<std::string, Apply> keys = {
        {"url",
         [&] {
             updateConfig([&](Configuration& config) { config.url = value; });
             pushOutput("URL set to: ", colors::white);
             pushOutput(value + "\n", colors::green);
         }},
        {"output-dir",
         [&] {
             // With no path the command only puts the request to the panel and returns. The
             // setting changes later, in the callback, if a folder is chosen.
             if (value.empty()) {
                 PanelRequest request;
                 request.kind = PanelRequest::Kind::openFolder;
                 request.canCreateDirectories = true;
                 request.title = "Select Output Directory";
                 request.message = "Choose where to save crawl results";
                 configManager_->presentPanel(request, [weak](std::optional<std::string> chosen) {
                     // The lock keeps the handler alive until the callback ends; a null result
                     // means it was destroyed while the panel was open.
                     const auto self = weak.lock();
                     if (!self) return;
                     // An empty optional stands for a cancelled panel, and the old directory stays
                     // in place.
                     if (!chosen) return self->pushOutput("Selection cancelled\n", colors::yellow);
                     self->configManager_->setOutputDirectory(*chosen);
                     self->pushOutput("Output directory set to: ", colors::white);
                     self->pushOutput(*chosen + "\n", colors::green);
                 });
                 return;
             }
             updateConfig([&](Configuration& config) { config.outputDir = value; });
             pushOutput("Output directory set to: ", colors::white);
             pushOutput(value + "\n", colors::green);
             // The check comes after the path is stored, so it warns without undoing the change. A
             // folder that does not exist yet gives no warning, as the write test is made only on
             // an existing path.
             if (fs::exists(value) && !isWritable_(value)) {
                 pushOutput("Warning: ", colors::yellow);
                 pushOutput("The system does not allow the app to write to this folder. Run ", colors::white);
                 pushOutput("set output-dir", colors::yellow);
                 pushOutput(" with no path to choose it in the folder browser instead.\n", colors::white);
             }
         }},
        {"log-file",
         [&] {
             if (value.empty()) {
                 PanelRequest request;
                 request.kind = PanelRequest::Kind::saveFile;
                 request.allowedTypes = {"log", "txt"};
                 request.proposedName = "crawler.log";
                 request.title = "Select Log File";
                 request.message = "Choose where to write the log file";
                 configManager_->presentPanel(request, [weak](std::optional<std::string> chosen) {
                     const auto self = weak.lock();
                     if (!self) return;
                     // Cancelling returns before setLogFile, so the current log file is left
                     // alone.
                     if (!chosen) return self->pushOutput("Selection cancelled\n", colors::yellow);
                     // A refusal is reported by the manager's receiver.
                     if (!self->configManager_->setLogFile(*chosen)) return;
                     self->pushOutput("Log file set to: ", colors::white);
                     self->pushOutput(*chosen + "\n", colors::green);
                 });
                 return;
             }
             // A false result ends the command here, so the confirmation is printed only after the
             // manager has accepted the path.
             if (!configManager_->changeLogFile(value)) return;
             pushOutput("Log file set to: ", colors::white);
             pushOutput(value + "\n", colors::green);
         }},
        {"output-type",
         [&] {
             const auto type = output_type::fromCommandWord(value);
             // An unknown word is answered with the list from output_type itself, so that text
             // follows the types without an edit here.
             if (!type)
                 return pushOutput("Invalid output type. Valid options: " + output_type::commandValueList() + "\n",
                                   colors::red);
             updateConfig([&](Configuration& config) { config.outputType = *type; });
             confirm("Output type", std::string(output_type::description(*type)));
         }},
        {"concurrent-requests", [&] { number("Concurrent requests", &Configuration::concurrentRequests); }},
        {"rate-limit", [&] { number("Rate limit", &Configuration::rateLimit); }},
        {"spa", [&] { flag("SPA mode", &Configuration::spa, "Yes", "No"); }},
        {"is-sitemap", [&] { flag("Sitemap mode", &Configuration::isSitemap, "Yes", "No"); }},
        {"disable-external-links",
         [&] { flag("External links disabled", &Configuration::disableExternalLinks, "Yes", "No"); }},
        {"locale", [&] { model("locale", &Configuration::locale); }},
        {"use-anthropic",
         [&] { flag("Anthropic analyzer", &Configuration::useAnthropicAnalyzer, "Enabled", "Disabled"); }},
        {"anthropic-key", [&] { secret(&Configuration::anthropicApiKey, "Anthropic API key updated"); }},
        {"anthropic-model", [&] { model("Anthropic model", &Configuration::anthropicModel); }},
        {"use-openai", [&] { flag("OpenAI analyzer", &Configuration::useOpenaiAnalyzer, "Enabled", "Disabled"); }},
        {"openai-key", [&] { secret(&Configuration::openaiApiKey, "OpenAI API key updated"); }},
        {"openai-model", [&] { model("OpenAI model", &Configuration::openaiModel); }},
        {"use-deepseek",
         [&] { flag("DeepSeek analyzer", &Configuration::useDeepseekAnalyzer, "Enabled", "Disabled"); }},
        {"deepseek-key", [&] { secret(&Configuration::deepseekApiKey, "DeepSeek API key updated"); }},
        {"deepseek-model", [&] { model("DeepSeek model", &Configuration::deepseekModel); }},
        {"use-gemini", [&] { flag("Gemini analyzer", &Configuration::useGeminiAnalyzer, "Enabled", "Disabled"); }},
        {"gemini-key", [&] { secret(&Configuration::geminiApiKey, "Gemini API key updated"); }},
        {"gemini-model", [&] { model("Gemini model", &Configuration::geminiModel); }},
        {"audit-profile",
         [&] {
             // Lowered before the comparison and stored that way, so `Standard` is saved as
             // "standard".
             const std::string profile = text::lowercased(value);
             for (const char* known : auditProfiles) {
                 // std::string compared with a C string compares the characters, not the pointers.
                 if (profile != known) continue;
                 updateConfig([&](Configuration& config) { config.auditProfile = profile; });
                 return confirm("Audit profile", profile);
             }
             // Reached only when no profile matched, since a match returns from inside the loop.
             // The names are written out here and in analysisToggle, so a change to auditProfiles
             // needs both texts changed too.
             pushOutput("Invalid audit profile. Valid options: full, critical, core, standard, quick, custom\n",
                        colors::red);
         }},
        {"analyze-performance", analysisToggle},
        {"analyze-accessibility", analysisToggle},
        {"analyze-seo", analysisToggle},
        {"analyze-gpt-rank", analysisToggle},
    };

    const auto row = keys.find(key);
    if (row == keys.end()) {
        pushOutput("Unknown configuration key: ", colors::red);
        // Shows the lowercased key, which is the form that was looked up.
        pushOutput(key + "\n", colors::yellow);
        pushOutput("Type ", colors::white);
        pushOutput("help", colors::green);
        pushOutput(" for a list of available keys\n", colors::white);
        return;
    }
    // Runs while the locals that the actions refer to are still alive.
    row->second();
}

// Both messages share the sentence saying that the setting was kept, so the user reads it
// whichever cause applies.
void CommandHandler::refuseLogFile(const std::string& path) {
    const std::string unchanged = " The log file setting was not changed.";
    // A true result ends the report here, so a missing library is not also described as a file
    // that could not be opened.
    if (reportMissingLibrary("no log file can be written." + unchanged)) return;
    // The library's own line with the reason follows through the log relay.
    pushOutput("Error: Could not open log file " + path + "." + unchanged + "\n", colors::red);
}

// Common end of both ways to save, with a typed path or one from the panel, so success and failure
// read the same.
void CommandHandler::saveConfigurationFile(const std::string& path) {
    std::string reason;
    // Standard output has the line too, but the window shows it only while a crawl runs.
    if (!configManager_->saveToFile(path, &reason)) {
        pushOutput("Failed to save configuration: " + reason + "\n", colors::red);
        return;
    }
    pushOutput("Configuration saved to: ", colors::white);
    pushOutput(path + "\n", colors::green);
}

void CommandHandler::handleSave(const std::string& command) {
    const auto pieces = text::splitBlanks(command);
    // A path on the line goes straight to the file and no panel is shown.
    if (pieces.size() > 1) return saveConfigurationFile(pieces[1]);
    PanelRequest request;
    request.kind = PanelRequest::Kind::saveFile;
    request.allowedTypes = {"json"};
    request.proposedName = "config.json";
    request.title = "Save Configuration";
    request.message = "Choose where to save the configuration file";
    // The weak pointer is made in the capture itself, so the callback does not keep the handler
    // alive while the panel is open.
    configManager_->presentPanel(request, [weak = weak_from_this()](std::optional<std::string> chosen) {
        const auto self = weak.lock();
        if (!self) return;
        if (!chosen) return self->pushOutput("Save cancelled\n", colors::yellow);
        self->saveConfigurationFile(*chosen);
    });
}

// Serves the typed path and the panel alike. The success lines are printed only after the manager
// reports that the file was loaded.
void CommandHandler::loadConfigurationFile(const std::string& path) {
    std::string reason;
    if (!configManager_->loadFromFile(path, &reason)) {
        pushOutput("Error: Could not load configuration from " + path + ": " + reason +
                       "\nThe settings were not changed.\n",
                   colors::red);
        return;
    }
    pushOutput("Configuration loaded from: ", colors::white);
    pushOutput(path + "\n", colors::green);
}

void CommandHandler::handleLoad(const std::string& command) {
    const auto pieces = text::splitBlanks(command);
    if (pieces.size() > 1) return loadConfigurationFile(pieces[1]);
    PanelRequest request;
    // Asks for an existing file, so unlike the save panel it proposes no name.
    request.kind = PanelRequest::Kind::openFile;
    request.allowedTypes = {"json"};
    request.title = "Load Configuration";
    request.message = "Choose a configuration file to load";
    configManager_->presentPanel(request, [weak = weak_from_this()](std::optional<std::string> chosen) {
        const auto self = weak.lock();
        if (!self) return;
        // Returns before any file is read, so cancelling keeps the current settings.
        if (!chosen) return self->pushOutput("Load cancelled\n", colors::yellow);
        self->loadConfigurationFile(*chosen);
    });
}

}  // namespace quillmark::app
