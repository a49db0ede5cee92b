// The console's output pane: all segments as one selectable block of monospaced text that keeps
// the newest output in view. It scrolls to the bottom at once on every change of the segment
// count and once more 150 ms after the last change, so a burst of output ends with one deferred
// scroll.
#pragma once

#include <QTextEdit>
#include <QTimer>

#include <vector>

#include "models/output_segment.h"

namespace quillmark::app {

class OutputView : public QTextEdit {
    Q_OBJECT
public:
    explicit OutputView(QWidget* parent = nullptr);

    // Shows `segments`. Segments are only ever appended or all removed, so a longer list is
    // appended to what is shown and any other change redraws everything.
    void setSegments(const std::vector<OutputSegment>& segments);

    // Deferred scrolls that have run so far.
    int delayedScrollCount() const { return delayedScrollCount_; }
    bool isScrolledToBottom() const;

private:
    void appendSegment(const OutputSegment& segment);
    void scrollToBottom();

    size_t shownCount_ = 0;
    QTimer scrollTask_;
    int delayedScrollCount_ = 0;
};

}  // namespace quillmark::app
