// A push button that places its picture beside or below its caption, with a
// chosen gap between them, as the windows' layouts ask for.
#pragma once

#include <QPushButton>

namespace warolin {

class BitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(GlyphLayout glyphLayout READ glyphLayout WRITE setGlyphLayout)
    Q_PROPERTY(int spacing READ spacing WRITE setSpacing)
    Q_PROPERTY(int margin READ margin WRITE setMargin)
    Q_PROPERTY(Kind kind READ kind WRITE setKind)

  public:
    /// Where the picture stands relative to the caption.
    enum GlyphLayout { GlyphLeft, GlyphRight, GlyphTop, GlyphBottom };
    Q_ENUM(GlyphLayout)
    /// The stock kinds take their picture from the style; Custom shows the icon.
    enum Kind { Custom, Help, Close, Ok };
    Q_ENUM(Kind)

    explicit BitBtn(QWidget* parent = nullptr);

    GlyphLayout glyphLayout() const { return layout_; }
    void setGlyphLayout(GlyphLayout layout);
    /// Pixels between picture and caption.
    int spacing() const { return spacing_; }
    void setSpacing(int spacing);
    /// Pixels between the button's edge and the picture; -1 centres picture
    /// and caption together.
    int margin() const { return margin_; }
    void setMargin(int margin);
    Kind kind() const { return kind_; }
    void setKind(Kind kind);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QPixmap Picture() const;

    GlyphLayout layout_ = GlyphLeft;
    int spacing_ = 4;
    int margin_ = -1;
    Kind kind_ = Custom;
};

} // namespace warolin
