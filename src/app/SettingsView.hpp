#pragma once
// The content of the settings window: its four tabs. For now an empty area
// of the window's fixed size.
#include <QWidget>

namespace kestrava::app {

class AppModel;

class SettingsView : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(AppModel& model, QWidget* parent = nullptr);

private:
    AppModel& m_model;
};

} // namespace kestrava::app
