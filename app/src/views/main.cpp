// Entry point of the desktop program: the Qt application, the main queue the core posts into,
// the shell, and the optional scripted session used to look at the program under a virtual
// display.
#include <malloc.h>

#include <QApplication>
#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "services/main_queue.h"
#include "views/qt_main_queue.h"
#include "views/quillmark_app.h"
#include "views/scripted_session.h"

namespace {

// The program keeps running after a crawl. glibc gives each of a crawl's threads an allocator arena
// of its own (some 26 threads) and raises its trim and mmap thresholds as large blocks are freed,
// and malloc_trim never shrinks the top of a thread's arena: after a crawl of the Python docs
// every arena kept what it had freed, about 60 MB more than with these settings. Fixed thresholds
// bound what an arena keeps to TRIM_THRESHOLD, blocks of MMAP_THRESHOLD and more (bodies near the
// size cap) go straight back to the system, and one arena per core (at least 8) is enough for the
// crawl's heavy allocators, its analysis threads.
void boundAllocatorRetention() {
    constexpr int TRIM_THRESHOLD = 1 << 20;
    constexpr int MMAP_THRESHOLD = 4 << 20;
    constexpr int MIN_ARENAS = 8;
    ::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
    ::mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
    const auto cores = static_cast<int>(std::min(std::max(1u, std::thread::hardware_concurrency()), 1024u));
    ::mallopt(M_ARENA_MAX, std::max(MIN_ARENAS, cores));
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before any thread is started, so that no arena is made past the bound.
    boundAllocatorRetention();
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
