// The list boxes of the control-lists window: views over the engine's own
// visible lists, which are never copied into the widgets.
#pragma once

#include <QAbstractListModel>
#include <QListView>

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
    /// but as one reset at the next Sync: a view that is laid out pays for
    /// every removed row with the whole list, so an action that empties a
    /// list row by row would cost the square of its length. The views see
    /// the count of the last Sync until then.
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

/// A plain single-selection list box: one line per entry in the order of the
/// list, no sorting, no horizontal scrolling (a wide entry is cut at the right
/// edge). Its selection and the list's selection follow each other.
///
/// While a reading or an action changes the list (between BeginBatch and
/// EndBatch) the view holds no current entry and no selection, and takes the
/// list's selection only at the end: with a current entry, Qt would lay out
/// the whole list again at every removal, which makes an action over many
/// entries quadratic.
class ListBox : public QListView {
    Q_OBJECT

  public:
    explicit ListBox(QWidget* parent = nullptr);

    void Attach(VisibleList& list);
    /// Detaches from the list; the view shows nothing then.
    void Detach();
    VisibleList* List() const { return model_ ? &model_->List() : nullptr; }

    void BeginBatch();
    void EndBatch();
    /// During a batch: shows the list's present state now.
    void Sync();

  signals:
    /// A double-click with the left button anywhere in the list, on an entry
    /// or beside the entries.
    void dblClick();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void ShowListSelection(int selected);
    void TakeViewSelection();

    VisibleListModel* model_ = nullptr;
    bool batch_ = false;
    bool following_ = false;
};

} // namespace warolin
