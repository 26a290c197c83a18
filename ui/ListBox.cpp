/*
 * Shows a line list in a Qt view whose lines all have the same height and whose scroll bar counts
 * lines, not pixels. The model turns the list's notices before and after a change into Qt's row
 * and reset signals, and the view passes the selection both ways between list and selection model,
 * with one flag that stops the echo. For long work the box goes through BeginBatch, any number of
 * Sync calls and EndBatch: in between, the model holds its row count still and just notes that
 * something changed, and Sync catches up with one reset.
 */
#include "ListBox.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace warolin {

// The list must outlive the model: it is held by reference, and the destructor calls it once more
// to sign off.
VisibleListModel::VisibleListModel(VisibleList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list) {
    list_.SetObserver(this);
}

VisibleListModel::~VisibleListModel() {
    list_.SetObserver(nullptr);
}

namespace {
// Qt counts rows in int, so a longer list is cut off at INT_MAX rows instead of wrapping to a
// negative count.
int Rows(const VisibleList& list) {
    return static_cast<int>(std::min<std::size_t>(list.Count(), INT_MAX));
}
} // namespace

int VisibleListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // While deferred, the views see the count of the last Sync, however much the list has grown or
    // shrunk since, because they have not been told of any change.
    return deferred_ ? shownCount_ : Rows(list_);
}

// Must not be called between a Before notice and its After notice: one of the two would be
// dropped, and a begin call of the Qt model would lack its end.
void VisibleListModel::SetDeferred(bool deferred) {
    if (deferred == deferred_)
        return;
    if (deferred) {
        shownCount_ = Rows(list_);
        changed_ = false;
        deferred_ = true;
    } else {
        // Sync does nothing once deferred_ is false, so it has to run first. Without a noted
        // change there is no reset, and the views keep their state.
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

// Text is read from the list as it is now, also while deferred, so the row is checked against both
// counts. With 10 rows shown and 4 lines left in the list, row 7 gives an empty value instead of
// reading past the end.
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
    // Taken before the list changes; AfterInsert compares with it. With 5 lines, an append
    // announces row 5; if the count is still 5 afterwards, the views were told of a row that does
    // not exist.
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

// Passed on even while deferred; during a batch it is the box that ignores it.
void VisibleListModel::SelectionChanged(int selected) {
    emit listSelectionChanged(selected);
}

ListBox::ListBox(QWidget* parent) : QAbstractItemView(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// The order matters: setModel gives the view a new selection model, so the connection to
// selectionChanged has to be made after it and made again for every list. The list's own selection
// is shown last and wins over an empty view.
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
    // The view lets go of the model before it is deleted, so that it never holds a dangling
    // pointer.
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
}

void ListBox::BeginBatch() {
    batch_ = true;
    if (!model_)
        return;
    // The view's selection is cleared, the list's is not: without the flag, TakeViewSelection
    // would answer the clearing with Select(-1).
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

// Brings the view up to date in the middle of a batch. If lines changed, the reset drops the
// selection and scrolls to the top, so both are restored from the list below.
void ListBox::Sync() {
    if (!model_)
        return;
    model_->Sync();
    // The list's selection is the entry at hand: it is shown and scrolled
    // into view with every painting of the work.
    const int selected = model_->List().Selected();
    const QModelIndex shown = selectionModel()->currentIndex();
    if (selected < 0 || selected >= model_->rowCount()) {
        if (shown.isValid()) {
            following_ = true;
            selectionModel()->clear();
            following_ = false;
        }
        return;
    }
    // A line that is already current and selected is left alone, which spares the selection
    // signals when nothing moved.
    if (!shown.isValid() || shown.row() != selected || !selectionModel()->isSelected(shown))
        ShowListSelection(selected);
    scrollTo(model_->index(selected), EnsureVisible);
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

// The view's selection goes to the list, with -1 for none. The flag is set during Select so that
// the list's notice of this same change is not shown in the view again.
void ListBox::TakeViewSelection() {
    if (following_ || !model_)
        return;
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    following_ = true;
    model_->List().Select(rows.isEmpty() ? -1 : rows.first().row());
    following_ = false;
}

// At least 1, because other methods divide by it.
int ListBox::LineHeight() const {
    return std::max(1, fontMetrics().height());
}

int ListBox::LineCount() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int ListBox::TopRow() const {
    return verticalScrollBar()->value();
}

// Counts whole lines: a viewport of 100 pixels with lines of 16 gives 6, and the cut seventh line
// does not count. A viewport lower than one line still gives 1.
int ListBox::PageRows() const {
    return std::max(1, viewport()->height() / LineHeight());
}

// The highest value is the top row at which the last line ends the page: 20 lines with 6 to a page
// give 0 to 14. A list that fits gives 0 to 0.
void ListBox::UpdateScrollBar() {
    const int page = PageRows();
    verticalScrollBar()->setRange(0, std::max(0, LineCount() - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
}

void ListBox::updateGeometries() {
    UpdateScrollBar();
    QAbstractItemView::updateGeometries();
}

QRect ListBox::Band(int first, int last) const {
    const qint64 height = LineHeight();
    const qint64 top = (static_cast<qint64>(first) - TopRow()) * height;
    const qint64 bottom = (static_cast<qint64>(last) - TopRow() + 1) * height;
    // Far lines lie just outside the viewport: nothing that asks whether a
    // line is visible can tell the difference, and the numbers stay small.
    const qint64 above = -2 * height;
    const qint64 below = viewport()->height() + 2 * height;
    const qint64 y1 = std::clamp(top, above, below);
    const qint64 y2 = std::clamp(bottom, above, below);
    return QRect(0, static_cast<int>(y1), viewport()->width(), static_cast<int>(y2 - y1));
}

QRect ListBox::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex())
        return {};
    return Band(index.row(), index.row());
}

void ListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model())
        return;
    // A reset may have changed the number of lines since the last layout.
    UpdateScrollBar();
    // With top row 3 and 6 lines to a page, EnsureVisible for row 10 gives top 5, so rows 5 to 10
    // show. Results below 0 or past the end, as when centring row 1, are cut to the range by the
    // scroll bar.
    const int row = index.row();
    const int page = PageRows();
    int top = TopRow();
    switch (hint) {
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - page + 1;
        break;
    case PositionAtCenter:
        top = row - page / 2;
        break;
    case EnsureVisible:
        if (row < top)
            top = row;
        else if (row >= top + page)
            top = row - page + 1;
        break;
    }
    verticalScrollBar()->setValue(top);
}

QModelIndex ListBox::indexAt(const QPoint& point) const {
    if (!model() || point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    // With top row 3 and lines of 16 pixels, y = 50 is row 6. A line cut by the lower edge can be
    // hit too.
    const qint64 row = TopRow() + point.y() / LineHeight();
    if (row >= LineCount())
        return {};
    return model()->index(static_cast<int>(row), 0, rootIndex());
}

QModelIndex ListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = LineCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // A page step is one line less than the page, so one line stays in sight as a landmark: with 6
    // lines to a page, Page Down goes from row 12 to 17.
    const int step = std::max(1, PageRows() - 1);
    // Without a current line, every key but End starts at the first.
    int row = current.isValid() ? current.row() : 0;
    if (!current.isValid() && action != MoveEnd)
        return model()->index(0, 0, rootIndex());
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= step;
        break;
    case MovePageDown:
        row += step;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

int ListBox::horizontalOffset() const {
    return 0;
}

int ListBox::verticalOffset() const {
    const qint64 offset = static_cast<qint64>(TopRow()) * LineHeight();
    return static_cast<int>(std::min<qint64>(offset, INT_MAX));
}

bool ListBox::isIndexHidden(const QModelIndex&) const {
    return false;
}

// Selects the lines the rectangle touches within the viewport: with top row 3 and lines of 16
// pixels, y from 40 to 70 gives rows 5 to 7. The command is carried out even when no line is
// touched, so a clearing command over the empty space below the last line still clears.
void ListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel())
        return;
    QItemSelection selection;
    const QRect area = rect.normalized();
    const int rows = LineCount();
    if (model() && rows > 0 && area.bottom() >= 0 && area.top() < viewport()->height()) {
        const int first = TopRow() + std::max(0, area.top()) / LineHeight();
        const int last = std::min(
            rows - 1, TopRow() + std::min(area.bottom(), viewport()->height() - 1) / LineHeight());
        if (first <= last)
            selection.select(model()->index(first, 0, rootIndex()),
                             model()->index(last, 0, rootIndex()));
    }
    selectionModel()->select(selection, command);
}

QRegion ListBox::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        // One band covers a whole range, however long, and is cut to the viewport.
        const QRect band = Band(range.top(), range.bottom()) & viewport()->rect();
        if (!band.isEmpty())
            region += band;
    }
    return region;
}

// dy is the old value minus the new one, in lines: going from top row 3 to 5 gives -2, which moves
// the picture up by 32 pixels at 16 a line.
void ListBox::scrollContentsBy(int, int dy) {
    // The scroll bar counts lines; a jump of a page or more paints anew.
    if (std::abs(dy) < PageRows())
        viewport()->scroll(0, dy * LineHeight());
    else
        viewport()->update();
}

void ListBox::reset() {
    QAbstractItemView::reset();
    // A list shown anew is shown from its top.
    verticalScrollBar()->setValue(0);
}

void ListBox::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    // The layout runs later from the event loop and sets the scroll bar's range anew; many
    // insertions in a row share one layout.
    scheduleDelayedItemsLayout();
}

void ListBox::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The lines are still there at this point; the delayed layout counts them after they are gone.
    scheduleDelayedItemsLayout();
}

void ListBox::paintEvent(QPaintEvent* event) {
    const int rows = LineCount();
    if (rows == 0)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const bool enabled = state & QStyle::State_Enabled;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const int height = LineHeight();
    const QRect area = event->rect() & viewport()->rect();
    if (area.isEmpty())
        return;
    // Just the lines that the exposed area touches are painted, so the cost does not grow with the
    // length of the list. A partly visible line at the bottom is included.
    const int first = TopRow() + area.top() / height;
    const int last = std::min(rows - 1, TopRow() + area.bottom() / height);
    QPainter painter(viewport());
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = QRect(0, (row - TopRow()) * height, viewport()->width(), height);
        // The option is reused for each row, so its state starts afresh; otherwise the selected or
        // focused look would carry over to the rows below.
        option.state = state;
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled)
            option.palette.setCurrentColorGroup(QPalette::Normal);
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

// The signal follows the base class's handling, by which time the press has been dealt with. It is
// sent for a double click anywhere in the viewport, also below the last line.
void ListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QAbstractItemView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit dblClick();
}

void ListBox::keyPressEvent(QKeyEvent* event) {
    // A plain Delete ends here and does not reach the base class; with a modifier it is handled
    // like other keys.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit deleteKey();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void ListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // A screen reader follows the line the keys move to.
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(current.row());
        QAccessible::updateAccessibility(&focus);
        QAccessibleEvent selection(this, QAccessible::Selection);
        selection.setChild(current.row());
        QAccessible::updateAccessibility(&selection);
    }
}

} // namespace warolin
