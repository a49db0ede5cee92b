// A test hook of the desktop program: types commands into the input line key by key, waits,
// saves a picture of the window and quits. Used to look at the real program under a virtual
// display (quillmark --type help --type version --screenshot shot.png). A tab character in a
// command presses Tab. A running crawl is waited for before the next command is typed and before
// the picture is taken. Commands can also come one per line from a file read while the window
// runs (a named pipe lets a script type what it learns only then, such as a new session id);
// the end of that file ends the session.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace quillmark::app {

class QuillmarkApp;

class ScriptedSession : public QObject {
    Q_OBJECT
public:
    // `commandFile` empty: only `commands` are typed.
    ScriptedSession(QuillmarkApp& app, QStringList commands, QString commandFile, QString screenshotPath,
                    int settleMilliseconds);
    ~ScriptedSession() override;
    void start();

private:
    struct Reader;

    void typeNext();
    void commandArrived(const QString& command);
    void commandsEnded();
    void finish();

    QuillmarkApp& app_;
    QStringList commands_;
    QString commandFile_;
    QString screenshotPath_;
    int settleMilliseconds_;
    bool readingCommands_ = false;
    bool waitingForCommand_ = false;
    std::shared_ptr<Reader> reader_;
};

}  // namespace quillmark::app
