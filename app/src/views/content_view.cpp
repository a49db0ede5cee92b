// The console window's content.
#include "views/content_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "views/command_input_view.h"
#include "views/console_palette.h"
#include "views/output_view.h"

namespace quillmark::app {

// Lays out the output pane above the input row and connects both to the command handler. A
// submitted line goes to the handler, whose change notifications lead back to a refresh that
// copies its output segments and history into the two child views. The handler therefore owns the
// console's state, and the widgets only display it.
ContentView::ContentView(std::shared_ptr<CommandHandler> commandHandler,
                         std::shared_ptr<ConfigurationManager> configManager, QWidget* parent)
    : QWidget(parent), commandHandler_(std::move(commandHandler)), configManager_(std::move(configManager)) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, palette::windowBackground);
    setPalette(colours);

    outputView_ = new OutputView(this);
    inputView_ = new CommandInputView(this);
    inputView_->setFixedHeight(50);

    auto* inputRow = new QWidget(this);
    auto* rowLayout = new QVBoxLayout(inputRow);
    rowLayout->setContentsMargins(20, 0, 20, 20);
    rowLayout->addWidget(inputView_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(outputView_, 1);
    layout->addWidget(inputRow);

    connect(inputView_, &CommandInputView::submitted, this, [this] {
        const std::string command = inputView_->text().toStdString();
        commandHandler_->handleCommand(command);
        inputView_->setText({});
    });
    // The handler is shared and may outlive this view, so the observer holds a QPointer, which
    // turns null when the widget is destroyed.
    commandHandler_->addChangeObserver([view = QPointer<ContentView>(this)] {
        if (view) view->refresh();
    });
    // Clicks go to whichever child widget is under the mouse, so the filter sits on the
    // application to see them all.
    qApp->installEventFilter(this);
    refresh();
}

void ContentView::refresh() {
    outputView_->setSegments(commandHandler_->outputSegments());
    inputView_->setHistory(commandHandler_->commandHistory());
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events recur whenever the window is hidden and shown again; the flag keeps the welcome
    // to the first.
    if (appeared_) return;
    appeared_ = true;
    inputView_->setFocus();
    commandHandler_->showWelcome();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The filter also sees objects that are not widgets and widgets of other windows; neither
        // may move the focus.
        if (widget != nullptr && widget->window() == window()) inputView_->setFocus();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillmark::app
