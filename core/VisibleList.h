// A control list as the window shows it: ordered relative entries with one selection.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "Platform.h"

namespace warolin {

/// One line of a visible list. File lists also carry the stamp the reading
/// saw, so that a file changed since is never deleted.
struct ListEntry {
    std::string text;
    FileStamp stamp;
};

/// Told about every change of a visible list, so that a view can follow it.
/// Each Before call is followed by its After call.
class VisibleListObserver {
  public:
    virtual ~VisibleListObserver() = default;
    virtual void BeforeReset() = 0;
    virtual void AfterReset() = 0;
    virtual void BeforeInsert(std::size_t first, std::size_t last) = 0;
    virtual void AfterInsert() = 0;
    virtual void BeforeRemove(std::size_t first, std::size_t last) = 0;
    virtual void AfterRemove() = 0;
    virtual void SelectionChanged(int selected) = 0;
};

/// Removing the first entry and appending cost O(1); entries are never
/// sorted here. A list that can take no further entry throws EListError.
class VisibleList {
  public:
    std::size_t Count() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    const std::string& At(std::size_t position) const { return entries_[position].text; }
    const ListEntry& EntryAt(std::size_t position) const { return entries_[position]; }

    void Append(std::string text, FileStamp stamp = {});
    void Append(ListEntry entry);
    /// Deletes the entry at `position`; later entries move up. Out of range does nothing.
    void Delete(std::size_t position);
    void DeleteFirst() { Delete(0); }
    void Clear();
    /// Becomes a copy of `other`'s entries in their order; no entry selected.
    void Assign(const VisibleList& other);
    /// Replaces every entry at once; no entry selected.
    void Replace(std::deque<ListEntry> entries);

    /// The selected position, or -1 when none is selected.
    int Selected() const { return selected_; }
    /// Selects a position; -1 or a position out of range selects nothing.
    void Select(int position);

    void SetObserver(VisibleListObserver* observer) { observer_ = observer; }

  private:
    std::deque<ListEntry> entries_;
    int selected_ = -1;
    VisibleListObserver* observer_ = nullptr;
};

} // namespace warolin
