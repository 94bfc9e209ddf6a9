#pragma once
// What the building blocks' files share: the palettes a widget's own colours
// are resolved against. Internal to the ui folder.
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace kestrava::app {

/// The palette a widget's own colours come from (its parent's, when it has one).
QPalette basePalette(const QWidget* widget);
/// `widget`'s palette with `role` set to `color`.
QPalette withRole(const QWidget* widget, QPalette::ColorRole role, const QColor& color);

} // namespace kestrava::app
