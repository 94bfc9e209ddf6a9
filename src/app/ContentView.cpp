#include "app/ContentView.hpp"

#include "app/AppWindows.hpp"
#include "app/views/AssistantView.hpp"

#include <QVBoxLayout>

namespace kestrava::app {

ContentView::ContentView(AppModel& model, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), m_assistant(new AssistantView(model, std::move(openSettings), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_assistant);
}

QSize ContentView::sizeHint() const {
    // Wrapped texts grow the content in height, never in width.
    return {MainWindow::kWidth, layout()->totalHeightForWidth(MainWindow::kWidth)};
}

} // namespace kestrava::app
