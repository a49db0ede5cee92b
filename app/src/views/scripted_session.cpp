// Typing goes through real key events, so completion, history and submission run as they do for
// a person at the keyboard.
#include "views/scripted_session.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

#include "views/command_input_view.h"
#include "views/content_view.h"
#include "views/quillmark_app.h"

namespace quillmark::app {

ScriptedSession::ScriptedSession(QuillmarkApp& app, QStringList commands, QString screenshotPath,
                                 int settleMilliseconds)
    : app_(app),
      commands_(std::move(commands)),
      screenshotPath_(std::move(screenshotPath)),
      settleMilliseconds_(settleMilliseconds) {}

void ScriptedSession::start() { QTimer::singleShot(500, this, [this] { typeNext(); }); }

void ScriptedSession::typeNext() {
    if (commands_.isEmpty()) {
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

void ScriptedSession::finish() {
    if (!screenshotPath_.isEmpty()) {
        const bool saved = app_.window()->grab().save(screenshotPath_);
        std::fprintf(stderr, "%s %s\n", saved ? "Saved window picture to" : "Could not save window picture to",
                     screenshotPath_.toLocal8Bit().constData());
    }
    QCoreApplication::quit();
}

}  // namespace quillmark::app
