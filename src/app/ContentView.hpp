#pragma once
// The content of the main window: the assistant at the window's fixed width,
// exactly as tall as it needs to be, or as tall as the screen allows with the
// rest scrolling. What appears in the assistant (a card, a status line, the
// button that takes the focus) is scrolled into view once it is laid out.
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace kestrava::app {

class AppModel;
class AssistantView;

class ContentView : public QWidget {
    Q_OBJECT

  public:
    /// `openSettings` brings up the settings window.
    ContentView(AppModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);

    AssistantView& assistant() const { return *m_assistant; }
    QScrollArea& scrollArea() const { return *m_scroll; }

    /// The most height the window's screen leaves for the content; none: as
    /// tall as the assistant needs.
    void setHeightLimit(std::optional<int> limit);
    std::optional<int> heightLimit() const { return m_heightLimit; }

    /// The height the assistant needs at the window's width.
    int naturalHeight() const;
    /// Whether the assistant is taller than the content, which scrolls.
    bool isScrolling() const;
    /// The window's width, and the natural height within the limit.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showScrollBar();
    /// Scrolls what the assistant asked to show into view, in its order.
    void reveal();

    AssistantView* m_assistant;
    QScrollArea* m_scroll;
    std::optional<int> m_heightLimit;
    /// Kept in view while the window settles around it, until the user scrolls.
    QList<QPointer<QWidget>> m_revealed;
};

} // namespace kestrava::app
