// The console's input line: a prompt, a single-line field with a grey inline completion of
// command words drawn after the typed text, and recall of earlier commands with Up and Down.
// Tab or Right accepts a completion; Return submits.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace quillmark::app {

// The text field; it only draws the suggestion, the owner decides everything else.
class CommandLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CommandLineEdit(QWidget* parent = nullptr);
    void setSuggestion(const QString& suggestion);
    const QString& suggestion() const { return suggestion_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString suggestion_;
};

class CommandInputView : public QWidget {
    Q_OBJECT
public:
    explicit CommandInputView(QWidget* parent = nullptr);

    QString text() const { return lineEdit_->text(); }
    void setText(const QString& text) { lineEdit_->setText(text); }
    // Oldest first.
    void setHistory(std::vector<std::string> history) { history_ = std::move(history); }
    CommandLineEdit* lineEdit() const { return lineEdit_; }
    QString suggestion() const { return lineEdit_->suggestion(); }
    std::optional<int> historyIndex() const { return historyIndex_; }

    void updateSuggestion();
    void acceptSuggestion();
    void navigateHistory(bool up);

signals:
    // Return was pressed; the owner takes the text and empties the line.
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void submit();

    QLabel* prompt_;
    CommandLineEdit* lineEdit_;
    std::vector<std::string> history_;
    std::optional<int> historyIndex_;
    QString temporaryText_;
};

}  // namespace quillmark::app
