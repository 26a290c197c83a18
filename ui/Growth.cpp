#include "Growth.h"

#include <QEvent>
#include <QScrollArea>
#include <QWidget>

namespace warolin {

namespace {

/// At a fractional screen scale the window system sizes a window in whole
/// device pixels, and the way back to the layout's pixels may lose one: a
/// window of the design size measures a pixel less. That pixel is the
/// layout's own margin, given up rather than scrolled for.
constexpr int RoundingSlack = 1;

} // namespace

GrowingLayout::GrowingLayout(QScrollArea* scroll, QWidget* client, QSize design,
                             std::vector<Growth> growths)
    : QObject(client), scroll_(scroll), client_(client), design_(design),
      growths_(std::move(growths)) {
    // Whether a control ever changes its size, judged by a generous growth.
    for (Growth& growth : growths_) {
        const QRect change = growth.change(1000, 1000);
        growth.sizes = change.width() != 0 || change.height() != 0;
    }
    client_->setMinimumSize(design_ - QSize(RoundingSlack, RoundingSlack));
    client_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    scroll_->viewport()->installEventFilter(this);
    client_->installEventFilter(this);
}

bool GrowingLayout::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == scroll_->viewport())
            Follow();
        else if (watched == client_)
            Arrange();
    }
    return false;
}

void GrowingLayout::Follow() {
    const QSize view = scroll_->viewport()->size();
    QSize size = design_.expandedTo(view);
    if (view.width() >= design_.width() - RoundingSlack)
        size.setWidth(view.width());
    if (view.height() >= design_.height() - RoundingSlack)
        size.setHeight(view.height());
    client_->resize(size);
}

void GrowingLayout::Arrange() {
    const int extraWidth = std::max(0, client_->width() - design_.width());
    const int extraHeight = std::max(0, client_->height() - design_.height());
    for (const Growth& growth : growths_) {
        const QRect change = growth.change(extraWidth, extraHeight);
        const QPoint place = growth.design.topLeft() + change.topLeft();
        if (!growth.sizes)
            growth.control->move(place);
        else
            growth.control->setGeometry(
                QRect(place, growth.design.size() + QSize(change.width(), change.height())));
    }
    if (afterArrange)
        afterArrange();
}

} // namespace warolin
