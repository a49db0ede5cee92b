// The file panels (open folder, open file, save file) as the core sees them: shown without
// blocking, answering later on the main thread with the chosen path or nothing. The desktop
// program shows Qt dialogs; tests answer at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmark::app {

struct PanelRequest {
    enum class Kind { openFolder, openFile, saveFile };

    Kind kind = Kind::openFile;
    std::string title;
    std::string message;
    std::string proposedName;
    // File-name extensions the panel offers, such as "json"; empty offers every file.
    std::vector<std::string> allowedTypes;
    bool canCreateDirectories = false;
};

class PanelProvider {
public:
    using Completion = std::function<void(std::optional<std::string> chosenPath)>;
    virtual ~PanelProvider() = default;
    // `completion` runs once on the main thread: the chosen path, or nothing when cancelled.
    virtual void present(const PanelRequest& request, Completion completion) = 0;
};

}  // namespace quillmark::app
