// The list boxes of the control-lists window: views over the engine's own
// visible lists, which are never copied into the widgets.
#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>

#include "VisibleList.h"

namespace warolin {

/// Presents one VisibleList to Qt's views and passes every change of the
/// list on as the matching model signal.
class VisibleListModel : public QAbstractListModel, public VisibleListObserver {
    Q_OBJECT

  public:
    VisibleListModel(VisibleList& list, QObject* parent = nullptr);
    ~VisibleListModel() override;

    VisibleList& List() const { return list_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void BeforeReset() override;
    void AfterReset() override;
    void BeforeInsert(std::size_t first, std::size_t last) override;
    void AfterInsert() override;
    void BeforeRemove(std::size_t first, std::size_t last) override;
    void AfterRemove() override;
    void SelectionChanged(int selected) override;

    /// While deferred, changes of the list reach the views not row by row
    /// but as one reset at the next Sync: an action that empties a list of
    /// many entries sends no signal per entry, and the views show the list
    /// only when the numbers beside it are shown too. The views see the count
    /// of the last Sync until then.
    void SetDeferred(bool deferred);
    /// Shows the list as it is now, if it changed since the last Sync.
    void Sync();

  signals:
    /// The list's own selection moved; -1 means none.
    void listSelectionChanged(int selected);

  private:
    VisibleList& list_;
    std::size_t countBeforeInsert_ = 0;
    bool deferred_ = false;
    bool changed_ = false;
    int shownCount_ = 0;
};

/// A plain single-selection list box: one line of the font per entry in the
/// order of the list, no sorting, no horizontal scrolling (a wide entry is cut
/// at the right edge). Its selection and the list's selection follow each
/// other.
///
/// All lines have one height, so where a line stands is a product: showing a
/// list anew (a reset of its model) costs the same for a million entries as
/// for ten, and so does every change during an action. Qt's QListView lays
/// out every line of its model at each reset instead.
///
/// While a reading or an action changes the list (between BeginBatch and
/// EndBatch) the view takes the list's selection, the entry at hand, only
/// when it shows the list's state (Sync) and at the end.
class ListBox : public QAbstractItemView {
    Q_OBJECT

  public:
    explicit ListBox(QWidget* parent = nullptr);

    void Attach(VisibleList& list);
    /// Detaches from the list; the view shows nothing then.
    void Detach();
    VisibleList* List() const { return model_ ? &model_->List() : nullptr; }

    void BeginBatch();
    void EndBatch();
    /// During a batch: shows the list's present state now, with its
    /// selection in view.
    void Sync();

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;

  signals:
    /// A double-click with the left button anywhere in the list, on an entry
    /// or beside the entries.
    void dblClick();
    /// The Delete key, pressed while the list has the focus.
    void deleteKey();

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private:
    void ShowListSelection(int selected);
    void TakeViewSelection();
    int LineHeight() const;
    int LineCount() const;
    /// The first line shown: the scroll bar counts lines.
    int TopRow() const;
    /// Lines that fit whole into the viewport, at least one.
    int PageRows() const;
    /// The scroll bar's range for the list as it is now.
    void UpdateScrollBar();
    /// The viewport's band from line `first` to line `last`, cut to a little
    /// beyond the viewport so that far lines do not overflow.
    QRect Band(int first, int last) const;

    VisibleListModel* model_ = nullptr;
    bool batch_ = false;
    bool following_ = false;
};

} // namespace warolin
