#include "ListBox.h"

#include <algorithm>
#include <climits>

#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace warolin {

namespace {

/// One line of the font per entry, however long the entry is: a narrow width
/// keeps the view from ever scrolling sideways, and the line spans the list.
class LineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {1, option.fontMetrics.height()};
    }
};

} // namespace

VisibleListModel::VisibleListModel(VisibleList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list) {
    list_.SetObserver(this);
}

VisibleListModel::~VisibleListModel() {
    list_.SetObserver(nullptr);
}

namespace {
int Rows(const VisibleList& list) {
    return static_cast<int>(std::min<std::size_t>(list.Count(), INT_MAX));
}
} // namespace

int VisibleListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return deferred_ ? shownCount_ : Rows(list_);
}

void VisibleListModel::SetDeferred(bool deferred) {
    if (deferred == deferred_)
        return;
    if (deferred) {
        shownCount_ = Rows(list_);
        changed_ = false;
        deferred_ = true;
    } else {
        Sync();
        deferred_ = false;
    }
}

void VisibleListModel::Sync() {
    if (!deferred_ || !changed_)
        return;
    beginResetModel();
    shownCount_ = Rows(list_);
    changed_ = false;
    endResetModel();
}

QVariant VisibleListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
        static_cast<std::size_t>(index.row()) >= list_.Count())
        return {};
    return QString::fromUtf8(list_.At(static_cast<std::size_t>(index.row())));
}

void VisibleListModel::BeforeReset() {
    if (deferred_) {
        changed_ = true;
        return;
    }
    beginResetModel();
}

void VisibleListModel::AfterReset() {
    if (deferred_)
        return;
    endResetModel();
}

void VisibleListModel::BeforeInsert(std::size_t first, std::size_t last) {
    if (deferred_) {
        changed_ = true;
        return;
    }
    countBeforeInsert_ = list_.Count();
    beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
}

void VisibleListModel::AfterInsert() {
    if (deferred_)
        return;
    endInsertRows();
    // An append that failed announced a line it did not add; the views
    // count again from scratch then.
    if (list_.Count() == countBeforeInsert_) {
        beginResetModel();
        endResetModel();
    }
}

void VisibleListModel::BeforeRemove(std::size_t first, std::size_t last) {
    if (deferred_) {
        changed_ = true;
        return;
    }
    beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
}

void VisibleListModel::AfterRemove() {
    if (deferred_)
        return;
    endRemoveRows();
}

void VisibleListModel::SelectionChanged(int selected) {
    emit listSelectionChanged(selected);
}

ListBox::ListBox(QWidget* parent) : QListView(parent) {
    setItemDelegate(new LineDelegate(this));
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMovement(QListView::Static);
    setLayoutMode(QListView::SinglePass);
}

void ListBox::Attach(VisibleList& list) {
    Detach();
    model_ = new VisibleListModel(list, this);
    setModel(model_);
    connect(model_, &VisibleListModel::listSelectionChanged, this, [this](int selected) {
        if (!batch_ && !following_)
            ShowListSelection(selected);
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ListBox::TakeViewSelection);
    ShowListSelection(list.Selected());
}

void ListBox::Detach() {
    if (!model_)
        return;
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
}

void ListBox::BeginBatch() {
    batch_ = true;
    if (!model_)
        return;
    following_ = true;
    selectionModel()->clear();
    following_ = false;
    model_->SetDeferred(true);
}

void ListBox::EndBatch() {
    batch_ = false;
    if (!model_)
        return;
    model_->SetDeferred(false);
    ShowListSelection(model_->List().Selected());
}

void ListBox::Sync() {
    if (model_)
        model_->Sync();
}

void ListBox::ShowListSelection(int selected) {
    if (!model_)
        return;
    following_ = true;
    if (selected < 0)
        selectionModel()->clear();
    else
        selectionModel()->setCurrentIndex(model_->index(selected),
                                          QItemSelectionModel::ClearAndSelect);
    following_ = false;
}

void ListBox::TakeViewSelection() {
    if (following_ || !model_)
        return;
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    following_ = true;
    model_->List().Select(rows.isEmpty() ? -1 : rows.first().row());
    following_ = false;
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit dblClick();
}

} // namespace warolin
