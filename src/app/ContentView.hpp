#pragma once
// The content of the main window: the assistant, at the window's fixed width
// and exactly as tall as it needs to be.
#include <QWidget>

#include <functional>

namespace kestrava::app {

class AppModel;
class AssistantView;

class ContentView : public QWidget {
    Q_OBJECT

  public:
    /// `openSettings` brings up the settings window.
    ContentView(AppModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);

    AssistantView& assistant() const { return *m_assistant; }

    /// The window's width, and the height its content needs at that width.
    QSize sizeHint() const override;
    /// While the assistant holds its height, no more than that.
    QSize minimumSizeHint() const override;

  private:
    AssistantView* m_assistant;
};

} // namespace kestrava::app
