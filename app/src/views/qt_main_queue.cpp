// Queued invocation on the application object, which lives on the main thread.
#include "views/qt_main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quillmark::app {

void QtMainQueue::post(std::function<void()> task) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(application, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

}  // namespace quillmark::app
