// Windows that keep their drawn layout at its design size and give the lists
// what a larger window has more.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

class QScrollArea;
class QWidget;

namespace warolin {

/// How one control follows the growth of its window: its left, top, width
/// and height change by these shares of what the client area has more.
struct Growth {
    QWidget* control = nullptr;
    QRect design;
    /// Called with the extra width and height; returns the change of left,
    /// top, width and height (as a rectangle of offsets).
    std::function<QRect(int extraWidth, int extraHeight)> change;
    /// Set by GrowingLayout: the control changes its size, not only its place.
    bool sizes = false;
};

/// Keeps `client` (the widget of `scroll`) at its design size `design`
/// while the scroll box is smaller, so that scroll bars reach the rest, and
/// at the scroll box's size while it is larger or smaller by no more than
/// the pixel a fractional screen scale may round away; each resize of the client
/// places the controls of `growths` at their design place plus their change.
/// A control whose width and height do not change is only moved, so that
/// labels that size themselves to their text keep their size.
class GrowingLayout : public QObject {
  public:
    GrowingLayout(QScrollArea* scroll, QWidget* client, QSize design, std::vector<Growth> growths);

    /// Called after every placing, e.g. to fit texts to new widths.
    std::function<void()> afterArrange;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Follow();
    void Arrange();

    QScrollArea* scroll_;
    QWidget* client_;
    QSize design_;
    std::vector<Growth> growths_;
};

} // namespace warolin
