// The widgets of the windows: the spin edit, the directory list with its
// drive box and label, and the list boxes over visible lists.
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "DirectoryListBox.h"
#include "DriveComboBox.h"
#include "Errors.h"
#include "ListBox.h"
#include "SpinEdit.h"
#include "UiTestSupport.h"

namespace warolin::test {
namespace {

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
    spin.findChild<QLineEdit*>()->setText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(spin.Value(), GetParam().value);
}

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
    edit->setText(QStringLiteral("kein Wert"));
    spin.stepBy(1);
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    spin.SetValue(-1);
    spin.stepBy(-1);
    EXPECT_EQ(spin.Value(), -2);
    spin.SetValue(2147483647);
    spin.stepBy(1);
    EXPECT_EQ(spin.Value(), 2147483647);
}

TEST(SpinEditTyping, RefusesCharactersOtherThanDigitsAndSigns) {
    SpinEdit spin;
    spin.show();
    auto* edit = spin.findChild<QLineEdit*>();
    edit->clear();
    spin.setFocus();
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
    int LineOf(const DirectoryListBox& list, const QString& text) {
        for (int i = 0; i < list.count(); ++i)
            if (list.item(i)->text() == text)
                return i;
        return -1;
    }
};

TEST_F(DirectoryListBoxTest, ShowsTheWayDownAndTheSubdirectoriesInAlphabeticalOrder) {
    for (const char* name : {"zeta", "Äpfel", "alpha", "Beta", ".versteckt", "mit Leerzeichen"})
        MakeDir(name);
    MakeFile("keine-datei.txt", 0);
    DirectoryListBox list;
    EXPECT_EQ(list.Directory(), Path());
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
    list.SetDirLabel(&label);
    list.SetDriveCombo(&drives);
    drives.SetDirList(&list);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    const QRect line = list.visualItemRect(list.item(LineOf(list, "Briefe")));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_EQ(list.Directory(), Path()) << "selecting alone changes nothing";
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_EQ(list.Directory(), Path("Briefe"));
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
    list.SetFileSystem(fs);
    QSignalSpy failures(&list, &DirectoryListBox::failed);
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
    std::filesystem::current_path(root_ / "anderswo");
    list.SetDirectory(Path());
    EXPECT_EQ(std::filesystem::current_path(), root_ / "anderswo");
    list.SetDirectory(Path() + "/");
    EXPECT_EQ(std::filesystem::current_path(), root_) << "another text for it enters it";
}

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
    if (shown != QStringLiteral("...")) {
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
    }
    if (row.shortened) {
        EXPECT_TRUE(shown.startsWith(QStringLiteral("...")));
        EXPECT_TRUE(path.endsWith(shown.mid(3)));
        // Not one more character would fit.
        const QString longer = QStringLiteral("...") + path.right(shown.size() - 2);
        EXPECT_GT(metrics.horizontalAdvance(longer), width);
    } else {
        EXPECT_EQ(shown, path);
    }
}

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
    list.SetDirectory("/proc");
    EXPECT_NE(drives.Drive(), mount);
    drives.setCurrentIndex(index);
    emit drives.activated(index);
    EXPECT_EQ(list.Directory(), Path("zuletzt"));
}

class ListBoxTest : public ::testing::Test {
  protected:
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
    box.Attach(list);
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
    EXPECT_EQ(box.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(box.textElideMode(), Qt::ElideNone);
}

TEST_F(ListBoxTest, SelectionsFollowEachOtherAndABatchShowsTheListsAtItsEnd) {
    VisibleList list;
    for (const char* entry : {"eins", "zwei", "drei"})
        list.Append(entry);
    ListBox box;
    box.Attach(list);
    box.setCurrentIndex(box.model()->index(1, 0));
    EXPECT_EQ(list.Selected(), 1);
    list.Select(2);
    EXPECT_EQ(box.currentIndex().row(), 2);

    box.BeginBatch();
    EXPECT_FALSE(box.currentIndex().isValid()) << "no current entry while the engine works";
    EXPECT_EQ(list.Selected(), 2) << "the list keeps its selection";
    list.Select(0);
    list.DeleteFirst();
    list.Select(0);
    EXPECT_FALSE(box.currentIndex().isValid());
    box.EndBatch();
    EXPECT_EQ(Shown(box), (QStringList{"zwei", "drei"}));
    EXPECT_EQ(box.currentIndex().row(), 0);
    EXPECT_EQ(box.selectionModel()->selectedIndexes().size(), 1);
}

} // namespace
} // namespace warolin::test
