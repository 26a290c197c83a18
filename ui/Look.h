// The look of all windows: style, fonts and the translations of Qt's own texts.
#pragma once

#include <QStyle>

class QApplication;
class QIcon;
class QPixmap;
class QString;
class QLabel;
class QWidget;

namespace warolin {

/// Sets the Fusion style (with check boxes whose frame stands out from their
/// field, on light and dark palettes), the window font ("MS Sans Serif", 11 pixels, shown
/// in Liberation Sans; "Arial Black" in a heavy sans) and loads Qt's
/// translations for the system's language, so that stock buttons carry the
/// system's texts.
void ApplyLook(QApplication& app);

/// Turns every font that the layout under `root` gives in points into the
/// pixel height those points have at 96 dots per inch, so that a layout drawn
/// in pixels keeps its proportions; "Arial Black" gets its black weight.
void UseLayoutFonts(QWidget* root);

/// The width that `control` (a push button, a check box, or a label with its
/// width from the layout) has for its caption, and the width the caption
/// needs. A push button's room keeps a little space clear on either side.
int CaptionRoom(const QWidget* control);
int CaptionWidth(const QWidget* control);

/// Condenses the font of every push button, check box and right-aligned
/// label under `root` whose caption is wider than the room the layout gives
/// it, just enough that it fits: the substitute fonts run a little wider than
/// the fonts the layouts were drawn with. Call it before AutoSize.
void FitCaptions(QWidget* root);

// The icons below are read once per application and then shared: a QIcon
// made from a file decodes the file at once, and the windows ask for the
// same few pictures many times while they are built and painted.

/// A button picture of the program's resources (":/pictures/<name>.png");
/// empty when there is none of that name.
QIcon Picture(const QString& name);
/// The program icon of the windows, 16 to 64 pixels.
QIcon ProgramIcon();
/// The style's picture `which`, as `widget`'s style draws it.
QIcon StandardIcon(const QWidget* widget, QStyle::StandardPixmap which);
/// The picture of the About box.
QPixmap AboutPicture();

/// Sizes a label to its text; a right-aligned label keeps its right edge.
void AutoSize(QLabel* label);

/// Shows `text` literally in `label`, within the label's width: a text that
/// does not fit loses characters in its middle for "…" and is shown whole
/// as the label's tooltip. ElidedFullText gives back the whole text.
void SetElidedText(QLabel* label, const QString& text);
/// Fits the label's whole text again to its width, after a resize.
void ReElide(QLabel* label);
QString ElidedFullText(const QLabel* label);

} // namespace warolin
