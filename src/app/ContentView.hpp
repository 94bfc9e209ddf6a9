#pragma once
// The content of the main window: the assistant with its steps, progress and
// result. For now an empty area of the window's default size.
#include <QWidget>

namespace kestrava::app {

class AppModel;

class ContentView : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(AppModel& model, QWidget* parent = nullptr);
    QSize sizeHint() const override;

private:
    AppModel& m_model;
};

} // namespace kestrava::app
