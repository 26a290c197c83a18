/*
 * Keeps a deque of entry ids, the store they point into and one selected position in step, and
 * brackets each change of the entries with the observer's Before and After calls. Appending goes
 * through Insert, clearing and assigning through Replace. A selection moved by such a change is
 * reported only after the entries have settled.
 */
#include "VisibleList.h"

#include <new>
#include <stdexcept>

#include "Errors.h"

namespace warolin {

// The change must append one entry, since the position announced is the count before it runs. When
// memory or length runs out, AfterInsert still closes the observer's pair before EListError
// leaves.
template <typename Change> void VisibleList::Insert(Change change) {
    const std::size_t position = ids_.size();
    if (observer_)
        observer_->BeforeInsert(position, position);
    try {
        change();
    } catch (const std::bad_alloc&) {
        if (observer_)
            observer_->AfterInsert();
        throw EListError();
    } catch (const std::length_error&) {
        if (observer_)
            observer_->AfterInsert();
        throw EListError();
    }
    if (observer_)
        observer_->AfterInsert();
}

void VisibleList::Append(std::string_view text, FileStamp stamp) {
    Insert([&] {
        // Clear drops the store, so the next text starts a fresh one.
        if (!store_)
            store_ = std::make_shared<EntryStore>();
        const Id id = store_->AddText(text, stamp);
        ids_.push_back(id);
    });
}

void VisibleList::AppendId(Id id) {
    Insert([&] { ids_.push_back(id); });
}

void VisibleList::Delete(std::size_t position) {
    if (position >= ids_.size())
        return;
    if (observer_)
        observer_->BeforeRemove(position, position);
    if (position == 0)
        ids_.pop_front();
    else
        ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(position));
    // With 3 selected, deleting 1 gives 2, deleting 3 gives -1 and deleting 5 changes nothing.
    const int old = selected_;
    if (selected_ >= 0) {
        if (static_cast<std::size_t>(selected_) == position)
            selected_ = -1; // as a list box does: the deleted line takes its selection with it
        else if (static_cast<std::size_t>(selected_) > position)
            --selected_;
    }
    if (observer_) {
        observer_->AfterRemove();
        if (old != selected_)
            observer_->SelectionChanged(selected_);
    }
}

void VisibleList::Clear() {
    Replace(nullptr, {});
}

void VisibleList::Assign(const VisibleList& other) {
    if (&other == this)
        return;
    // Copied before Replace, so that a failure leaves this list and its observer untouched.
    std::deque<Id> copy;
    try {
        copy = other.ids_;
    } catch (const std::bad_alloc&) {
        throw EListError();
    }
    Replace(other.store_, std::move(copy));
}

void VisibleList::Replace(std::shared_ptr<EntryStore> store, std::deque<Id> ids) {
    if (observer_)
        observer_->BeforeReset();
    store_ = std::move(store);
    ids_ = std::move(ids);
    selected_ = -1;
    if (observer_) {
        observer_->AfterReset();
        observer_->SelectionChanged(-1);
    }
}

void VisibleList::Select(int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= ids_.size())
        position = -1;
    if (position == selected_)
        return;
    selected_ = position;
    if (observer_)
        observer_->SelectionChanged(selected_);
}

} // namespace warolin
