// A control list as the window shows it: ordered relative entries with one selection.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "EntryStore.h"
#include "Platform.h"

namespace warolin {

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

/// The entries are positions in an EntryStore, which lists may share: the
/// files to delete are the files to copy, not a copy of them. File entries
/// carry the stamp the reading saw, so that a file changed since is never
/// deleted. Removing the first entry and appending cost O(1); entries are
/// never sorted here. A list that can take no further entry throws EListError.
class VisibleList {
  public:
    using Id = EntryStore::Id;

    std::size_t Count() const { return ids_.size(); }
    bool Empty() const { return ids_.empty(); }
    /// The entry's text, made from the store.
    std::string At(std::size_t position) const { return store_->Text(ids_[position]); }
    FileStamp StampAt(std::size_t position) const { return store_->Stamp(ids_[position]); }
    Id IdAt(std::size_t position) const { return ids_[position]; }
    /// The store the entries are positions in; null while the list never held one.
    const std::shared_ptr<EntryStore>& Store() const { return store_; }

    /// Adds `text` to the list's store and appends it.
    void Append(std::string_view text, FileStamp stamp = {});
    /// Appends an entry of the list's own store.
    void AppendId(Id id);
    /// Deletes the entry at `position`; later entries move up. Out of range does nothing.
    void Delete(std::size_t position);
    void DeleteFirst() { Delete(0); }
    void Clear();
    /// Holds `other`'s entries in their order, sharing its store; no entry selected.
    void Assign(const VisibleList& other);
    /// Replaces every entry at once by positions in `store`; no entry selected.
    void Replace(std::shared_ptr<EntryStore> store, std::deque<Id> ids);

    /// The selected position, or -1 when none is selected.
    int Selected() const { return selected_; }
    /// Selects a position; -1 or a position out of range selects nothing.
    void Select(int position);

    void SetObserver(VisibleListObserver* observer) { observer_ = observer; }

  private:
    template <typename Change> void Insert(Change change);

    std::shared_ptr<EntryStore> store_;
    std::deque<Id> ids_;
    int selected_ = -1;
    VisibleListObserver* observer_ = nullptr;
};

} // namespace warolin
