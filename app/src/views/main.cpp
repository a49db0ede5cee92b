// Entry point of the desktop program: the Qt application, the main queue the core posts into,
// the shell, and the optional scripted session used to look at the program under a virtual
// display.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "services/main_queue.h"
#include "views/qt_main_queue.h"
#include "views/quillmark_app.h"
#include "views/scripted_session.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quillmark");

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption type("type", "Type a command into the console (repeatable).", "command");
    const QCommandLineOption commandFile(
        "commands-from", "Type the lines of this file (or named pipe) after the --type commands.", "file");
    const QCommandLineOption screenshot("screenshot", "Save a picture of the window, then quit.", "png");
    const QCommandLineOption settle("settle-ms", "Wait after the last typed command (default 3000).", "ms", "3000");
    parser.addOptions({type, commandFile, screenshot, settle});
    parser.process(application);

    quillmark::app::MainQueue::setDefault(std::make_shared<quillmark::app::QtMainQueue>());
    quillmark::app::QuillmarkApp app;
    app.window()->show();

    std::unique_ptr<quillmark::app::ScriptedSession> session;
    if (parser.isSet(type) || parser.isSet(commandFile) || parser.isSet(screenshot)) {
        session = std::make_unique<quillmark::app::ScriptedSession>(app, parser.values(type), parser.value(commandFile),
                                                                    parser.value(screenshot),
                                                                    parser.value(settle).toInt());
        session->start();
    }
    QApplication::exec();
    // A crawl still running holds library threads that exit-time destructors would pull the
    // ground from under; leave at once instead.
    if (app.commandHandler()->isCrawlRunning()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
