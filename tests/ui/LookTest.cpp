// The look of the windows, rendered and measured: on a light and on a dark
// palette the check boxes and the help's table headings can be read, the
// rules under the headings are lines, the captions of the buttons keep clear
// of the buttons' edges, and the words of the row of days stand on the line
// of the numbers.
#include <algorithm>
#include <cmath>
#include <map>

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextTable>

#include "HelpWindow.h"
#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_info.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

/// The contrast ratio of two colours as the web's accessibility guidelines
/// define it: 1 (the same) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b) {
    // Each channel goes back from its stored value to linear light before the weights for red,
    // green and blue are applied. The weights add up to 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The added
    // 0.05 keeps the divisor above zero: white and black give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// A dark desktop's palette, as dark themes of the desktops give it.
QPalette DarkPalette() {
    const QColor window(0x31, 0x36, 0x3b);
    const QColor text(0xef, 0xf0, 0xf1);
    // This constructor derives the other roles from the two colours. The calls below then replace
    // roles in all colour groups, so disabled text gets the same light colour as active text.
    QPalette palette(window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    palette.setColor(QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    palette.setColor(QPalette::HighlightedText, text);
    return palette;
}

// The palette is held as a function and made inside the test, because the style's standard palette
// can only be asked for once the application exists, which is not so when the table is
// initialised.
struct PaletteRow {
    const char* name;
    QPalette (*make)();
};

const PaletteRow Palettes[] = {
    {"light", [] { return QApplication::style()->standardPalette(); }},
    {"dark", DarkPalette},
};

class LookTest : public TempDirTest {
  protected:
    void TearDown() override {
        // The application's palette outlives a single test, so it is put back here, where it
        // happens even after a failed assertion has left the test early.
        QApplication::setPalette(QPalette());
        TempDirTest::TearDown();
    }

    /// What `control` shows on the screen, with the background of its window.
    static QImage Shot(QWidget* control) {
        // The control's origin is mapped into the window so that the right part of the window is
        // grabbed. Callers index the image with the control's own coordinates, which needs one
        // image pixel for each logical pixel.
        QWidget* window = control->window();
        return window->grab(QRect(control->mapTo(window, QPoint()), control->size())).toImage();
    }

    // Both are members of the fixture, so they outlive the windows, which are locals of the test
    // bodies and are created with them.
    ScriptedDialogs dialogs_;
    RefusingFileSystem fs_;
};

TEST_F(LookTest, AnUntickedCheckBoxStandsOutFromItsField) {
    for (const PaletteRow& row : Palettes) {
        SCOPED_TRACE(row.name);
        // The palette is set before the windows are made, so that whatever they derive from it
        // while being constructed already fits the row.
        QApplication::setPalette(row.make());
        Windows windows = CreateWindows({}, dialogs_, fs_);
        TMainForm& main = *windows.MainForm;
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        QCheckBox* box = main.Controls().CheckBox2;
        ASSERT_FALSE(box->isChecked());
        // The style is asked where it draws the indicator, as this differs between styles. The
        // rectangle is in the check box's coordinates and therefore fits the shot directly.
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage shot = Shot(box);
        // The centre shows the bare field only because the box is unticked, as asserted above; a
        // tick could cover this pixel.
        const QColor field = shot.pixelColor(indicator.center());
        // The frame on each side: the pixel that stands out most from the
        // field among the outer two of the side's middle.
        const QPoint middle = indicator.center();
        // The right and bottom edges of a QRect are the last pixels inside it: an indicator 13
        // wide from x = 0 has its right at 12, so the columns looked at are 12 and 11.
        const QPoint sides[][2] = {
            {{indicator.left(), middle.y()}, {indicator.left() + 1, middle.y()}},
            {{indicator.right(), middle.y()}, {indicator.right() - 1, middle.y()}},
            {{middle.x(), indicator.top()}, {middle.x(), indicator.top() + 1}},
            {{middle.x(), indicator.bottom()}, {middle.x(), indicator.bottom() - 1}},
        };
        for (const auto& side : sides) {
            // Taking the better of two pixels lets a style leave the outermost one blank or
            // blended and still pass, as long as the frame follows directly inside.
            const double frame = std::max(Contrast(shot.pixelColor(side[0]), field),
                                          Contrast(shot.pixelColor(side[1]), field));
            // 3 to 1 is the guidelines' minimum for the parts of a control that are needed to
            // recognise it.
            EXPECT_GE(frame, 3.0) << "frame at " << side[0].x() << "," << side[0].y();
        }
    }
}

TEST_F(LookTest, TheHelpsTableHeadingsCanBeRead) {
    for (const PaletteRow& row : Palettes) {
        SCOPED_TRACE(row.name);
        QApplication::setPalette(row.make());
        QWidget owner;
        HelpWindow help(&owner);
        help.ShowTopic(QStringLiteral(WAROLIN_HELP_SOURCE), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
        QTextBrowser* browser = help.Browser();
        QTextTable* table = nullptr;
        // The search covers the direct children of the root frame and stops at the first table.
        // The cast gives null for other frames, so the pointer is still null after the loop if
        // there was no table.
        for (QTextFrame* frame : browser->document()->rootFrame()->childFrames())
            if ((table = qobject_cast<QTextTable*>(frame)))
                break;
        ASSERT_NE(table, nullptr) << "the topic has a table";
        const QTextBlock heading = table->cellAt(0, 0).firstCursorPosition().block();
        QApplication::processEvents();
        const QRect inDocument =
            browser->document()->documentLayout()->blockBoundingRect(heading).toAlignedRect();
        // The heading is brought 8 pixels below the top of the viewport. A scroll bar limits the
        // value to its range, so the lines below read back where it really stands: a top of 300
        // with a maximum of 250 ends up at 50, not at 8.
        browser->verticalScrollBar()->setValue(inDocument.top() - 8);
        QApplication::processEvents();
        const QRect place = inDocument.translated(-browser->horizontalScrollBar()->value(),
                                                  -browser->verticalScrollBar()->value()) &
                            browser->viewport()->rect();
        // With nothing visible there would be no pixels to count, and the search for the most
        // frequent colour would dereference the end of an empty map.
        ASSERT_FALSE(place.isEmpty());
        const QImage shot = browser->viewport()->grab(place).toImage();
        // The background is the colour most pixels have; the text is the
        // one that stands out most from it.
        std::map<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ++counts[shot.pixel(x, y)];
        const QColor background =
            std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
        // The count starts at the contrast of a colour with itself. Blended pixels at the edges of
        // letters lie nearer to the background, so the maximum finds the core of the strokes.
        double text = 1;
        for (const auto& [colour, count] : counts)
            text = std::max(text, Contrast(QColor(colour), background));
        // 4.5 to 1 is the guidelines' minimum for text of normal size.
        EXPECT_GE(text, 4.5) << "heading " << background.name().toStdString();
    }
}

TEST_F(LookTest, TheRulesUnderTheHeadingsAreLines) {
    for (const PaletteRow& row : Palettes) {
        SCOPED_TRACE(row.name);
        QApplication::setPalette(row.make());
        Windows windows = CreateWindows({}, dialogs_, fs_);
        TMainForm& main = *windows.MainForm;
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        const QColor window = main.palette().color(QPalette::Window);
        for (QWidget* rule : {main.Controls().Bevel4, main.Controls().Bevel5}) {
            SCOPED_TRACE(rule->objectName().toStdString());
            const QImage shot = Shot(rule);
            // A row counts as drawn when one of its pixels differs visibly from the window. The
            // rules are 9 pixels high, so a line with a dark and a light row counts 2, while a
            // filled area would count 9.
            int drawnRows = 0;
            double strongest = 1;
            for (int y = 0; y < shot.height(); ++y) {
                bool drawn = false;
                for (int x = 0; x < shot.width(); ++x) {
                    const double contrast = Contrast(shot.pixelColor(x, y), window);
                    // The strongest contrast is sought over the whole shot, so the loop runs on
                    // after the row is known to be drawn.
                    strongest = std::max(strongest, contrast);
                    drawn = drawn || contrast > 1.1;
                }
                drawnRows += drawn;
            }
            EXPECT_GE(drawnRows, 1);
            EXPECT_LE(drawnRows, 2) << "a line, not a field";
            EXPECT_GE(strongest, 1.4) << "seen against the window";
        }
    }
}

TEST_F(LookTest, ButtonCaptionsKeepClearOfTheButtonsEdges) {
    Windows windows = CreateWindows({}, dialogs_, fs_);
    windows.MainForm->show();
    windows.ListenForm->show();
    windows.About->show();
    // Counts the buttons over all three windows; the check at the end keeps the test from passing
    // because hardly any were found.
    int measured = 0;
    for (QWidget* window : std::initializer_list<QWidget*>{
             windows.MainForm.get(), windows.ListenForm.get(), windows.About.get()}) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            SCOPED_TRACE(button->objectName().toStdString());
            // The caption is what differs from the button drawn without it.
            const QImage with = button->grab().toImage();
            const QPalette palette = button->palette();
            QPalette hidden = palette;
            hidden.setColor(QPalette::ButtonText, Qt::transparent);
            button->setPalette(hidden);
            const QImage without = button->grab().toImage();
            button->setPalette(palette);
            // The limits start crossed over. If no pixel differs they stay so, and the assertion
            // below fails instead of an empty caption passing as clear of the edges.
            int left = with.width();
            int right = -1;
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x)
                    if (with.pixel(x, y) != without.pixel(x, y)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            ASSERT_LE(left, right) << "the caption is drawn";
            ++measured;
            // Two pixels of frame, then at least two clear.
            EXPECT_GE(left, 4) << "touches the left edge";
            // Mirrors the left side: in a button 97 pixels wide the last caption pixel may be at
            // 92 at most, which leaves columns 93 to 96 free.
            EXPECT_GE(with.width() - 1 - right, 4) << "touches the right edge";
        }
    }
    EXPECT_GE(measured, 10);
}

TEST_F(LookTest, TheWordsOfTheRowOfDaysStandOnTheLineOfTheNumbers) {
    Windows windows = CreateWindows({}, dialogs_, fs_);
    TMainForm& main = *windows.MainForm;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QApplication::processEvents();
    auto& c = main.Controls();
    // Where the field's text line begins, as its cursor shows it.
    auto* field = c.SpinEdit1->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // The cursor's rectangle is in the field's coordinates. Mapping it to the main window makes it
    // comparable with the labels, which have other parents and origins.
    const int fieldTop =
        field->mapTo(&main, field->inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft()).y();
    const int fieldAscent = field->fontMetrics().ascent();
    for (QLabel* label : {c.textlabel1, c.Label7, c.Label8}) {
        SCOPED_TRACE(label->text().toStdString());
        // The labels must keep the same top as the spin edit, so the common line has to come from
        // how the text is placed inside the label, not from moving the label.
        EXPECT_EQ(label->y(), c.SpinEdit1->y()) << "where it was drawn";
        const QRect text = label->style()->itemTextRect(label->fontMetrics(), label->contentsRect(),
                                                        label->alignment(), true, label->text());
        const int baseline =
            label->mapTo(&main, text.topLeft()).y() + label->fontMetrics().ascent();
        // The baseline is the top of the text plus the ascent of the font, taken for each side
        // with its own font. One pixel of difference is allowed for rounding.
        EXPECT_NEAR(baseline, fieldTop + fieldAscent, 1);
    }
}

} // namespace
} // namespace warolin::test
