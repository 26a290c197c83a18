// The main window on Qt's offscreen platform: its controls, the command
// line, the accelerators and the failure report of its creation handler.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Help.h"
#include "Look.h"
#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

// Creates the windows with scripted dialogs and a file system that can be told to refuse
// directories. Both are members, so a test can prepare them before creating the windows, and they
// live longer than the windows it holds.
class MainWindowTest : public TempDirTest {
  protected:
    Windows Create(const std::vector<std::string>& parameters = {}) {
        return CreateWindows(parameters, dialogs_, fs_);
    }
    // Focus checks need an active window, because the application reports no focus widget without
    // one. A failed assertion in here ends only this helper; the calling test goes on.
    static void Activate(QWidget* window) {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    ScriptedDialogs dialogs_;
    RefusingFileSystem fs_;
};

// One expected control. The class name is the one from the meta-object, with its namespace, and a
// null text means that the text is not checked.
struct ControlRow {
    const char* name;
    const char* className;
    QRect geometry; // width and height 0: the control sizes itself to its text
    const char* text;
};

// Positions count from the control's parent. The texts hold the raw caption with its ampersand, so
// a row also fixes the accelerator letter: the two drive labels read the same but answer to L and
// W.
const ControlRow MainControls[] = {
    {"Bevel1", "QFrame", {0, 8, 233, 257}, nullptr},
    {"Label3", "QLabel", {8, 16, 0, 0}, "Quellverzeichnis"},
    {"Bevel4", "QFrame", {8, 32, 217, 9}, nullptr},
    {"Dir1", "QLabel", {8, 48, 0, 0}, nullptr},
    {"DirectoryListBox1", "warolin::DirectoryListBox", {8, 72, 217, 145}, nullptr},
    {"Label1", "QLabel", {8, 224, 0, 0}, "&Laufwerk"},
    {"DriveComboBox1", "warolin::DriveComboBox", {8, 240, 217, 19}, nullptr},
    {"Bevel2", "QFrame", {248, 8, 233, 257}, nullptr},
    {"Label4", "QLabel", {256, 16, 0, 0}, "Zielverzeichnis"},
    {"Bevel5", "QFrame", {256, 32, 217, 9}, nullptr},
    {"Dir2", "QLabel", {256, 48, 0, 0}, nullptr},
    {"DirectoryListBox2", "warolin::DirectoryListBox", {256, 72, 217, 145}, nullptr},
    {"Label2", "QLabel", {256, 224, 0, 0}, "Lauf&werk"},
    {"DriveComboBox2", "warolin::DriveComboBox", {256, 240, 217, 19}, nullptr},
    {"Bevel3", "QFrame", {248, 272, 233, 121}, nullptr},
    {"Optionen", "QLabel", {256, 280, 0, 0}, "&Optionen"},
    {"CheckBox1", "QCheckBox", {256, 296, 177, 17}, "&Unterverzeichnisse einbeziehen"},
    {"CheckBox2", "QCheckBox", {256, 312, 129, 17}, "&Versteckte Dateien"},
    {"CheckBox3", "QCheckBox", {256, 328, 97, 17}, "S&ystemdateien"},
    {"CheckBox4", "QCheckBox", {256, 344, 129, 17}, "&Nur Lese Dateien"},
    {"Label5", "QLabel", {416, 352, 0, 0}, "Such&maske"},
    {"Edit1", "QLineEdit", {336, 368, 137, 21}, "*.*"},
    {"StartBtn", "warolin::BitBtn", {16, 280, 97, 97}, "&Einlesen"},
    {"BitBtn1", "warolin::BitBtn", {128, 280, 97, 33}, "&Hilfe"},
    {"InfoBtn", "warolin::BitBtn", {128, 312, 97, 33}, "&Info"},
    {"Beenden", "warolin::BitBtn", {128, 344, 97, 33}, "&Beenden"},
    {"textlabel1", "QLabel", {16, 400, 0, 0}, "Mindestens"},
    {"SpinEdit1", "warolin::SpinEdit", {80, 400, 65, 22}, nullptr},
    {"Label7", "QLabel", {160, 400, 0, 0}, "Tage und maximal"},
    {"SpinEdit2", "warolin::SpinEdit", {272, 400, 65, 22}, nullptr},
    {"Label8", "QLabel", {344, 400, 0, 0}, "Tage"},
};

// The button case goes through the common base class and so covers check boxes as well as push
// buttons. Lists, combo boxes and spin edits give an empty string, which is why their rows carry
// no text.
QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    return {};
}

/// Checks names, kinds, places, sizes and texts, and that every text fits.
void ExpectControls(QWidget* form, const ControlRow* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const ControlRow& row = rows[i];
        SCOPED_TRACE(row.name);
        auto* control = form->findChild<QWidget*>(QString::fromLatin1(row.name));
        // Ends the whole function, as the lines below need the control; the rows after a missing
        // one are then not checked.
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->metaObject()->className(), row.className);
        // Only a label may leave its size open. Such a row checks the position and that the label
        // is at least as wide as its text needs; a zero width on another kind of control would be
        // compared as a real size and fail.
        if (auto* label = qobject_cast<QLabel*>(control); label && row.geometry.width() == 0) {
            EXPECT_EQ(control->pos(), row.geometry.topLeft());
            EXPECT_GE(control->width(), control->sizeHint().width()) << "text cut";
        } else {
            EXPECT_EQ(control->geometry(), row.geometry);
        }
        if (row.text) {
            EXPECT_EQ(TextOf(control), QString::fromUtf8(row.text));
        }
        // Buttons and check boxes have a fixed size that does not grow with the caption, so the
        // width of the text is compared with the room for it.
        if (qobject_cast<QCheckBox*>(control) || qobject_cast<QPushButton*>(control)) {
            EXPECT_LE(CaptionWidth(control), CaptionRoom(control)) << "text cut";
        }
    }
}

/// The names of the controls that Tab visits from `first`, in order.
QStringList TabOrder(QWidget* window, QWidget* first, int steps) {
    // The window has to be active already, otherwise the focus set here is not reported by the
    // application.
    first->setFocus(Qt::TabFocusReason);
    QStringList names;
    for (int i = 0; i < steps; ++i) {
        QWidget* focus = QApplication::focusWidget();
        // A spin edit's text field stands for the spin edit.
        while (focus && focus->objectName().isEmpty())
            focus = focus->parentWidget();
        // The name is noted before Tab is pressed, so the list begins with the first control
        // itself, and the Tab after the last name has no effect on the result.
        names << (focus ? focus->objectName() : QStringLiteral("(none)"));
        // The key goes to the widget that really holds the focus, not to the named parent found
        // above, since for a spin edit that is the inner text field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    Q_UNUSED(window);
    return names;
}

TEST_F(MainWindowTest, ControlsHaveTheirNamesPlacesAndTexts) {
    Windows windows = Create();
    TMainForm& main = *windows.MainForm;
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Warolin"));
    auto* client = main.findChild<QWidget*>(QStringLiteral("ClientArea"));
    ASSERT_NE(client, nullptr);
    // The controls of fixed size reach to 248 + 233 = 481 across and 400 + 22 = 422 down, so the
    // area leaves two pixels beyond them on each of these sides.
    EXPECT_EQ(client->size(), QSize(483, 424));
    ExpectControls(&main, MainControls, std::size(MainControls));
    // These starting values are also what the rows of the parameter test expect wherever the
    // command line changes nothing, so both places have to change together.
    EXPECT_EQ(main.Controls().SpinEdit1->Value(), 365);
    EXPECT_EQ(main.Controls().SpinEdit2->Value(), 730);
    EXPECT_TRUE(main.Controls().CheckBox1->isChecked());
    EXPECT_FALSE(main.Controls().CheckBox2->isChecked());
    EXPECT_FALSE(main.Controls().CheckBox3->isChecked());
    EXPECT_FALSE(main.Controls().CheckBox4->isChecked());
    // The window font is the 11-pixel substitute of "MS Sans Serif", the
    // buttons' font 13 pixels.
    EXPECT_EQ(main.Controls().Label3->font().pixelSize(), 11);
    // The font's own family is only the one asked for. QFontInfo tells which font is really used,
    // so this also fails where the substitute is not installed.
    EXPECT_EQ(QFontInfo(main.Controls().Label3->font()).family(),
              QStringLiteral("Liberation Sans"));
    EXPECT_EQ(main.Controls().StartBtn->font().pixelSize(), 13);
}

TEST_F(MainWindowTest, TabVisitsTheControlsInTheirOrder) {
    Windows windows = Create();
    TMainForm& main = *windows.MainForm;
    Activate(&main);
    const QStringList expected = {
        "DirectoryListBox1", "DriveComboBox1", "DirectoryListBox2", "DriveComboBox2", "CheckBox1",
        "CheckBox2",         "CheckBox3",      "CheckBox4",         "Edit1",          "StartBtn",
        "BitBtn1",           "InfoBtn",        "Beenden",           "SpinEdit1",      "SpinEdit2",
        "DirectoryListBox1"};
    // Fifteen controls take part and the first is named again at the end, so sixteen steps also
    // prove that Tab goes round.
    EXPECT_EQ(TabOrder(&main, main.Controls().DirectoryListBox1, expected.size()), expected);
}

TEST_F(MainWindowTest, FirstShowingFocusesTheSourceList) {
    Windows windows = Create();
    windows.MainForm->ShowCentred();
    ASSERT_TRUE(QTest::qWaitForWindowActive(windows.MainForm.get()));
    // The focus is on the first control of the Tab order without any key having been pressed.
    EXPECT_EQ(QApplication::focusWidget(), windows.MainForm->Controls().DirectoryListBox1);
}

TEST_F(MainWindowTest, AWindowSmallerThanItsLayoutScrolls) {
    Windows windows = Create();
    TMainForm& main = *windows.MainForm;
    main.show();
    // 200 by 150 is smaller than the layout's 483 by 424 in both directions, so both scroll bars
    // are needed. The events are processed so that the new size has taken effect before the bars
    // are checked.
    main.resize(200, 150);
    QApplication::processEvents();
    auto* scroll = main.findChild<QScrollArea*>(QStringLiteral("ScrollBox"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // The controls keep their places in the layout.
    EXPECT_EQ(main.Controls().Edit1->geometry(), QRect(336, 368, 137, 21));
}

// One command line and the state of the controls it must lead to. Rows list the full state, so an
// option that changes a neighbouring setting by mistake is noticed too.
struct ParameterRow {
    const char* name;
    std::vector<std::string> parameters;
    // The first directory that exists becomes the source and the next one the target. Missing ones
    // are passed over and take no place, and a third one replaces the target.
    std::string source; // relative to the test directory; "." is the directory itself
    // A relative target counts from the source just entered: "Alte Briefe" followed by "Archiv"
    // gives "Alte Briefe/Archiv". Without a second directory the target stays at the test
    // directory.
    std::string target;
    // The mask is taken as it stands after the letter, blanks included, and may be empty.
    std::string mask;
    // A switch changes with a plus or minus after its letter. The bare letter leads to the
    // starting value, so "-S-" followed by "-S" ends with subdirectories on, while "-H" alone
    // leaves hidden files off.
    bool subdirs, hidden, system, readOnly;
    // Numbers may be negative or hexadecimal: "-X$1E" gives 30. Text that is not wholly a number,
    // an empty one or 2147483648, one more than a signed 32-bit integer holds, leaves the bound at
    // its former value.
    int minDays, maxDays;
    // The bare letter sets a flag. A minus after the letter does not set it, but does not clear it
    // either: "-A" followed by "-A-" still leaves it set.
    bool autoAll, autoDelete;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of the
// row. Failure messages then show the row's name instead of its raw content.
void PrintTo(const ParameterRow& row, std::ostream* out) {
    *out << row.name;
}

class MainWindowParameterTest : public MainWindowTest,
                                public ::testing::WithParamInterface<ParameterRow> {};

TEST_P(MainWindowParameterTest, TheCommandLineLandsInTheControls) {
    const ParameterRow& row = GetParam();
    // The directories are made before the windows, because the command line is applied while these
    // are created and passes over directories that do not exist.
    MakeDir("Alte Briefe/Archiv");
    MakeDir("Übersicht");
    MakeDir(".versteckt");
    MakeDir("Ziel");
    // A row cannot know the path of the temporary directory, so the prefix "ROOT/" stands for it:
    // "ROOT/Ziel" becomes the full path of "Ziel". Other parameters are passed on unchanged, which
    // is how relative directories are tested.
    std::vector<std::string> parameters;
    for (const auto& parameter : row.parameters)
        parameters.push_back(parameter.rfind("ROOT/", 0) == 0 ? Path(parameter.substr(5))
                                                              : parameter);
    Windows windows = Create(parameters);
    TMainForm& main = *windows.MainForm;
    auto& c = main.Controls();
    const auto expectDir = [this](const std::string& relative) {
        return relative == "." ? Path() : Path(relative);
    };
    EXPECT_EQ(c.DirectoryListBox1->Directory(), expectDir(row.source));
    EXPECT_EQ(c.DirectoryListBox2->Directory(), expectDir(row.target));
    EXPECT_EQ(c.Edit1->text().toStdString(), row.mask);
    EXPECT_EQ(c.CheckBox1->isChecked(), row.subdirs);
    EXPECT_EQ(c.CheckBox2->isChecked(), row.hidden);
    EXPECT_EQ(c.CheckBox3->isChecked(), row.system);
    EXPECT_EQ(c.CheckBox4->isChecked(), row.readOnly);
    EXPECT_EQ(c.SpinEdit1->Value(), row.minDays);
    EXPECT_EQ(c.SpinEdit2->Value(), row.maxDays);
    EXPECT_EQ(main.Flags().AutoAll, row.autoAll);
    EXPECT_EQ(main.Flags().AutoDelete, row.autoDelete);
    // The settings the reading takes are the controls' values.
    const Settings settings = main.CurrentSettings();
    EXPECT_EQ(settings.SourceDir, expectDir(row.source));
    EXPECT_EQ(settings.TargetDir, expectDir(row.target));
    EXPECT_EQ(settings.Mask, row.mask);
    EXPECT_EQ(settings.MinDays, row.minDays);
    EXPECT_EQ(settings.MaxDays, row.maxDays);
    // The linked label shows the source directory.
    EXPECT_EQ(c.Dir1->text().toStdString(), expectDir(row.source));
    // Refused numbers, unknown options and missing directories are passed over without a message,
    // so no row may report a failure.
    EXPECT_TRUE(dialogs_.failures.empty());
}

// clang-format off
// name, parameters, source, target, mask, subdirectories, hidden, system,
// read-only, lower and upper bound, AutoAll, AutoDelete
const ParameterRow ParameterRows[] = {
    {"defaults", {}, ".", ".", "*.*", true, false, false, false, 365, 730, false, false},
    {"every_option", {"-S-", "-H+", "-Y+", "-R+", "-M*.doc", "-I10", "-X$1E"},
     ".", ".", "*.doc", false, true, true, true, 10, 30, false, false},
    {"small_letters", {"-s-", "-h+", "-mBrief*", "-i-5"},
     ".", ".", "Brief*", false, true, false, false, -5, 730, false, false},
    {"bare_switches", {"-S-", "-S", "-H", "-Y", "-R"},
     ".", ".", "*.*", true, false, false, false, 365, 730, false, false},
    {"mask_with_blank", {"-M*.alt 1"},
     ".", ".", "*.alt 1", true, false, false, false, 365, 730, false, false},
    {"empty_mask", {"-M"}, ".", ".", "", true, false, false, false, 365, 730, false, false},
    {"numbers_refused", {"-I10x", "-X", "-I+", "-X2147483648"},
     ".", ".", "*.*", true, false, false, false, 365, 730, false, false},
    {"no_options", {"--A", "-", "-Q", "-Z+"},
     ".", ".", "*.*", true, false, false, false, 365, 730, false, false},
    {"unattended_flags", {"-A", "-A-", "-L"},
     ".", ".", "*.*", true, false, false, false, 365, 730, true, true},
    {"minus_keeps_flag_unset", {"-A-", "-L-"},
     ".", ".", "*.*", true, false, false, false, 365, 730, false, false},
    {"relative_target_counts_from_source", {"Alte Briefe", "Archiv"},
     "Alte Briefe", "Alte Briefe/Archiv", "*.*", true, false, false, false, 365, 730, false, false},
    {"missing_directory_passed_over", {"fehlt", "Übersicht", "ROOT/.versteckt"},
     "Übersicht", ".versteckt", "*.*", true, false, false, false, 365, 730, false, false},
    {"third_directory_replaces_target", {"ROOT/Übersicht", "ROOT/Ziel", "ROOT/Alte Briefe/"},
     "Übersicht", "Alte Briefe", "*.*", true, false, false, false, 365, 730, false, false},
    {"days_in_two_parameters", {"-I", "10"},
     ".", ".", "*.*", true, false, false, false, 365, 730, false, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, MainWindowParameterTest, ::testing::ValuesIn(ParameterRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, ADirectoryThatCannotBeEnteredStopsTheParameters) {
    MakeDir("gesperrt");
    MakeDir("frei");
    // The refusal has to be in place before the windows are created, as the directories are
    // entered during that call. The directory exists, so it is not simply passed over as a missing
    // one.
    fs_.refused.insert(Path("gesperrt"));
    Windows windows = Create({Path("frei"), Path("gesperrt"), "-M*.txt"});
    TMainForm& main = *windows.MainForm;
    // Asserted rather than expected, because the next line reads the first entry.
    ASSERT_EQ(dialogs_.failures.size(), 1u);
    EXPECT_EQ(dialogs_.failures[0], "Dateizugriff verweigert");
    // The parameters before the failing one hold, those after it do not.
    EXPECT_EQ(main.Controls().DirectoryListBox1->Directory(), Path("frei"));
    // The target still stands at the test directory: neither entering the source nor the refused
    // second directory has moved it.
    EXPECT_EQ(main.Controls().DirectoryListBox2->Directory(), Path());
    EXPECT_EQ(main.Controls().Edit1->text(), QStringLiteral("*.*"));
    // Entering the source also changes the working directory of the process, and the refused
    // directory leaves it there.
    EXPECT_EQ(std::filesystem::current_path(), root_ / "frei");
    // The help file is set all the same, beside the executable.
    EXPECT_TRUE(HelpFile().endsWith(QStringLiteral("/Warolin.hlp")));
    EXPECT_EQ(QFileInfo(HelpFile()).absolutePath(), QCoreApplication::applicationDirPath());
}

TEST_F(MainWindowTest, AcceleratorsMoveTheFocusOrToggle) {
    Windows windows = Create();
    TMainForm& main = *windows.MainForm;
    auto& c = main.Controls();
    Activate(&main);
    // The letter belongs to the label beside the field, not to the field itself, which has no
    // caption; the label passes the focus on.
    QTest::keyClick(&main, Qt::Key_M, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), c.Edit1);
    QTest::keyClick(&main, Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), c.CheckBox1);
    // A click that an accelerator animates lands after a delay; past the
    // double-click interval it has surely landed.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_TRUE(c.CheckBox1->isChecked()) << "Alt+O only moves the focus";
    QTest::keyClick(&main, Qt::Key_U, Qt::AltModifier);
    QTest::qWait(300); // the click that an accelerator animates
    // Here the letter is in the check box's own caption, so the box is toggled: it started ticked,
    // and one click unticks it.
    EXPECT_FALSE(c.CheckBox1->isChecked());
    QTest::keyClick(&main, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), c.DriveComboBox1);
    QTest::keyClick(&main, Qt::Key_W, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), c.DriveComboBox2);
}

TEST_F(MainWindowTest, HelpButtonAndF1AskForContextOne) {
    Windows windows = Create();
    TMainForm& main = *windows.MainForm;
    Activate(&main);
    main.Controls().BitBtn1->click();
    // The key is sent to a field rather than to the window, so this also shows that F1 works while
    // a control inside has the focus.
    QTest::keyClick(main.Controls().Edit1, Qt::Key_F1);
    EXPECT_EQ(dialogs_.helpContexts, (std::vector<int>{1, 1}));
}

TEST_F(MainWindowTest, ClosingTheMainWindowEndsTheProgram) {
    Windows windows = Create();
    windows.MainForm->ShowCentred();
    // A second window is open, so hiding the main window alone would not do: the program has to
    // end although another window was visible.
    windows.ListenForm->show();
    // The click waits in the queue until the event loop runs. Clicked directly, the button would
    // ask for the end before there is a loop to leave, and the request would be lost.
    QTimer::singleShot(0, windows.MainForm.get(),
                       [&] { windows.MainForm->Controls().Beenden->click(); });
    EXPECT_TRUE(RunUntilQuit());
    EXPECT_FALSE(windows.MainForm->isVisible());
    EXPECT_FALSE(windows.ListenForm->isVisible()) << "the other windows go with it";
}

// Directory names that QLabel would take for rich text in its automatic mode: an entity, which
// would be shown as another character, and tags, which would vanish from the path.
const char* const MarkupNames[] = {"a&lt;b", "<i>Z", "<b>fett<b>"};

class MarkupNameTest : public MainWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MarkupNameTest, PathsAndStatusAreShownLiterally) {
    const std::string name = GetParam();
    // Guards the rows themselves: a name that Qt does not take for rich text would be shown
    // correctly even without the plain format.
    ASSERT_TRUE(Qt::mightBeRichText(QString::fromStdString(name))) << "the row proves nothing";
    MakeDir(name);
    MakeDir(name + " Ziel");
    Windows windows = Create({Path(name), Path(name + " Ziel")});
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    auto& m = windows.MainForm->Controls();
    auto& l = windows.ListenForm->Controls();
    for (QLabel* label : {m.Dir1, m.Dir2, l.Label6, l.Label8, l.StatusLabel}) {
        SCOPED_TRACE(label->objectName().toStdString());
        // The format is checked as well as the text, because text() returns the string that was
        // set, however the label draws it.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(l.Label6->text().toStdString(), Path(name));
    EXPECT_EQ(m.Dir1->text().toStdString(), Path(name));
}

// The rows are named by index, since names of tests may hold only letters, digits and underscores
// and these strings have other characters.
INSTANTIATE_TEST_SUITE_P(Rows, MarkupNameTest, ::testing::ValuesIn(MarkupNames),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(MainWindowTest, ReturningAfterAnActionShowsTheNewDirectories) {
    MakeDir("Quelle/Briefe");
    MakeDir("Ziel");
    MakeFile("Quelle/Briefe/Brief.doc", 400);
    Windows windows = Create({Path("Quelle"), Path("Ziel")});
    TMainForm& main = *windows.MainForm;
    Activate(&main);
    auto& m = main.Controls();
    auto lines = [](DirectoryListBox* list) {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    };
    // Shows that the entry is missing beforehand, so that finding it later can only come from the
    // list having been read again.
    ASSERT_FALSE(lines(m.DirectoryListBox2).contains(QStringLiteral("Briefe")));
    const int selected = m.DirectoryListBox2->currentRow();
    m.StartBtn->click();
    TListenForm& listen = *windows.ListenForm;
    listen.Controls().MFVerz1->click();
    // The directory must really exist on disk before the list is judged; otherwise a failed action
    // would look like a list that was not refreshed.
    ASSERT_TRUE(Exists("Ziel/Briefe"));
    // The main window was activated earlier in the test. Going through the other window makes it
    // lose the activation, so that the next line is a real return to it.
    Activate(&listen);
    Activate(&main);
    EXPECT_TRUE(lines(m.DirectoryListBox2).contains(QStringLiteral("Briefe")));
    // The row's index is compared, not its text, so reading the list again must neither reset the
    // selection nor move it to the new entry.
    EXPECT_EQ(m.DirectoryListBox2->currentRow(), selected) << "the selection stays";
}

} // namespace
} // namespace warolin::test
