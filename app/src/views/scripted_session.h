// A test hook of the desktop program: types commands into the input line key by key, waits,
// saves a picture of the window and quits. Used to look at the real program under a virtual
// display (quillmark --type help --type version --screenshot shot.png). A tab character in a
// command presses Tab.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace quillmark::app {

class QuillmarkApp;

class ScriptedSession : public QObject {
    Q_OBJECT
public:
    ScriptedSession(QuillmarkApp& app, QStringList commands, QString screenshotPath, int settleMilliseconds);
    void start();

private:
    void typeNext();
    void finish();

    QuillmarkApp& app_;
    QStringList commands_;
    QString screenshotPath_;
    int settleMilliseconds_;
};

}  // namespace quillmark::app
