// The output pane.
#include "views/output_view.h"

#include <QScrollBar>
#include <QTextCursor>

#include "views/console_palette.h"

namespace quillmark::app {

// Shows console segments as coloured read-only text, inserting just the ones not yet in the
// document. The count already shown drives setSegments: a longer list adds its tail, a shorter one
// clears the pane first, and an equal count leaves text and scroll position alone. The timer set
// up here runs the deferred scroll and counts it.
OutputView::OutputView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    // The keyboard stays with the input line; the pane is selected with the mouse.
    setFocusPolicy(Qt::NoFocus);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setViewportMargins(20, 20, 20, 0);
    setFont(palette::consoleFont());
    setStyleSheet("QTextEdit { background: rgb(29, 29, 33); color: white; border: none; }");
    scrollTask_.setSingleShot(true);
    scrollTask_.setInterval(150);
    connect(&scrollTask_, &QTimer::timeout, this, [this] {
        ++delayedScrollCount_;
        scrollToBottom();
    });
}

void OutputView::setSegments(const std::vector<OutputSegment>& segments) {
    const size_t previousCount = shownCount_;
    // With five segments shown and two passed in, the pane is emptied and both are inserted from
    // index 0. previousCount still holds 5 then, so the change is noticed below and the pane
    // scrolls.
    if (segments.size() < shownCount_) {
        clear();
        shownCount_ = 0;
    }
    for (size_t i = shownCount_; i < segments.size(); ++i) appendSegment(segments[i]);
    shownCount_ = segments.size();
    if (segments.size() == previousCount) return;
    scrollToBottom();
    scrollTask_.start();  // restarting cancels the pending deferred scroll
}

void OutputView::appendSegment(const OutputSegment& segment) {
    QTextCharFormat format;
    format.setForeground(palette::toQColor(segment.color));
    format.setFont(palette::consoleFont(segment.isBold));
    // A separate cursor on the document does the insertion, so the position of the widget's own
    // cursor does not decide where text lands.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(segment.text), format);
}

void OutputView::scrollToBottom() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool OutputView::isScrolledToBottom() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() == bar->maximum();
}

}  // namespace quillmark::app
