// File panels shown as non-blocking Qt file dialogs.
#pragma once

#include <QPointer>
#include <QWidget>

#include "services/panel_provider.h"

namespace quillmark::app {

class QtPanelProvider final : public PanelProvider {
public:
    explicit QtPanelProvider(QWidget* parent) : parent_(parent) {}
    void present(const PanelRequest& request, Completion completion) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quillmark::app
