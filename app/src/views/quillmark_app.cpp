// The application shell and its menus. Command-key shortcuts become Ctrl shortcuts.
#include "views/quillmark_app.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenuBar>

#include "views/content_view.h"
#include "views/qt_panel_provider.h"

namespace quillmark::app {

// Assembles the desktop shell: it takes or derives the two shared state objects, builds the window
// around them, then wires the menus, file panels and quit request. This constructor passes no
// settings manager, which makes the main constructor use the handler's own. Menu items call the
// settings manager or the handler directly, or send the handler a command text as if it had been
// typed.
QuillmarkApp::QuillmarkApp() : QuillmarkApp(CommandHandler::create(), nullptr) {}

// commandHandler_ is declared before configManager_, so it is already set when the fallback reads
// it; the parameter has been moved from by then. The window must be built before the menus and the
// panel provider, since both use window_.
QuillmarkApp::QuillmarkApp(std::shared_ptr<CommandHandler> commandHandler,
                           std::shared_ptr<ConfigurationManager> configManager)
    : commandHandler_(std::move(commandHandler)),
      configManager_(configManager ? std::move(configManager) : commandHandler_->configManager()) {
    buildWindow();
    buildMenus();
    configManager_->setPanelProvider(std::make_shared<QtPanelProvider>(window_.get()));
    commandHandler_->setTerminateRequest([] { QCoreApplication::quit(); });
}

QuillmarkApp::~QuillmarkApp() = default;

void QuillmarkApp::buildWindow() {
    window_ = std::make_unique<QMainWindow>();
    window_->setWindowTitle("Quillmark");
    window_->setMinimumSize(800, 600);
    window_->resize(1000, 700);
    // The window owns the view through Qt's parent link, so contentView_ is a plain pointer that
    // must not be deleted here.
    contentView_ = new ContentView(commandHandler_, configManager_, window_.get());
    window_->setCentralWidget(contentView_);
}

void QuillmarkApp::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    // The actions capture this. They belong to menus of window_, which is declared after the
    // shared objects and therefore destroyed before them.
    const auto addItem = [](QMenu* menu, const char* title, const QKeySequence& shortcut, auto action) {
        QAction* item = menu->addAction(title);
        if (!shortcut.isEmpty()) item->setShortcut(shortcut);
        QObject::connect(item, &QAction::triggered, item, action);
        return item;
    };
    // The returned handler keeps just the pointer, so text must outlive the menu; the string
    // literals passed below do.
    const auto command = [this](const char* text) { return [this, text] { commandHandler_->handleCommand(text); }; };

    QMenu* file = bar->addMenu("File");
    addItem(file, "Load Configuration...", QKeySequence(Qt::CTRL | Qt::Key_O),
            [this] { configManager_->loadConfiguration(); });
    addItem(file, "Save Configuration...", QKeySequence(Qt::CTRL | Qt::Key_S),
            [this] { configManager_->saveConfiguration(); });
    file->addSeparator();
    addItem(file, "Select Output Directory...", QKeySequence(), [this] { configManager_->selectOutputDirectory(); });
    addItem(file, "Select Log File...", QKeySequence(), [this] { configManager_->selectLogFile(); });

    QMenu* edit = bar->addMenu("Edit");
    addItem(edit, "Clear Output", QKeySequence(Qt::CTRL | Qt::Key_K), [this] { commandHandler_->clearOutput(); });

    QMenu* commands = bar->addMenu("Commands");
    addItem(commands, "Show Help", QKeySequence(Qt::CTRL | Qt::Key_Question), command("help"));
    addItem(commands, "Show Version", QKeySequence(), command("version"));
    addItem(commands, "Show Configuration", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), command("show config"));
    commands->addSeparator();
    addItem(commands, "Start Crawl", QKeySequence(Qt::CTRL | Qt::Key_R), command("crawl"));
}

}  // namespace quillmark::app
