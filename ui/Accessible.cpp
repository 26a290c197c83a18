/*
 * Gives assistive technology a spoken view of list boxes and captioned number labels through Qt's
 * accessibility interfaces. A factory makes one list object per ListBox; that object makes row
 * objects on demand, registers them with Qt and remembers their ids by row number. The row objects
 * hold no text, only the view and a number, and go back to the model for each answer. A model
 * change or the end of the list object deletes the registered rows. Number labels take another
 * path: their interface is swapped by hand, label by label, instead of through the factory.
 */
#include "Accessible.h"

#include <QAccessibleTableInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>

#include "ListBox.h"

namespace warolin {

namespace {

QAccessibleInterface* RowOf(ListBox* view, int row);

/// One entry of a list box: a list item whose name is the entry's text. It
/// reads the list afresh at every question, so it never tells an old text.
class ListBoxRow : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    ListBoxRow(ListBox* view, int row) : view_(view), row_(row) {}

    // A client may keep a row after the list is gone or has shrunk. The QPointer turns null in the
    // first case; in the second, row 5 of a list now 5 entries long fails the test, as rows count
    // from 0. The order matters, since Rows() dereferences both view and model.
    bool isValid() const override { return view_ && view_->model() && row_ < Rows(); }
    // A row has no QObject behind it, so Qt can't look it up by object; it is reached through the
    // id it was registered under.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    // Asks Qt for the interface registered for the view instead of making one, so the pointer can
    // be compared with the list object, as indexOfChild() does.
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return {};
        return Index().data(Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        // Cut to the visible part: an entry 20 pixels high starting at 90 in a viewport 100 high
        // is told as 10 high. The cut is made in viewport coordinates, before the move to screen
        // coordinates that the interface asks for.
        const QRect line = view_->visualRect(Index()) & view_->viewport()->rect();
        return QRect(view_->viewport()->mapToGlobal(line.topLeft()), line.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = isSelected();
        // The current entry counts as focused only while the list itself has the keyboard focus.
        state.focused = view_->hasFocus() && view_->currentIndex() == Index();
        if (!view_->viewport()->rect().intersects(view_->visualRect(Index())))
            state.invisible = state.offscreen = true;
        return state;
    }

    // The result is a bare void pointer, so the cast to the cell base must happen here: with two
    // base classes, that part of the object lies at a different address from the first one.
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(Index());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

  private:
    int Rows() const { return view_->model()->rowCount(view_->rootIndex()); }
    // Call this only after isValid() has held; it uses view and model unchecked. The index is
    // built anew each time, because a stored plain index could go stale when the model changes.
    QModelIndex Index() const { return view_->model()->index(row_, 0, view_->rootIndex()); }

    QPointer<ListBox> view_;
    int row_;
};

/// A list box as a list of its entries; to assistive technology that asks
/// for tables, a table of one column with its selected row.
class ListBoxAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit ListBoxAccessible(ListBox* view) : QAccessibleWidget(view, QAccessible::List) {}
    // Qt's registry holds the rows, not this object, so they would outlive the list unless deleted
    // here.
    ~ListBoxAccessible() override { Forget(); }

    // Counts entries, not child widgets, so the viewport and scroll bars don't show up as children
    // and child numbers equal row numbers.
    int childCount() const override { return rowCount(); }
    QAccessibleInterface* child(int index) const override { return cellAt(index, 0); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // The role is tested first, then the parent, which turns away entries of another list.
        // What remains is a row whose cell interface knows its number.
        if (!child || child->role() != QAccessible::ListItem || child->parent() != this)
            return -1;
        const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        return cell ? cell->rowIndex() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The question comes in screen coordinates, while indexAt() expects viewport ones. A point
        // below the last entry gives an invalid index, and so no child.
        const QPoint point = View()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = View()->indexAt(point);
        return index.isValid() ? cellAt(index.row(), 0) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = View()->currentIndex();
        return current.isValid() ? cellAt(current.row(), 0) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // The same row number gives the same object until Forget() runs, so a client can compare
    // pointers and ids stay steady. With 3 entries, rows 0 to 2 in column 0 are answered and
    // anything else gets null.
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (column != 0 || row < 0 || row >= rowCount())
            return nullptr;
        const auto found = rows_.constFind(row);
        if (found != rows_.cend())
            return QAccessible::accessibleInterface(*found);
        QAccessibleInterface* line = RowOf(View(), row);
        // Registering hands the row over to Qt, which deletes it when asked by id; the hash
        // therefore keeps the id and not the pointer.
        rows_.insert(row, QAccessible::registerAccessibleInterface(line));
        return line;
    }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (int row : selectedRows())
            cells << cellAt(row, 0);
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return 1; }
    int rowCount() const override {
        return View()->model() ? View()->model()->rowCount(View()->rootIndex()) : 0;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> rows;
        // Each selected index adds its row, in the order the selection model gives them, which
        // need not be ascending. Without a selection model the result is empty.
        if (QItemSelectionModel* selection = View()->selectionModel())
            for (const QModelIndex& index : selection->selectedIndexes())
                rows << index.row();
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    bool selectRow(int row) override {
        if (!View()->selectionModel() || row < 0 || row >= rowCount())
            return false;
        View()->selectionModel()->setCurrentIndex(View()->model()->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override {
        if (!isRowSelected(row))
            return false;
        View()->selectionModel()->clear();
        return true;
    }
    bool unselectColumn(int) override { return false; }
    /// The rows told so far stand for other entries now: they are told anew.
    void modelChange(QAccessibleTableModelChangeEvent*) override { Forget(); }

  private:
    ListBox* View() const { return static_cast<ListBox*>(widget()); }
    // Deletes the row objects themselves, so pointers got earlier from cellAt() are dead
    // afterwards. The ids must be cleared too, or cellAt() would look up rows that no longer
    // exist.
    void Forget() {
        for (QAccessible::Id id : std::as_const(rows_))
            QAccessible::deleteAccessibleInterface(id);
        rows_.clear();
    }

    /// The rows asked for, by their number; a list of a million entries is
    /// asked for the few that are shown.
    mutable QHash<int, QAccessible::Id> rows_;
};

// The caller must register the new row, as cellAt() does; until then nothing owns it.
QAccessibleInterface* RowOf(ListBox* view, int row) {
    return new ListBoxRow(view, row);
}

/// A number told with its caption; the number is read at every question.
class CaptionedNumber : public QAccessibleWidget {
  public:
    CaptionedNumber(QLabel* number, const QLabel* caption)
        : QAccessibleWidget(number, QAccessible::StaticText), caption_(caption) {}

    QString text(QAccessible::Text t) const override {
        // A name set explicitly on the label wins over the composed one, and questions other than
        // the name go to the base class.
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        const QString number = static_cast<const QLabel*>(widget())->text();
        // Caption "Files" and number "12" are told as "Files: 12". If the caption label has been
        // destroyed, the QPointer is null and the number stands alone.
        return caption_ ? caption_->text() + QStringLiteral(": ") + number : number;
    }

  private:
    QPointer<const QLabel> caption_;
};

// Null for anything but a ListBox tells Qt that this factory has no answer, so other widgets keep
// their usual interfaces.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* list = qobject_cast<ListBox*>(object))
        return new ListBoxAccessible(list);
    return nullptr;
}

} // namespace

void InstallAccessibility() {
    // The static makes repeated calls harmless: the factory is installed on the first one.
    // installFactory() returns nothing, so the comma supplies the value to store.
    static const bool installed = (QAccessible::installFactory(Factory), true);
    Q_UNUSED(installed);
}

void NameNumberBy(QLabel* number, const QLabel* caption) {
    // A plain label's interface comes from Qt's own factory, which is asked
    // first; the one made for it already (or now) gives way to ours.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(number))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    // Must come after the deletion above, so that the label has one registered interface and later
    // queries find this one. Qt owns it from here on. Calling again with another caption replaces
    // the earlier pairing in the same way.
    QAccessible::registerAccessibleInterface(new CaptionedNumber(number, caption));
}

} // namespace warolin
