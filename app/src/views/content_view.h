// The console window's content: the output pane above the input row. It shows the welcome line
// once, keeps the keyboard focus in the input line (a click anywhere in the window gives it
// back), and hands each submitted line to the command handler.
#pragma once

#include <QWidget>

#include <memory>

#include "state/command_handler.h"
#include "state/configuration_manager.h"

namespace quillmark::app {

class CommandInputView;
class OutputView;

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(std::shared_ptr<CommandHandler> commandHandler, std::shared_ptr<ConfigurationManager> configManager,
                QWidget* parent = nullptr);

    OutputView* outputView() const { return outputView_; }
    CommandInputView* inputView() const { return inputView_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    std::shared_ptr<CommandHandler> commandHandler_;
    std::shared_ptr<ConfigurationManager> configManager_;  // provided by the shell; not used here
    OutputView* outputView_;
    CommandInputView* inputView_;
    bool appeared_ = false;
};

}  // namespace quillmark::app
