// File panels for tests: each request is recorded and answered at once with the next scripted
// answer (a path, or nothing for a cancelled panel).
#pragma once

#include <deque>
#include <vector>

#include "services/panel_provider.h"

namespace quillmark::app::testing {

class ScriptedPanels final : public PanelProvider {
public:
    void answer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
    void present(const PanelRequest& request, Completion completion) override {
        requests.push_back(request);
        std::optional<std::string> chosen;
        if (!answers_.empty()) {
            chosen = answers_.front();
            answers_.pop_front();
        }
        completion(chosen);
    }

    std::vector<PanelRequest> requests;

private:
    std::deque<std::optional<std::string>> answers_;
};

}  // namespace quillmark::app::testing
