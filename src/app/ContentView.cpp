// The main window's content at its fixed width and the height it needs.
#include "app/ContentView.hpp"

#include "app/AppWindows.hpp"
#include "app/views/AssistantView.hpp"

#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace kestrava::app {

ContentView::ContentView(AppModel& model, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), m_assistant(new AssistantView(model, std::move(openSettings), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_assistant);
}

QSize ContentView::sizeHint() const {
    // Until the assistant has put every part of a change in place, the
    // window keeps its height.
    if (const std::optional<int> held = m_assistant->heldHeight())
        return {MainWindow::kWidth, *held};
    // Wrapped texts grow the content in height, never in width.
    return {MainWindow::kWidth, layout()->totalHeightForWidth(MainWindow::kWidth)};
}

QSize ContentView::minimumSizeHint() const {
    QSize size = QWidget::minimumSizeHint();
    if (const std::optional<int> held = m_assistant->heldHeight())
        size.setHeight(std::min(size.height(), *held));
    return size;
}

} // namespace kestrava::app
