// The main window's content at its fixed width and the height it needs, scrolling beyond the screen.
#include "app/ContentView.hpp"

#include "app/AppWindows.hpp"
#include "app/views/AssistantView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrava::app {

ContentView::ContentView(AppModel& model, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), m_assistant(new AssistantView(model, std::move(openSettings))),
      m_scroll(new QScrollArea(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setObjectName(QStringLiteral("contentScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The controls take the focus, not the area; a control reached by the
    // keyboard is scrolled into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidget(m_assistant);
    layout->addWidget(m_scroll);
    // The assistant asks its container for a new size through the viewport,
    // which has no layout to pass it on.
    m_scroll->viewport()->installEventFilter(this);
}

void ContentView::setHeightLimit(std::optional<int> limit) {
    if (limit == m_heightLimit)
        return;
    m_heightLimit = limit;
    updateGeometry();
}

int ContentView::naturalHeight() const {
    // Wrapped texts grow the content in height, never in width.
    const int height = m_assistant->heightForWidth(MainWindow::kWidth);
    return height >= 0 ? height : m_assistant->sizeHint().height();
}

QSize ContentView::sizeHint() const {
    // Until the assistant has put every part of a change in place, the
    // window keeps its height.
    if (m_assistant->heldHeight() && isVisible())
        return {MainWindow::kWidth, height()};
    const int natural = naturalHeight();
    return {MainWindow::kWidth, m_heightLimit ? std::min(natural, *m_heightLimit) : natural};
}

QSize ContentView::minimumSizeHint() const {
    return sizeHint();
}

bool ContentView::isScrolling() const {
    return m_scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showScrollBar();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        showScrollBar();
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::showScrollBar() {
    // Decided here, from the height at the window's full width: the scroll
    // area would measure the content beside a scroll bar it shows, and keep
    // the bar once shown.
    const bool scrolls = !m_assistant->heldHeight() && naturalHeight() > height();
    if (scrolls != isScrolling())
        m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

} // namespace kestrava::app
