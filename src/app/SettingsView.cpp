// The settings window's four tabs and the model's choice of the one shown.
#include "app/SettingsView.hpp"

#include "app/model/AppModel.hpp"
#include "app/ui/Components.hpp"
#include "app/views/AISettingsView.hpp"
#include "app/views/AppearanceSettings.hpp"
#include "app/views/GeneralSettingsView.hpp"
#include "app/views/QualitySettingsView.hpp"

#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace kestrava::app {

namespace {

// The enumerator's value doubles as the tab's position, for page() as well as showModelTab().
// Reordering the enumeration without the addTab calls would open the wrong page.
int indexOf(SettingsTab tab) {
    return static_cast<int>(tab);
}

// The symbol of each tab's label, in the order of the tab enumeration.
constexpr const char* kTabSymbols[] = {"gearshape", "slider.horizontal.3", "sparkles", "paintpalette"};

} // namespace

SettingsView::SettingsView(AppModel& model, QWidget* parent, ThemeStore& themes)
    : QWidget(parent), m_model(model), m_tabs(new QTabWidget(this)) {
    // This is the size on a screen with room enough; setHeightLimit() later replaces the height
    // alone, so the width stays at kWidth.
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
    // The loop below reads kTabSymbols by tab index, so an enumerator added without a symbol stops
    // the build here. The check does not count the addTab calls above, which have to be kept in
    // step by hand.
    static_assert(std::size(kTabSymbols) == kAllSettingsTabs.size());
    // The icons are pixmaps with size, colour and pixel ratio already drawn in, so a change of
    // appearance means drawing the whole set again.
    followAppearance(m_tabs, [this] {
        const int side = symbolSide(TextStyle::body);
        m_tabs->setIconSize(QSize(side, side));
        const QColor colour = SystemColor::label().resolve(m_tabs->palette());
        for (int i = 0; i < m_tabs->count(); ++i)
            m_tabs->setTabIcon(
                i, Icons::pixmap(QLatin1String(kTabSymbols[i]), side, colour, m_tabs->devicePixelRatioF()));
    });
    showModelTab();

    // Connected only after the pages are in: adding the first tab makes it current and emits
    // currentChanged, which would overwrite the model's choice with tab 0.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Qt reports -1 when no tab is current; the check keeps such an index out of the array.
        if (index >= 0 && index < static_cast<int>(kAllSettingsTabs.size()))
            m_model.setSettingsTab(kAllSettingsTabs[static_cast<std::size_t>(index)]);
    });
    connect(&m_model, &AppModel::settingsTabChanged, this, &SettingsView::showModelTab);
}

void SettingsView::setHeightLimit(int height) {
    // A limit of 700 gives 540, one of 400 gives 400. There is no lower bound here.
    setFixedHeight(std::min(height, kHeight));
}

QWidget* SettingsView::page(SettingsTab tab) const {
    return m_tabs->widget(indexOf(tab));
}

void SettingsView::showModelTab() {
    // Without the blocker the change would come back through currentChanged and be written to the
    // model again. Only the tab widget's own signals are held back; its inner tab bar still
    // switches the page.
    const QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(indexOf(m_model.settingsTab()));
}

} // namespace kestrava::app
