#pragma once
// The "Allgemein" tab: the default for scanning subfolders, the sidecar
// switch, the name of the duplicates folder, the run-log folder and the reset
// of all settings.
#include "app/views/SettingsForm.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrava::app {

class AppModel;

class GeneralSettingsView : public SettingsPage {
    Q_OBJECT

  public:
    explicit GeneralSettingsView(AppModel& model, QWidget* parent = nullptr);

  private:
    /// Shows the model's options; writes nothing.
    void refresh();

    AppModel& m_model;
    QCheckBox* m_subfolders;
    QCheckBox* m_sidecars;
};

} // namespace kestrava::app
