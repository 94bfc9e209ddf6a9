#pragma once
// The content of the settings window: its four tabs at the window's fixed
// size, less tall where the screen is, with the pages scrolling. The model's
// settings tab selects the tab shown, and choosing a tab sets it, so the
// window reopens on the tab chosen last.
#include "app/model/SettingsTab.hpp"
#include "app/ui/Theme.hpp"

#include <QWidget>

class QTabWidget;

namespace kestrava::app {

class AppModel;
class GeneralSettingsView;
class QualitySettingsView;
class AISettingsView;
class AppearanceSettings;

class SettingsView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 540;

    /// The Darstellung tab shows and sets the theme of `themes`.
    explicit SettingsView(AppModel& model, QWidget* parent = nullptr,
                          ThemeStore& themes = ThemeStore::shared());

    QTabWidget& tabs() const { return *m_tabs; }
    /// At most `height` tall (never taller than `kHeight`); the pages scroll.
    void setHeightLimit(int height);
    /// The tab's page.
    QWidget* page(SettingsTab tab) const;

  private:
    void showModelTab();

    AppModel& m_model;
    QTabWidget* m_tabs;
};

} // namespace kestrava::app
