// The widgets of the windows: the spin edit, the directory list with its
// drive box and label, and the list boxes over visible lists.
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QTest>
#include <QUrl>
#include <cctype>
#include <map>

#include "DirectoryListBox.h"
#include "DriveComboBox.h"
#include "Errors.h"
#include "ListBox.h"
#include "Look.h"
#include "SpinEdit.h"
#include "UiTestSupport.h"

namespace warolin::test {
namespace {

// Works the widgets as a user or a linked object would, with keys, clicks, sent events and setter
// calls, and reads the result from their public state. Number reading, path shortening and the
// opening of folders run from tables that pair an input with its expected result. The directory
// tests need a fresh tree because the directory list starts in the process's working directory and
// changes it. The list box tests hold a list and its view side by side: a change in one shows in
// the other, except between BeginBatch and EndBatch, when the view stands still. Tests that
// measure painted lines wait until the widget is exposed.
struct SpinRow {
    const char* name;
    const char* text;
    int value;
};

void PrintTo(const SpinRow& row, std::ostream* out) {
    *out << row.name;
}

class SpinEditTest : public ::testing::TestWithParam<SpinRow> {};

TEST_P(SpinEditTest, TheTextGivesItsValueByTheNumberRule) {
    SpinEdit spin;
    // Set on the inner line edit, because setText is not held to the rules for typing. Typed keys
    // would lose the "$" of the hexadecimal rows.
    spin.findChild<QLineEdit*>()->setText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(spin.Value(), GetParam().value);
}

// "$1E" is 1 * 16 + 14 = 30, and "$FFFFFFFF" fills 32 bits and reads as -1. Text that is no number
// gives 0 as a whole: "10x" does not give 10, and 2147483648, one above the largest int, is not
// cut to the limit. The lowest value is written as a subtraction because 2147483648 is no int
// literal that could be negated.
const SpinRow SpinRows[] = {
    {"decimal", "365", 365},
    {"negative", "-5", -5},
    {"leading_blanks", "  42", 42},
    {"hexadecimal", "$1E", 30},
    {"eight_hex_ones", "$FFFFFFFF", -1},
    {"letters_after_digits", "10x", 0},
    {"empty", "", 0},
    {"sign_alone", "-", 0},
    {"beyond_32_bits", "2147483648", 0},
    {"lowest", "-2147483648", -2147483647 - 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, SpinEditTest, ::testing::ValuesIn(SpinRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpinEditArrows, AddOneToWhatTheTextGivesAndStopAtTheEnds) {
    SpinEdit spin;
    auto* edit = spin.findChild<QLineEdit*>();
    // Text without a value counts as 0, so one step up gives 1.
    edit->setText(QStringLiteral("kein Wert"));
    spin.stepBy(1);
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    spin.SetValue(-1);
    spin.stepBy(-1);
    EXPECT_EQ(spin.Value(), -2);
    // The largest int: one step more must stay there and not wrap round to the negative end.
    spin.SetValue(2147483647);
    spin.stepBy(1);
    EXPECT_EQ(spin.Value(), 2147483647);
}

TEST(SpinEditTyping, RefusesCharactersOtherThanDigitsAndSigns) {
    SpinEdit spin;
    spin.show();
    auto* edit = spin.findChild<QLineEdit*>();
    // Without this the typed characters would join the text the widget starts with.
    edit->clear();
    spin.setFocus();
    // The "a" and the "$" are dropped and "-12" remains; the Up key then adds one, giving -11.
    QTest::keyClicks(&spin, QStringLiteral("-1a2$"));
    EXPECT_EQ(edit->text(), QStringLiteral("-12"));
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QStringLiteral("-11"));
}

class DirectoryListBoxTest : public TempDirTest {
  protected:
    QStringList Lines(const DirectoryListBox& list) {
        QStringList lines;
        for (int i = 0; i < list.count(); ++i)
            lines << list.item(i)->text();
        return lines;
    }
    // Gives the row with exactly this text, or -1 when no line has it.
    int LineOf(const DirectoryListBox& list, const QString& text) {
        for (int i = 0; i < list.count(); ++i)
            if (list.item(i)->text() == text)
                return i;
        return -1;
    }
};

TEST_F(DirectoryListBoxTest, ShowsTheWayDownAndTheSubdirectoriesInAlphabeticalOrder) {
    // Chosen so that plain byte order would fail: it would put "Beta" before "alpha" and "Äpfel"
    // last. The hidden directory and the file made below must not appear.
    for (const char* name : {"zeta", "Äpfel", "alpha", "Beta", ".versteckt", "mit Leerzeichen"})
        MakeDir(name);
    MakeFile("keine-datei.txt", 0);
    DirectoryListBox list;
    // A new list starts in the working directory, which the fixture has set to the test's
    // directory.
    EXPECT_EQ(list.Directory(), Path());
    // The way down has one line for each part of the path. For /tmp/abc these are "/", "tmp" and
    // "abc", so depth is 3 and the selected row is 2. The loop skips the root because it is
    // already in the list.
    QStringList expected = {"/"};
    for (const auto& part : root_)
        if (part != "/")
            expected << QString::fromStdString(part.string());
    const int depth = expected.size();
    expected << "alpha"
             << "Äpfel"
             << "Beta"
             << "mit Leerzeichen"
             << "zeta";
    EXPECT_EQ(Lines(list), expected);
    EXPECT_EQ(list.currentRow(), depth - 1) << "the directory itself is the selected line";
}

TEST_F(DirectoryListBoxTest, OpeningALineEntersItsDirectoryAndUpdatesLabelAndDriveBox) {
    MakeDir("Briefe/Alt");
    QLabel label;
    DriveComboBox drives;
    DirectoryListBox list;
    // The links are set in both directions: the list tells the label and the drive box, and the
    // drive box knows the list it steers.
    list.SetDirLabel(&label);
    list.SetDriveCombo(&drives);
    drives.SetDirList(&list);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    const QRect line = list.visualItemRect(list.item(LineOf(list, "Briefe")));
    // One click selects, a double click at the same point opens. The rectangle is taken once,
    // while the lines are still those of the first directory.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_EQ(list.Directory(), Path()) << "selecting alone changes nothing";
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_EQ(list.Directory(), Path("Briefe"));
    // Entering a directory moves the working directory of the whole process, not just the list.
    EXPECT_EQ(std::filesystem::current_path(), root_ / "Briefe");
    EXPECT_EQ(drives.Drive(), MountPointOf(Path("Briefe")));

    list.setCurrentRow(LineOf(list, "Alt"));
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(list.Directory(), Path("Briefe/Alt"));
    EXPECT_EQ(label.text().toStdString(), Path("Briefe/Alt"));

    // Up again through the way down.
    list.setCurrentRow(0);
    QTest::keyClick(&list, Qt::Key_Enter);
    EXPECT_EQ(list.Directory(), "/");
}

TEST_F(DirectoryListBoxTest, ADirectoryThatCannotBeEnteredKeepsTheFormerOne) {
    MakeDir("gesperrt");
    RefusingFileSystem fs;
    fs.refused.insert(Path("gesperrt"));
    DirectoryListBox list;
    // Set after construction, so the list was first filled from the real file system.
    list.SetFileSystem(fs);
    QSignalSpy failures(&list, &DirectoryListBox::failed);
    // The same refusal shows in two ways: a direct call throws, while opening the line by key
    // emits the signal. The count of one below shows that the thrown one did not also emit it.
    EXPECT_THROW(list.SetDirectory(Path("gesperrt")), EInOutError);
    EXPECT_EQ(list.Directory(), Path());
    list.setCurrentRow(LineOf(list, "gesperrt"));
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0][0].toString(), QStringLiteral("Dateizugriff verweigert"));
    EXPECT_EQ(list.Directory(), Path());
    EXPECT_EQ(std::filesystem::current_path(), root_);
}

TEST_F(DirectoryListBoxTest, TheSameTextChangesNothingNotEvenTheCurrentDirectory) {
    MakeDir("anderswo");
    DirectoryListBox list;
    // Moves the working directory behind the list's back, so that entering a directory again
    // becomes visible.
    std::filesystem::current_path(root_ / "anderswo");
    // The text equals the one the list already holds, so nothing is entered and the working
    // directory stays at "anderswo".
    list.SetDirectory(Path());
    EXPECT_EQ(std::filesystem::current_path(), root_ / "anderswo");
    // The trailing slash makes it a different text for the same place, which is enough for the
    // list to enter it.
    list.SetDirectory(Path() + "/");
    EXPECT_EQ(std::filesystem::current_path(), root_) << "another text for it enters it";
}

// A path and the room it gets. The room is counted in letters, so that a row keeps its meaning
// whatever font the test runs with.
struct ShortenRow {
    const char* name;
    const char* path;
    int widthInChars; // the label's width in widths of "x"
    bool shortened;
};

void PrintTo(const ShortenRow& row, std::ostream* out) {
    *out << row.name;
}

class ShortenedPathTest : public ::testing::TestWithParam<ShortenRow> {};

TEST_P(ShortenedPathTest, CutsAtTheFrontWithThreeDots) {
    const ShortenRow& row = GetParam();
    const QFontMetrics metrics(QApplication::font());
    const int width = row.widthInChars * metrics.horizontalAdvance(u'x');
    const QString path = QString::fromUtf8(row.path);
    const QString shown = ShortenedPath(path, metrics, width);
    // The three dots are the least that is ever shown, even where they are wider than the label;
    // that case is left out of the width check.
    if (shown != QStringLiteral("...")) {
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
    }
    if (row.shortened) {
        EXPECT_TRUE(shown.startsWith(QStringLiteral("...")));
        EXPECT_TRUE(path.endsWith(shown.mid(3)));
        // Not one more character would fit.
        const QString longer = QStringLiteral("...") + path.right(shown.size() - 2);
        // The shown text is three dots and size - 3 characters of the path, so size - 2 takes one
        // more. For "...2021" the size is 7, four characters are kept, and the trial uses five.
        EXPECT_GT(metrics.horizontalAdvance(longer), width);
    } else {
        EXPECT_EQ(shown, path);
    }
}

// In the last row the room is one "x" wide, so only the dots remain; even the trial "...h" has to
// be too wide.
const ShortenRow ShortenRows[] = {
    {"fits", "/home/anna", 40, false},
    {"too_long", "/home/anna/Dokumente/Briefe an die Versicherung/2021", 20, true},
    {"umlauts", "/srv/Übersicht/Größere Ablage/Bücher", 15, true},
    {"only_the_dots_fit", "/abcdefgh", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, ShortenedPathTest, ::testing::ValuesIn(ShortenRows),
                         [](const auto& info) { return std::string(info.param.name); });

class DriveComboBoxTest : public TempDirTest {};

TEST_F(DriveComboBoxTest, ChoosingAFileSystemReturnsToTheDirectoryLastUsedThere) {
    MakeDir("zuletzt");
    DirectoryListBox list;
    DriveComboBox drives;
    drives.SetDirList(&list);
    list.SetDriveCombo(&drives);
    list.SetDirectory(Path("zuletzt"));
    const QString mount = drives.Drive();
    EXPECT_EQ(mount, MountPointOf(Path("zuletzt")));
    // Going elsewhere on another file system, or to "/" on this one, and
    // choosing this file system again comes back.
    const int index = drives.currentIndex();
    // /proc is a file system of its own on Linux, so the drive box has to change with the list.
    list.SetDirectory("/proc");
    EXPECT_NE(drives.Drive(), mount);
    drives.setCurrentIndex(index);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself.
    emit drives.activated(index);
    // The list returns to the directory it left there, not to the mount point.
    EXPECT_EQ(list.Directory(), Path("zuletzt"));
}

TEST_F(DriveComboBoxTest, EveryFileSystemIsListedOnceTheUserReachesTheList) {
    DirectoryListBox list;
    DriveComboBox drives;
    drives.SetDirList(&list);
    list.SetDriveCombo(&drives);
    list.SetDirectory(Path());
    int mounted = 0;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        mounted += volume.isValid() && volume.isReady();
    // Until the user reaches it, the list holds the file system shown.
    EXPECT_EQ(drives.count(), 1);
    // Sent straight to the box, which needs no shown window or real focus. Gaining the focus is
    // what makes it fill its list.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&drives, &focus);
    EXPECT_EQ(drives.count(), mounted);
    // Filling the list must not change which file system is selected.
    EXPECT_EQ(drives.Drive(), MountPointOf(Path()));
}

TEST(Pictures, AreReadOnceAndSharedByEveryoneWhoAsks) {
    QWidget widget;
    const QIcon program = ProgramIcon();
    ASSERT_FALSE(program.isNull());
    // Copies of one QIcon share their cache key, while an icon loaded anew gets another. Equal
    // keys therefore show that the picture was kept and not read twice.
    EXPECT_EQ(ProgramIcon().cacheKey(), program.cacheKey());
    const QIcon help = Picture(QStringLiteral("hilfe"));
    ASSERT_FALSE(help.isNull());
    EXPECT_EQ(Picture(QStringLiteral("hilfe")).cacheKey(), help.cacheKey());
    EXPECT_NE(Picture(QStringLiteral("ok")).cacheKey(), help.cacheKey());
    // An unknown name gives a null icon and no error.
    EXPECT_TRUE(Picture(QStringLiteral("gibt-es-nicht")).isNull());
    const QIcon folder = StandardIcon(&widget, QStyle::SP_DirClosedIcon);
    ASSERT_FALSE(folder.isNull());
    EXPECT_EQ(StandardIcon(&widget, QStyle::SP_DirClosedIcon).cacheKey(), folder.cacheKey());
    EXPECT_NE(StandardIcon(&widget, QStyle::SP_DirOpenIcon).cacheKey(), folder.cacheKey());
}

class ListBoxTest : public ::testing::Test {
  protected:
    // Reads the texts from the model, in row order, and so needs no painted window.
    static QStringList Shown(const ListBox& box) {
        QStringList shown;
        for (int row = 0; row < box.model()->rowCount(); ++row)
            shown << box.model()->index(row, 0).data().toString();
        return shown;
    }
};

TEST_F(ListBoxTest, FollowsEveryChangeOfItsList) {
    VisibleList list;
    ListBox box;
    // Attached while the list is still empty, so the entries below can reach the box only as
    // changes.
    box.Attach(list);
    // "b" goes in before "a", which would show any sorting by the box.
    list.Append("b");
    list.Append("a");
    list.Append("Äpfel mit einem sehr langen Namen, der nicht in die Liste passt");
    EXPECT_EQ(Shown(box), (QStringList{"b", "a",
                                       "Äpfel mit einem sehr langen Namen, der nicht in die "
                                       "Liste passt"}))
        << "no sorting of its own";
    list.DeleteFirst();
    EXPECT_EQ(Shown(box).first(), QStringLiteral("a"));
    list.Clear();
    EXPECT_TRUE(Shown(box).isEmpty());
    // A long name is cut off at the edge: no scroll bar leads to the rest, and no dots replace it.
    EXPECT_EQ(box.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(box.textElideMode(), Qt::ElideNone);
}

TEST_F(ListBoxTest, SelectionsFollowEachOtherAndABatchShowsTheListsAtItsEnd) {
    VisibleList list;
    for (const char* entry : {"eins", "zwei", "drei"})
        list.Append(entry);
    ListBox box;
    // This time the list is filled already, so attaching has to take over the entries it holds.
    box.Attach(list);
    // The selection goes from the box to the list here, and from the list to the box two lines on.
    box.setCurrentIndex(box.model()->index(1, 0));
    EXPECT_EQ(list.Selected(), 1);
    list.Select(2);
    EXPECT_EQ(box.currentIndex().row(), 2);

    box.BeginBatch();
    EXPECT_FALSE(box.currentIndex().isValid()) << "no current entry while the engine works";
    EXPECT_EQ(list.Selected(), 2) << "the list keeps its selection";
    // Selects "eins", deletes it and selects the new first entry, "zwei". None of this may reach
    // the box before the batch ends.
    list.Select(0);
    list.DeleteFirst();
    list.Select(0);
    EXPECT_FALSE(box.currentIndex().isValid());
    box.EndBatch();
    EXPECT_EQ(Shown(box), (QStringList{"zwei", "drei"}));
    EXPECT_EQ(box.currentIndex().row(), 0);
    // The current row is also the one selected row; nothing of the selection from before the batch
    // is left.
    EXPECT_EQ(box.selectionModel()->selectedIndexes().size(), 1);
}

/// Notes every line a list box paints, with the rectangle it is given.
class PaintedLines : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Mutable because paint is const. The map is sorted by row, so its first entry is the top line
    // painted and its last one the bottom line.
    mutable std::map<int, QRect> lines;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        lines[index.row()] = option.rect;
        QStyledItemDelegate::paint(painter, option, index);
    }
};

/// A shown list box over a list of its own, ten and a half lines high.
class ShownListBoxTest : public ListBoxTest {
  protected:
    // Clears first, so a second call replaces the entries and the numbering starts at 0 again.
    void Fill(int count) {
        list_.Clear();
        for (int i = 0; i < count; ++i)
            list_.Append("Ordner/Brief " + std::to_string(i) + ".doc");
    }

    void Show() {
        box_.Attach(list_);
        box_.setItemDelegate(&painted_);
        line_ = box_.fontMetrics().height();
        // What the box needs around its viewport. It is added to the wanted height so that the
        // viewport itself gets ten and a half lines.
        const int frame = box_.height() - box_.viewport()->height();
        // The multiplication comes first on purpose: with lines of 16 pixels it gives 336 / 2 =
        // 168, ten and a half lines, whereas 21 / 2 on its own would be 10 in whole numbers.
        box_.resize(240, frame + line_ * 21 / 2);
        box_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box_));
        QApplication::processEvents();
        // The division drops the half line and leaves the 10 whole lines that the tests count as a
        // page.
        page_ = box_.viewport()->height() / line_;
        ASSERT_EQ(page_, 10);
    }

    /// The lines painted when the whole viewport is painted now.
    std::map<int, QRect> PaintAll() {
        painted_.lines.clear();
        // repaint paints before it returns, unlike update, so the map is filled when it is read.
        box_.viewport()->repaint();
        return painted_.lines;
    }

    QModelIndex Row(int row) const { return box_.model()->index(row, 0); }

    VisibleList list_; // outlives the box that observes it
    // Has to outlive the box as well, because setItemDelegate does not take ownership.
    PaintedLines painted_;
    ListBox box_;
    int line_ = 0;
    int page_ = 0;
};

TEST_F(ShownListBoxTest, PaintsTheLinesInViewWhereTheirRectanglesSayAndFindsThemByPoint) {
    Fill(1000);
    Show();
    // The scroll bar counts in lines: with 1000 entries and 10 to a page the last top line is 990.
    EXPECT_EQ(box_.verticalScrollBar()->maximum(), 1000 - page_);
    EXPECT_EQ(box_.verticalScrollBar()->pageStep(), page_);

    for (const int top : {0, 500, 1000 - page_}) {
        box_.verticalScrollBar()->setValue(top);
        const auto lines = PaintAll();
        // Ten whole lines and the half line below them, nothing else.
        const int last = std::min(top + page_, 999);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(last - top + 1)) << "top " << top;
        EXPECT_EQ(lines.begin()->first, top);
        for (const auto& [row, rect] : lines) {
            const QRect expected(0, (row - top) * line_, box_.viewport()->width(), line_);
            EXPECT_EQ(rect, expected) << "row " << row;
            EXPECT_EQ(box_.visualRect(Row(row)), expected) << "row " << row;
            EXPECT_EQ(box_.indexAt(expected.center()).row(), row);
        }
        // A row far outside the view, the last one at the top and otherwise the first, must not
        // get a rectangle that touches the viewport.
        EXPECT_FALSE(box_.visualRect(Row(top == 0 ? 999 : 0)).intersects(box_.viewport()->rect()));
    }
}

TEST_F(ShownListBoxTest, BelowTheLastLineIsNoEntry) {
    Fill(3);
    Show();
    EXPECT_EQ(box_.verticalScrollBar()->maximum(), 0);
    // Three lines cover the pixels from 0 to 3 * line_ - 1. The last of them still belongs to row
    // 2, and a point further down to no entry.
    EXPECT_EQ(box_.indexAt(QPoint(5, 3 * line_ - 1)).row(), 2);
    EXPECT_FALSE(box_.indexAt(QPoint(5, 3 * line_ + 1)).isValid());
    EXPECT_EQ(PaintAll().size(), 3u);
}

TEST_F(ShownListBoxTest, KeysMoveTheSelectionAndKeepItInView) {
    Fill(1000);
    Show();
    box_.setFocus();
    // Presses one key and checks the list's own selection, then that the selected line is wholly
    // in view and not merely its upper half.
    const auto press = [&](Qt::Key key, int expected) {
        QTest::keyClick(&box_, key);
        EXPECT_EQ(list_.Selected(), expected) << "after key " << key;
        EXPECT_TRUE(box_.viewport()->rect().contains(box_.visualRect(Row(expected))))
            << "after key " << key;
    };
    list_.Select(0);
    press(Qt::Key_Down, 1);
    // A page moves by one line less than fits, so one line stays as a link: 1 + 9 = 10, and
    // further down 998 - 9 = 989.
    press(Qt::Key_PageDown, 1 + page_ - 1);
    press(Qt::Key_End, 999);
    EXPECT_EQ(box_.verticalScrollBar()->value(), 1000 - page_);
    press(Qt::Key_Up, 998);
    press(Qt::Key_PageUp, 998 - (page_ - 1));
    press(Qt::Key_Home, 0);
    EXPECT_EQ(box_.verticalScrollBar()->value(), 0);
    // Already on the first entry, so the selection stays at 0 and does not jump to the end.
    press(Qt::Key_Up, 0);
}

TEST_F(ShownListBoxTest, AClickSelectsTheLineUnderTheMouseAndTheListMayMoveTheView) {
    Fill(1000);
    Show();
    box_.verticalScrollBar()->setValue(200);
    // The point lies in the middle of the fourth line in view, which is row 200 + 3.
    QTest::mouseClick(box_.viewport(), Qt::LeftButton, {}, QPoint(20, 3 * line_ + line_ / 2));
    EXPECT_EQ(list_.Selected(), 203);
    // A selection made in the list and not by the user also has to bring its row into view.
    list_.Select(640);
    EXPECT_EQ(box_.currentIndex().row(), 640);
    EXPECT_TRUE(box_.viewport()->rect().contains(box_.visualRect(Row(640))));
}

TEST_F(ShownListBoxTest, ANewListShowsFromItsTopAndTheScrollBarSpansIt) {
    Fill(50);
    Show();
    // Fifty entries allow a top line of up to 40, so 30 is a real position that the new list has
    // to reset.
    box_.verticalScrollBar()->setValue(30);
    box_.BeginBatch();
    // The list now holds 100000 entries while the box still counts 50, until EndBatch takes over
    // the new state.
    Fill(100000);
    EXPECT_EQ(box_.model()->rowCount(), 50) << "a batch shows the list at its end";
    box_.EndBatch();
    QApplication::processEvents();
    EXPECT_EQ(box_.verticalScrollBar()->value(), 0);
    EXPECT_EQ(box_.verticalScrollBar()->maximum(), 100000 - page_);
    const auto first = PaintAll();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.begin()->first, 0);
    box_.setFocus();
    QTest::keyClick(&box_, Qt::Key_End);
    EXPECT_EQ(list_.Selected(), 99999);
    const auto lines = PaintAll();
    ASSERT_FALSE(lines.empty());
    // Row 99999 is the last one painted, and the next line finds it again from the middle of its
    // rectangle.
    EXPECT_EQ(lines.rbegin()->first, 99999);
    EXPECT_EQ(box_.indexAt(lines.rbegin()->second.center()).row(), 99999);

    // Lines removed one by one, as a double-click drops them, leave no
    // scroll room behind.
    for (int i = 0; i < 5; ++i)
        list_.Delete(list_.Count() - 1);
    QApplication::processEvents();
    EXPECT_EQ(box_.verticalScrollBar()->maximum(), 100000 - 5 - page_);
    const auto shorter = PaintAll();
    ASSERT_FALSE(shorter.empty());
    EXPECT_EQ(shorter.rbegin()->first, 99994);
}

} // namespace
} // namespace warolin::test

namespace warolin::test {
namespace {

// One way of handing over a path, with the directory the list should show afterwards.
struct OpenRow {
    const char* name;
    /// How the path reaches the list.
    enum class Way { Drop, Paste, CtrlL } way;
    /// The text handed over; "%1" stands for the test directory.
    const char* text;
    const char* expected; // relative to the test directory; nullptr: unchanged
};

// A folder is opened, whereas a file or plain words leave the list where it was. The pasted URL
// has blanks in front, a line break behind and an encoded blank, and must still lead to "Briefe
// 2021".
const OpenRow OpenRows[] = {
    {"drop a folder", OpenRow::Way::Drop, "file://%1/Briefe 2021", "Briefe 2021"},
    {"drop a file", OpenRow::Way::Drop, "file://%1/Briefe 2021/Brief.doc", nullptr},
    {"paste a path", OpenRow::Way::Paste, "%1/Übersicht", "Übersicht"},
    {"paste a URL with blanks", OpenRow::Way::Paste, "  file://%1/Briefe%202021\n", "Briefe 2021"},
    {"paste words", OpenRow::Way::Paste, "kein Pfad", nullptr},
    {"Ctrl+L and a path", OpenRow::Way::CtrlL, "%1/Übersicht", "Übersicht"},
};

void PrintTo(const OpenRow& row, std::ostream* out) {
    *out << row.name;
}

class DirectoryOpenTest : public DirectoryListBoxTest,
                          public ::testing::WithParamInterface<OpenRow> {};

TEST_P(DirectoryOpenTest, ADroppedPastedOrTypedFolderBecomesTheDirectory) {
    const OpenRow& row = GetParam();
    MakeDir("Briefe 2021");
    MakeDir("Übersicht");
    MakeDir("anderswo");
    MakeFile("Briefe 2021/Brief.doc", 0);
    DirectoryListBox list;
    // Starts in a third directory, so a row that changes nothing can be told from one that opens a
    // folder.
    list.SetDirectory(Path("anderswo"));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // arg replaces the lowest-numbered marker, which is %1. The %20 in the pasted URL would count
    // as a marker too, but stays as it is, and a text without a marker comes back unchanged.
    const QString text = QString::fromUtf8(row.text).arg(QString::fromStdString(Path()));

    switch (row.way) {
    case OpenRow::Way::Drop: {
        QMimeData data;
        data.setUrls({QUrl(text)});
        const QPoint at = list.viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list.viewport(), &enter);
        // The answer is given as soon as the drag enters: a folder is accepted, a file is not.
        EXPECT_EQ(enter.isAccepted(), row.expected != nullptr);
        // Sent even where the drag was turned down, so the drop itself must also leave a file
        // unopened.
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list.viewport(), &drop);
        break;
    }
    case OpenRow::Way::Paste:
        QGuiApplication::clipboard()->setText(text);
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_V, Qt::ControlModifier);
        break;
    case OpenRow::Way::CtrlL:
        // Queued before the key is pressed, because the dialog is modal and keeps the key press
        // from returning. The timer fires inside the dialog's own loop and closes it.
        QTimer::singleShot(0, &list, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // The dialog offers the present directory as the text to start from.
            EXPECT_EQ(dialog->textValue().toStdString(), Path("anderswo"));
            dialog->setTextValue(text);
            dialog->accept();
        });
        QTest::keyClick(&list, Qt::Key_L, Qt::ControlModifier);
        break;
    }
    EXPECT_EQ(list.Directory(), row.expected ? Path(row.expected) : Path("anderswo"));
}

INSTANTIATE_TEST_SUITE_P(Rows, DirectoryOpenTest, ::testing::ValuesIn(OpenRows),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // Here blanks are not the only forbidden characters: "Ctrl+L and a
                             // path" becomes "Ctrl_L_and_a_path". The cast is needed because
                             // isalnum is undefined for negative char values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_F(DirectoryListBoxTest, ALongNameIsElidedInTheMiddleAndShownWholeAsTooltip) {
    // Together with its ending the name has 124 characters, far more than a list 217 pixels wide
    // can show.
    const std::string longName(120, 'x');
    MakeDir(longName + "ende");
    MakeDir("kurz");
    QLabel label;
    DirectoryListBox list;
    list.SetDirLabel(&label);
    list.resize(217, 145);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_EQ(list.textElideMode(), Qt::ElideMiddle);
    const int longLine = LineOf(list, QString::fromStdString(longName + "ende"));
    // Ends the test if the line is missing, because item gives a null pointer for row -1.
    ASSERT_GE(longLine, 0);
    EXPECT_EQ(list.item(longLine)->toolTip().toStdString(), longName + "ende");
    // A name that fits gets no tooltip.
    EXPECT_TRUE(list.item(LineOf(list, "kurz"))->toolTip().isEmpty());

    // The linked label shortens a long directory at its front and shows it
    // whole as its tooltip.
    list.SetDirectory(Path(longName + "ende"));
    EXPECT_TRUE(label.text().startsWith(QStringLiteral("...")));
    EXPECT_EQ(label.toolTip().toStdString(), Path(longName + "ende"));
    list.SetDirectory(Path());
    // The tooltip has to go once the path fits again, or it would name the directory that was
    // left.
    EXPECT_TRUE(label.toolTip().isEmpty());
}

TEST_F(DirectoryListBoxTest, AListFilledWhileHiddenShowsItsDirectoryAtTheTop) {
    MakeDir("a/b/c/d/e/f/g/h");
    // The eight subdirectories give the list enough lines below "h" to scroll it up to the top
    // edge.
    for (const char* name : {"1", "2", "3", "4", "5", "6", "7", "8"})
        MakeDir(std::string("a/b/c/d/e/f/g/h/") + name);
    DirectoryListBox list;
    // The list is filled before it has its size or is shown, so the right scroll position has to
    // be found later, when it appears.
    list.SetDirectory(Path("a/b/c/d/e/f/g/h"));
    list.resize(217, 80);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QApplication::processEvents();
    const int current = LineOf(list, "h");
    // The root, at least one part for the test's directory and "a" to "g" come before "h", which
    // puts it at row 9 or later.
    ASSERT_GT(current, 4) << "the way down is longer than the list is high";
    EXPECT_EQ(list.currentRow(), current);
    // Two pixels below the upper edge lies the first visible line, and that must be the directory
    // itself.
    EXPECT_EQ(list.indexAt(QPoint(5, 2)).row(), current);
}

TEST_F(DirectoryListBoxTest, RefreshShowsNewDirectoriesAndKeepsTheSelection) {
    MakeDir("Alt");
    MakeDir("Zeit");
    DirectoryListBox list;
    list.setCurrentRow(LineOf(list, "Zeit"));
    MakeDir("Neu");
    std::filesystem::remove(root_ / "Alt");
    // One directory has come and one has gone since the list was filled, so a single call has to
    // add a line and drop another.
    list.Refresh();
    EXPECT_GE(LineOf(list, "Neu"), 0);
    EXPECT_EQ(LineOf(list, "Alt"), -1);
    // Checked first because the next line reads the text through this pointer.
    ASSERT_NE(list.currentItem(), nullptr);
    EXPECT_EQ(list.currentItem()->text(), QStringLiteral("Zeit"));
}

} // namespace
} // namespace warolin::test
