#include "app/SettingsView.hpp"

#include "app/model/AppModel.hpp"

namespace kestrava::app {

SettingsView::SettingsView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setFixedSize(620, 540);
}

} // namespace kestrava::app
