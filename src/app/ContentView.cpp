#include "app/ContentView.hpp"

#include "app/model/AppModel.hpp"

namespace kestrava::app {

ContentView::ContentView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {}

QSize ContentView::sizeHint() const {
    return {560, 520};
}

} // namespace kestrava::app
