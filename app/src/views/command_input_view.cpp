// The input line with completion and history.
#include "views/command_input_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>

#include "utilities/command_completion.h"
#include "views/console_palette.h"

namespace quillmark::app {

// Runs the console's input line: the field paints itself plus a ghost suggestion, and the
// surrounding view decides what that suggestion is. Key presses pass through the view's event
// filter before the field sees them, which is where history recall and completion are handled;
// other edits come back through textChanged and refresh the suggestion. The history index ties the
// two features together: while it holds a value, an earlier command is on display and no
// completion is offered.
CommandLineEdit::CommandLineEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(palette::consoleFont());
    setPlaceholderText("Enter command...");
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet("QLineEdit { background: transparent; color: white; border: none; }");
}

void CommandLineEdit::setSuggestion(const QString& suggestion) {
    if (suggestion == suggestion_) return;
    suggestion_ = suggestion;
    update();
}

void CommandLineEdit::paintEvent(QPaintEvent* event) {
    // The base class paints first, so the ghost text lands on top of the finished field.
    QLineEdit::paintEvent(event);
    if (suggestion_.isEmpty()) return;
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    // QLineEdit leaves a small fixed margin before the first character.
    constexpr int horizontalMargin = 2;
    const int x = contents.left() + textMargins().left() + horizontalMargin + fontMetrics().horizontalAdvance(text());
    QPainter painter(this);
    QColor ghost = palette::toQColor(ConsoleColor::named(ConsoleColor::Kind::gray));
    ghost.setAlphaF(0.5F);
    painter.setPen(ghost);
    painter.setFont(font());
    painter.drawText(QRect(x, contents.top(), contents.right() - x, contents.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, suggestion_);
}

CommandInputView::CommandInputView(QWidget* parent) : QWidget(parent) {
    prompt_ = new QLabel(">", this);
    prompt_->setFont(palette::consoleFont());
    prompt_->setStyleSheet("color: rgb(128, 128, 128);");
    lineEdit_ = new CommandLineEdit(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    layout->addWidget(prompt_);
    layout->addWidget(lineEdit_, 1);
    // Giving focus to this view puts the cursor in the field, so owners need not reach inside.
    setFocusProxy(lineEdit_);

    lineEdit_->installEventFilter(this);
    connect(lineEdit_, &QLineEdit::textChanged, this, [this] { updateSuggestion(); });
    connect(lineEdit_, &QLineEdit::returnPressed, this, [this] { submit(); });
}

void CommandInputView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, palette::inputBackground);
}

bool CommandInputView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != lineEdit_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Up:
            navigateHistory(true);
            return true;
        case Qt::Key_Down:
            navigateHistory(false);
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Right:
            // Returning false lets the field handle the key; returning true swallows it.
            if (suggestion().isEmpty()) return false;  // focus traversal or cursor movement as usual
            acceptSuggestion();
            return true;
        default:
            return false;
    }
}

void CommandInputView::submit() {
    // Emitted before the reset, so a directly connected owner can still read the text. If it
    // empties the line during recall, the index is still set and no completion is computed.
    emit submitted();
    historyIndex_.reset();
    temporaryText_.clear();
    lineEdit_->setSuggestion({});
}

void CommandInputView::updateSuggestion() {
    lineEdit_->setSuggestion({});
    if (historyIndex_) return;
    lineEdit_->setSuggestion(QString::fromStdString(completion::suggestionFor(lineEdit_->text().toStdString())));
}

void CommandInputView::acceptSuggestion() {
    const QString suggestion = lineEdit_->suggestion();
    if (suggestion.isEmpty()) return;
    // Cleared before the text changes, because setText triggers updateSuggestion through
    // textChanged and clearing afterwards would wipe the new suggestion.
    lineEdit_->setSuggestion({});
    lineEdit_->setText(lineEdit_->text() + suggestion);
}

// Walks the history from newest to oldest and back. With three entries and "cr" typed, Up saves
// "cr" and shows entry 2, a second Up shows entry 1, and Down returns to 2. One more Down restores
// "cr" and ends the recall. Up at entry 0 stays there, and Down outside a recall leaves the text
// alone.
void CommandInputView::navigateHistory(bool up) {
    const int count = static_cast<int>(history_.size());
    if (count == 0) return;
    const auto show = [this](int index) {
        lineEdit_->setText(QString::fromStdString(history_[static_cast<size_t>(index)]));
    };
    if (!historyIndex_) {
        if (up) {
            temporaryText_ = lineEdit_->text();
            historyIndex_ = count - 1;
            show(*historyIndex_);
        }
    } else if (up) {
        if (*historyIndex_ > 0) show(--*historyIndex_);
    } else if (*historyIndex_ < count - 1) {
        show(++*historyIndex_);
    } else {
        // Reset before setText, so the textChanged handler already sees normal editing and can
        // complete the restored draft.
        historyIndex_.reset();
        lineEdit_->setText(temporaryText_);
    }
    // setText emits no textChanged when the text is the same, as when the draft equals the
    // recalled entry, so the suggestion is refreshed explicitly.
    updateSuggestion();
}

}  // namespace quillmark::app
