/*
 * Draws a push button whose picture and caption are placed by its own arithmetic, while the style
 * draws the frame and the focus mark. Picture() picks what to show from the kind, and both
 * sizeHint() and paintEvent() call it, so a new rule for the picture belongs there. The two also
 * compute the gap and the direction alike; a change to one needs the same change in the other. The
 * setters store their value and ask for a repaint.
 */
#include "BitBtn.h"

#include <QEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "Look.h"

namespace warolin {

BitBtn::BitBtn(QWidget* parent) : QPushButton(parent) {}

void BitBtn::setGlyphLayout(GlyphLayout layout) {
    layout_ = layout;
    update();
}

void BitBtn::setSpacing(int spacing) {
    spacing_ = spacing;
    update();
}

void BitBtn::setMargin(int margin) {
    margin_ = margin;
    update();
}

void BitBtn::setKind(Kind kind) {
    kind_ = kind;
    update();
}

QPixmap BitBtn::Picture() const {
    // The stock kinds show the program's own drawing of that kind, or the
    // style's picture where the program has none.
    QIcon picture = icon();
    const auto stock = [this](const char* name, QStyle::StandardPixmap standard) {
        const QIcon own = warolin::Picture(QString::fromLatin1(name));
        return own.isNull() ? StandardIcon(this, standard) : own;
    };
    switch (kind_) {
    case Help:
        picture = stock("hilfe", QStyle::SP_DialogHelpButton);
        break;
    case Close:
        picture = stock("schliessen", QStyle::SP_DialogCloseButton);
        break;
    case Ok:
        picture = stock("ok", QStyle::SP_DialogOkButton);
        break;
    case Custom:
        break;
    }
    // A custom button without an icon ends here; the empty pixmap makes the callers leave out the
    // gap.
    if (picture.isNull())
        return {};
    // A drawn picture is shown in its own size.
    QSize size = iconSize();
    const auto sizes = picture.availableSizes();
    if (!sizes.isEmpty())
        size = sizes.first();
    // The pixmap holds device pixels: a 16 by 16 picture at a ratio of 2 may carry 32 by 32 of
    // them. Callers therefore measure it with deviceIndependentSize().
    return picture.pixmap(size, devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

QSize BitBtn::sizeHint() const {
    const QFontMetrics metrics(font());
    const QSize caption = metrics.size(Qt::TextShowMnemonic, text());
    const QSize picture = Picture().deviceIndependentSize().toSize();
    const bool across = layout_ == GlyphLeft || layout_ == GlyphRight;
    const int gap = picture.isEmpty() || caption.isEmpty() ? 0 : spacing_;
    // A caption of 60 by 16, a picture of 16 by 16 and a gap of 4 give 80 by 16 side by side or 60
    // by 36 stacked; with the border added, 96 by 26 or 76 by 46.
    const QSize content = across ? QSize(caption.width() + gap + picture.width(),
                                         qMax(caption.height(), picture.height()))
                                 : QSize(qMax(caption.width(), picture.width()),
                                         caption.height() + gap + picture.height());
    return content + QSize(16, 10);
}

void BitBtn::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The frame alone; caption and picture are placed below.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QPixmap picture = Picture();
    const QSize pictureSize = picture.isNull() ? QSize() : picture.deviceIndependentSize().toSize();
    const QFontMetrics metrics(font());
    // Measured with the same mnemonic flag as the drawing below, so the "&" of "&Hilfe" takes no
    // width.
    const QSize captionSize = metrics.size(Qt::TextShowMnemonic, text());
    const int gap = pictureSize.isEmpty() || captionSize.isEmpty() ? 0 : spacing_;
    const bool across = layout_ == GlyphLeft || layout_ == GlyphRight;

    QRect area = rect();
    // A pressed button shows its content one pixel down and right.
    if (isDown() || isChecked())
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));

    QRect pictureRect(QPoint(), pictureSize);
    QRect captionRect(QPoint(), captionSize);
    if (across) {
        const int total = captionSize.width() + gap + pictureSize.width();
        int left = area.left() + (area.width() - total) / 2;
        // A margin of 0 or more replaces the centring. right() is the last pixel inside the area,
        // hence the 1: in an area 100 wide from 0, a total of 70 with margin 8 and the picture on
        // the right starts at 100 - 8 - 70 = 22.
        if (margin_ >= 0)
            left =
                layout_ == GlyphLeft ? area.left() + margin_ : area.right() + 1 - margin_ - total;
        const bool pictureFirst = layout_ == GlyphLeft;
        const int pictureLeft = pictureFirst ? left : left + captionSize.width() + gap;
        const int captionLeft = pictureFirst ? left + pictureSize.width() + gap : left;
        pictureRect.moveTopLeft(
            QPoint(pictureLeft, area.top() + (area.height() - pictureSize.height()) / 2));
        captionRect.moveTopLeft(
            QPoint(captionLeft, area.top() + (area.height() - captionSize.height()) / 2));
    } else {
        const int total = captionSize.height() + gap + pictureSize.height();
        int top = area.top() + (area.height() - total) / 2;
        // The margin belongs to the picture's side here too, so GlyphBottom counts it from the
        // bottom edge.
        if (margin_ >= 0)
            top = layout_ == GlyphTop ? area.top() + margin_ : area.bottom() + 1 - margin_ - total;
        const bool pictureFirst = layout_ == GlyphTop;
        const int pictureTop = pictureFirst ? top : top + captionSize.height() + gap;
        const int captionTop = pictureFirst ? top + pictureSize.height() + gap : top;
        pictureRect.moveTopLeft(
            QPoint(area.left() + (area.width() - pictureSize.width()) / 2, pictureTop));
        captionRect.moveTopLeft(
            QPoint(area.left() + (area.width() - captionSize.width()) / 2, captionTop));
    }

    if (!picture.isNull())
        painter.drawPixmap(pictureRect, picture);
    painter.drawItemText(captionRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                         isEnabled(), text(), QPalette::ButtonText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void BitBtn::changeEvent(QEvent* event) {
    // Both changes can alter the sizes that sizeHint() adds up: the style may supply the stock
    // picture, and the font measures the caption. The layout must ask again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        updateGeometry();
    QPushButton::changeEvent(event);
}

} // namespace warolin
