// The main window's content at its fixed width and the height it needs, scrolling beyond the screen.
#include "app/ContentView.hpp"

#include "app/AppWindows.hpp"
#include "app/views/AssistantView.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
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

    connect(m_assistant, &AssistantView::revealRequested, this,
            [this](const QList<QPointer<QWidget>>& widgets) {
                m_revealed = widgets;
                reveal();
            });
    // The window may still change its height around what appeared; then
    // it is scrolled into view again. Once the user scrolls, or moves the
    // focus, the user decides what is shown.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &ContentView::reveal);
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_revealed.clear(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && !m_revealed.contains(now))
            m_revealed.clear();
    });
}

void ContentView::reveal() {
    constexpr int kMargin = 20; // the assistant's own margin
    for (const QPointer<QWidget>& widget : std::as_const(m_revealed))
        if (widget && widget->isVisibleTo(m_assistant))
            m_scroll->ensureWidgetVisible(widget, 0, kMargin);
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
    reveal();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport()) {
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            showScrollBar();
        } else if (event->type() == QEvent::Wheel) {
            m_revealed.clear();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::showScrollBar() {
    // Decided here, from the height at the window's full width: the scroll
    // area would measure the content beside a scroll bar it shows, and keep
    // the bar once shown.
    // At a fractional scale Qt asks the window manager to size the window in
    // steps of whole device pixels (two at 150 %), and the manager rounds the
    // height asked for down to such a step: the window may come one pixel
    // shorter than its content. That pixel comes off the assistant's margin;
    // a scroll bar would scroll nothing else.
    constexpr int kRoundedAway = 1;
    const bool scrolls = !m_assistant->heldHeight() && naturalHeight() > height() + kRoundedAway;
    if (scrolls != isScrolling())
        m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

} // namespace kestrava::app
