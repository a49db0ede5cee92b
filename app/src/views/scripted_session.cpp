// Typing goes through real key events, so completion, history and submission run as they do for
// a person at the keyboard.
#include "views/scripted_session.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "views/command_input_view.h"
#include "views/content_view.h"
#include "views/quillmark_app.h"

namespace quillmark::app {

// The command file is read on a thread of its own, since opening a named pipe and reading it
// block. The thread outlives nothing it touches: it reaches the session only through `session`,
// which the session clears when it goes away, and a read still blocked at exit dies with the
// process.
struct ScriptedSession::Reader {
    std::mutex mutex;
    ScriptedSession* session = nullptr;

    // Queues `step` for the main thread while the session is there to run it.
    void post(std::function<void(ScriptedSession&)> step) {
        std::lock_guard lock(mutex);
        if (session == nullptr) return;
        QMetaObject::invokeMethod(
            session, [target = session, step = std::move(step)] { step(*target); }, Qt::QueuedConnection);
    }
};

ScriptedSession::ScriptedSession(QuillmarkApp& app, QStringList commands, QString commandFile, QString screenshotPath,
                                 int settleMilliseconds)
    : app_(app),
      commands_(std::move(commands)),
      commandFile_(std::move(commandFile)),
      screenshotPath_(std::move(screenshotPath)),
      settleMilliseconds_(settleMilliseconds) {}

ScriptedSession::~ScriptedSession() {
    if (!reader_) return;
    std::lock_guard lock(reader_->mutex);
    reader_->session = nullptr;
}

void ScriptedSession::start() {
    if (!commandFile_.isEmpty()) {
        readingCommands_ = true;
        reader_ = std::make_shared<Reader>();
        reader_->session = this;
        std::thread([reader = reader_, path = commandFile_.toStdString()] {
            std::ifstream file(path);
            for (std::string line; file && std::getline(file, line);) {
                const QString command = QString::fromStdString(line);
                reader->post([command](ScriptedSession& session) { session.commandArrived(command); });
            }
            reader->post([](ScriptedSession& session) { session.commandsEnded(); });
        }).detach();
    }
    QTimer::singleShot(500, this, [this] { typeNext(); });
}

void ScriptedSession::typeNext() {
    if (app_.commandHandler()->isCrawlRunning()) {
        QTimer::singleShot(200, this, [this] { typeNext(); });
        return;
    }
    if (commands_.isEmpty()) {
        if (readingCommands_) {
            waitingForCommand_ = true;
            return;
        }
        QTimer::singleShot(settleMilliseconds_, this, [this] { finish(); });
        return;
    }
    const QString command = commands_.takeFirst();
    QWidget* field = app_.contentView()->inputView()->lineEdit();
    for (const QChar character : command) {
        // A tab character presses Tab, which accepts the inline completion.
        QKeyEvent press(QEvent::KeyPress, character == '\t' ? Qt::Key_Tab : 0, Qt::NoModifier,
                        character == '\t' ? QString() : QString(character));
        QApplication::sendEvent(field, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    QTimer::singleShot(700, this, [this] { typeNext(); });
}

void ScriptedSession::commandArrived(const QString& command) {
    commands_.append(command);
    if (!waitingForCommand_) return;
    waitingForCommand_ = false;
    typeNext();
}

void ScriptedSession::commandsEnded() {
    readingCommands_ = false;
    if (!waitingForCommand_) return;
    waitingForCommand_ = false;
    typeNext();
}

void ScriptedSession::finish() {
    if (!screenshotPath_.isEmpty()) {
        const bool saved = app_.window()->grab().save(screenshotPath_);
        std::fprintf(stderr, "%s %s\n", saved ? "Saved window picture to" : "Could not save window picture to",
                     screenshotPath_.toLocal8Bit().constData());
    }
    QCoreApplication::quit();
}

}  // namespace quillmark::app
