// What a screen reader learns from the windows, read through Qt's
// accessibility interfaces as an assistive technology reads them: a name and
// a description for every control, the entries and the selection of the
// three lists, the numbers with what they count, and shortened texts whole.
#include <functional>
#include <set>

#include <QAccessible>
#include <QLabel>
#include <QTest>

#include "ControlLists.h"
#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_info.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

// Puts a small source tree and an empty target directory on disk. The windows are a local variable
// of each test body while dialogs_ and fs_ belong to the fixture, so the windows are destroyed
// before the objects they were created with.
class AccessibleTest : public TempDirTest {
  protected:
    // Three directories and three files below the source, so that the selection test finds the two
    // or more rows it needs in each list.
    void SetUp() override {
        TempDirTest::SetUp();
        MakeDir("Quelle/Briefe/Alt");
        MakeDir("Quelle/Rechnungen 2021");
        MakeDir("Ziel");
        MakeFile("Quelle/Briefe/Brief an Müller.doc", 400);
        MakeFile("Quelle/Briefe/Alt/Angebot.txt", 500);
        MakeFile("Quelle/Rechnungen 2021/R-0815.pdf", 600);
    }

    /// The windows, the control lists read.
    Windows Read() {
        Windows windows = CreateWindows({Path("Quelle"), Path("Ziel")}, dialogs_, fs_);
        windows.MainForm->show();
        // The tests look at the lists and numbers without waiting for them, so the reading has to
        // be finished when this click returns.
        windows.MainForm->Controls().StartBtn->click();
        return windows;
    }

    /// The widgets whose interfaces a walk from `window`'s interface down
    /// through every child reaches.
    static std::set<QObject*> Reached(QWidget* window) {
        std::set<QObject*> reached;
        // A std::function, because the lambda calls itself and so needs a name with a known type
        // to capture.
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* iface,
                                                                   int depth) {
            // A null child ends its branch here. The depth limit (levels 0 to 12) ends the walk
            // even if the interfaces should form a loop.
            if (!iface || depth > 12)
                return;
            // An interface need not have a QObject behind it, as with the rows of a list. Such a
            // one is not recorded, but its children are still walked.
            if (QObject* object = iface->object())
                reached.insert(object);
            for (int i = 0; i < iface->childCount(); ++i)
                walk(iface->child(i), depth + 1);
        };
        walk(QAccessible::queryAccessibleInterface(window), 0);
        return reached;
    }

    // Uses the interface unchecked, so `object` must be one for which Qt has an accessible
    // interface.
    static QString Name(QObject* object) {
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
    }

    ScriptedDialogs dialogs_;
    RefusingFileSystem fs_;
};

TEST_F(AccessibleTest, EveryControlHasANameAndADescription) {
    Windows windows = Read();
    windows.About->show();
    auto& m = windows.MainForm->Controls();
    auto& l = windows.ListenForm->Controls();
    auto& a = windows.About->Controls();
    // What a user works with (every control that takes the focus) and what
    // tells a value: the paths, the status, the numbers, the picture.
    const std::vector<std::pair<QWidget*, std::vector<QWidget*>>> windowsAndTheirReadOuts = {
        {windows.MainForm.get(), {m.Dir1, m.Dir2}},
        {windows.ListenForm.get(),
         {l.StatusLabel, l.Label6, l.Label8, l.Label9, l.Label10, l.Label11, l.Label19, l.Label20,
          l.Label21, l.Label22}},
        {windows.About.get(), {a.Image1}},
    };
    for (const auto& [window, readOuts] : windowsAndTheirReadOuts) {
        std::vector<QWidget*> controls = readOuts;
        // isVisibleTo ignores whether the window itself is shown and leaves out controls hidden
        // within it. The edit field inside a spin box or combo box is skipped, because the user
        // meets the outer control and that one carries the name.
        for (QWidget* child : window->findChildren<QWidget*>())
            if (child->focusPolicy() != Qt::NoFocus && child->isVisibleTo(window) &&
                !child->parentWidget()->inherits("QAbstractSpinBox") &&
                !child->parentWidget()->inherits("QComboBox"))
                controls.push_back(child);
        // Keeps the loop below from passing on too little: the About window brings one read-out,
        // so at least one focusable control must have been found there too.
        ASSERT_GE(controls.size(), 2u) << window->objectName().toStdString();
        const std::set<QObject*> reached = Reached(window);
        for (QWidget* control : controls) {
            SCOPED_TRACE(control->objectName().toStdString());
            // Having an interface is not enough. A screen reader comes down from the window, so a
            // control missing from that walk stays unknown to it even if a direct query finds it.
            EXPECT_TRUE(reached.count(control)) << "not reachable from the window";
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(iface, nullptr);
            EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty()) << "no name";
            EXPECT_FALSE(iface->text(QAccessible::Description).trimmed().isEmpty())
                << "no description";
        }
    }
    // The directory lists by what they choose.
    EXPECT_EQ(Name(m.DirectoryListBox1), QStringLiteral("Quellverzeichnis"));
    EXPECT_EQ(Name(m.DirectoryListBox2), QStringLiteral("Zielverzeichnis"));
}

TEST_F(AccessibleTest, TheListsTellTheirEntriesAndTheirSelection) {
    Windows windows = Read();
    auto& c = windows.ListenForm->Controls();
    // The rectangles and mouse clicks below need a window that is laid out and on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.ListenForm.get()));
    const std::pair<ListBox*, QLabel*> lists[] = {
        {c.FVerz1, c.Label1}, {c.FDateien1, c.Label3}, {c.ZDateien1, c.Label4}};
    for (const auto& [list, heading] : lists) {
        SCOPED_TRACE(list->objectName().toStdString());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::List);
        EXPECT_EQ(iface->text(QAccessible::Name), heading->text()) << "named by its heading";
        const int rows = list->model()->rowCount();
        ASSERT_GE(rows, 2);
        // Exactly one child per row, so scroll bars or a viewport counted as children would fail
        // here and shift the indexes used below.
        ASSERT_EQ(iface->childCount(), rows);
        for (int row = 0; row < rows; ++row) {
            QAccessibleInterface* line = iface->child(row);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->role(), QAccessible::ListItem);
            EXPECT_EQ(line->text(QAccessible::Name),
                      list->model()->index(row, 0).data().toString());
            // Down and up must agree: the row's parent is the very interface it came from, and
            // indexOfChild gives back the number that child() was asked for.
            EXPECT_EQ(line->parent(), iface);
            EXPECT_EQ(iface->indexOfChild(line), row);
        }
        // The selection made with the mouse is told, and one made through
        // the interface reaches the engine's list.
        QAccessibleTableInterface* table = iface->tableInterface();
        ASSERT_NE(table, nullptr);
        // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
        // list widget.
        const QRect second = list->visualRect(list->model()->index(1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        EXPECT_EQ(table->selectedRows(), QList<int>{1});
        EXPECT_TRUE(iface->child(1)->state().selected);
        EXPECT_FALSE(iface->child(0)->state().selected);
        EXPECT_TRUE(table->selectRow(0));
        EXPECT_EQ(list->List()->Selected(), 0);
        EXPECT_TRUE(iface->child(0)->state().selected);
        // Rows count from 0, so with three rows child(3) is the first index past the end and must
        // give null.
        EXPECT_EQ(iface->child(rows), nullptr);
    }
}

TEST_F(AccessibleTest, TheNumbersAreToldWithWhatTheyCount) {
    Windows windows = Read();
    auto& c = windows.ListenForm->Controls();
    const std::pair<QLabel*, QLabel*> numbers[] = {{c.Label9, c.Label1},   {c.Label10, c.Label3},
                                                   {c.Label11, c.Label4},  {c.Label19, c.Label15},
                                                   {c.Label20, c.Label16}, {c.Label21, c.Label17},
                                                   {c.Label22, c.Label18}};
    for (const auto& [number, caption] : numbers) {
        SCOPED_TRACE(caption->text().toStdString());
        ASSERT_FALSE(number->text().isEmpty());
        EXPECT_EQ(Name(number), caption->text() + QStringLiteral(": ") + number->text());
    }
    // The name follows the number.
    const QString before = Name(c.Label10);
    // The click selects the first row, then the double-click handler is called directly. The count
    // in Label10 must change, and the name with it, which a name stored once at start-up would not
    // do.
    const QRect first = c.FDateien1->visualRect(c.FDateien1->model()->index(0, 0));
    QTest::mouseClick(c.FDateien1->viewport(), Qt::LeftButton, {}, first.center());
    windows.ListenForm->FDateien1DblClick();
    EXPECT_NE(Name(c.Label10), before);
    EXPECT_EQ(Name(c.Label10), c.Label3->text() + QStringLiteral(": ") + c.Label10->text());
}

TEST_F(AccessibleTest, AShortenedTextIsToldWhole) {
    const std::string deep = "Quelle/" + std::string(60, 'a') + "/" + std::string(60, 'b');
    MakeDir(deep);
    Windows windows = CreateWindows({Path(deep), Path("Ziel")}, dialogs_, fs_);
    windows.MainForm->show();
    TListenForm& listen = *windows.ListenForm;
    // 408 characters, far more than the labels have room for. The short second root is there
    // because ShowRoots takes two; it is not checked.
    const std::string longRoot = "/" + std::string(200, 'a') + "/Mitte/" + std::string(200, 'z');
    listen.ShowRoots(longRoot, "/kurz");
    listen.ShowStatusLine("Lese " + longRoot + " ein");
    listen.RepaintNow();
    auto& c = listen.Controls();
    const std::vector<std::pair<QLabel*, std::string>> shortened = {
        {c.Label6, longRoot},
        {c.StatusLabel, "Lese " + longRoot + " ein"},
        {windows.MainForm->Controls().Dir1, Path(deep)},
    };
    for (const auto& [label, whole] : shortened) {
        SCOPED_TRACE(label->objectName().toStdString());
        // If the text fitted, label and name would be equal anyway and the next check would prove
        // nothing, so the test stops here.
        ASSERT_NE(label->text().toStdString(), whole) << "the text is shortened on the screen";
        EXPECT_EQ(Name(label).toStdString(), whole);
    }
}

} // namespace
} // namespace warolin::test
