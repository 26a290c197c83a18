#include "VisibleList.h"

#include <new>

#include "Errors.h"

namespace warolin {

void VisibleList::Append(std::string text, FileStamp stamp) {
    Append(ListEntry{std::move(text), stamp});
}

void VisibleList::Append(ListEntry entry) {
    const std::size_t position = entries_.size();
    if (observer_)
        observer_->BeforeInsert(position, position);
    try {
        entries_.push_back(std::move(entry));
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

void VisibleList::Delete(std::size_t position) {
    if (position >= entries_.size())
        return;
    if (observer_)
        observer_->BeforeRemove(position, position);
    if (position == 0)
        entries_.pop_front();
    else
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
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
    Replace({});
}

void VisibleList::Assign(const VisibleList& other) {
    if (&other == this)
        return;
    std::deque<ListEntry> copy;
    try {
        copy = other.entries_;
    } catch (const std::bad_alloc&) {
        throw EListError();
    }
    Replace(std::move(copy));
}

void VisibleList::Replace(std::deque<ListEntry> entries) {
    if (observer_)
        observer_->BeforeReset();
    entries_ = std::move(entries);
    selected_ = -1;
    if (observer_) {
        observer_->AfterReset();
        observer_->SelectionChanged(-1);
    }
}

void VisibleList::Select(int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= entries_.size())
        position = -1;
    if (position == selected_)
        return;
    selected_ = position;
    if (observer_)
        observer_->SelectionChanged(selected_);
}

} // namespace warolin
