#include "app/SettingsView.hpp"

#include "app/model/AppModel.hpp"
#include "app/ui/AppearanceSettings.hpp"
#include "app/views/AISettingsView.hpp"
#include "app/views/GeneralSettingsView.hpp"
#include "app/views/QualitySettingsView.hpp"

#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrava::app {

namespace {

int indexOf(SettingsTab tab) {
    return static_cast<int>(tab);
}

} // namespace

SettingsView::SettingsView(AppModel& model, QWidget* parent, ThemeStore& themes)
    : QWidget(parent), m_model(model), m_tabs(new QTabWidget(this)) {
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_tabs);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(false);
    // In the order of the tab enumeration: the index is the tab.
    m_tabs->addTab(new GeneralSettingsView(model), QStringLiteral("Allgemein"));
    m_tabs->addTab(new QualitySettingsView(model), QStringLiteral("Ähnlichkeit && Qualität"));
    m_tabs->addTab(new AISettingsView(model), QStringLiteral("KI"));
    m_tabs->addTab(new AppearanceSettings(themes), QStringLiteral("Darstellung"));
    showModelTab();

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(kAllSettingsTabs.size()))
            m_model.setSettingsTab(kAllSettingsTabs[static_cast<std::size_t>(index)]);
    });
    connect(&m_model, &AppModel::settingsTabChanged, this, &SettingsView::showModelTab);
}

QWidget* SettingsView::page(SettingsTab tab) const {
    return m_tabs->widget(indexOf(tab));
}

void SettingsView::showModelTab() {
    const QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(indexOf(m_model.settingsTab()));
}

} // namespace kestrava::app
