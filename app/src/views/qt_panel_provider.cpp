// The file panels. A dialog has a title bar but no message area, so the message stands in for
// the title where a panel has none.
#include "views/qt_panel_provider.h"

#include <QFileDialog>
#include <QStringList>

namespace quillmark::app {

// Turns a panel request into a Qt file dialog, opens it without blocking, and reports the chosen
// path or nullopt through the completion once the dialog finishes. present returns before the user
// has answered, so the completion is moved into the finished handler and the heap-allocated dialog
// deletes itself on close.
void QtPanelProvider::present(const PanelRequest& request, Completion completion) {
    auto* dialog = new QFileDialog(parent_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString(request.title.empty() ? request.message : request.title));
    switch (request.kind) {
        case PanelRequest::Kind::openFolder:
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case PanelRequest::Kind::openFile:
            dialog->setFileMode(QFileDialog::ExistingFile);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case PanelRequest::Kind::saveFile:
            dialog->setFileMode(QFileDialog::AnyFile);
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            break;
    }
    // One pattern is built per type: "json" alone gives "JSON (*.json)", while "log" and "txt"
    // would give "Log and text files (*.log *.txt)". With no types, no filter is set.
    if (!request.allowedTypes.empty()) {
        QStringList patterns;
        for (const std::string& type : request.allowedTypes) patterns << "*." + QString::fromStdString(type);
        const QString label = request.allowedTypes == std::vector<std::string>{"json"} ? "JSON" : "Log and text files";
        dialog->setNameFilter(label + " (" + patterns.join(' ') + ")");
    }
    if (!request.proposedName.empty()) dialog->selectFile(QString::fromStdString(request.proposedName));

    // finished() always fires once, after accept or reject.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        const QStringList files = dialog->selectedFiles();
        // The result is tested as well as the list, because a cancelled dialog can still report a
        // selection.
        if (result == QDialog::Accepted && !files.isEmpty())
            completion(files.first().toStdString());
        else
            completion(std::nullopt);
    });
    dialog->open();
}

}  // namespace quillmark::app
