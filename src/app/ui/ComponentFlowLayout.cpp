// The layout that continues a row of items on a new line when the next one does not fit.
#include "app/ui/Components.hpp"

#include <algorithm>
#include <utility>

namespace kestrava::app {

// --- FlowLayout --------------------------------------------------------------------------------

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items, though not the widgets behind them, which belong to their parent
    // widget.
    for (QLayoutItem* item : m_items)
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    // QLayout's callers step through the indexes until they get null, so an index out of range
    // must be answered this way.
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    // The item leaves the list without being deleted; it now belongs to the caller.
    m_items.erase(m_items.begin() + index);
    return item;
}

int FlowLayout::heightForWidth(int width) const {
    // Measures with the same pass that setGeometry() places with, so the height promised and the
    // height used agree.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    // The widest item sets the minimum width, since in the narrowest case each line holds a single
    // item.
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// The preferred size is everything on one line. Empty items, such as hidden widgets, count neither
// for width nor for spacing.
QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? m_spacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Walks the items once and returns the height used, margins included; only with apply set does it
// move anything.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    // Items of one line share its height and are centred in it.
    std::vector<std::pair<QLayoutItem*, QPoint>> line;
    auto placeLine = [&] {
        if (apply)
            for (auto& [item, origin] : line) {
                // An item wider than the area is cut to its width instead of running out at the
                // side.
                const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
                item->setGeometry(
                    QRect(QPoint(origin.x(), origin.y() + (lineHeight - hint.height()) / 2), hint));
            }
        line.clear();
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // right() is the last pixel inside, hence the + 1. In an area 100 wide with spacing 8,
        // items 40 wide start at 0 and 48; the third would reach 136 and wraps. The first test
        // keeps an oversized item from leaving an empty line before it.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            placeLine();
            x = area.x();
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        // Only the line's top is known yet; the centring waits in placeLine() until the tallest
        // item has set lineHeight.
        line.emplace_back(item, QPoint(x, y));
        x += hint.width() + m_spacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // The loop places a line only when the next one begins, so the last is still waiting here.
    placeLine();
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

} // namespace kestrava::app
