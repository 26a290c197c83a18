#include "CopiesMade.h"

namespace warolin {

const CopiesMade::OfStore* CopiesMade::Of(const EntryStore* store) const {
    for (const auto& copies : byStore_)
        if (copies.store.get() == store)
            return &copies;
    return nullptr;
}

CopiesMade::OfStore* CopiesMade::Of(const EntryStore* store) {
    for (auto& copies : byStore_)
        if (copies.store.get() == store)
            return &copies;
    return nullptr;
}

void CopiesMade::Add(const std::shared_ptr<EntryStore>& store, EntryStore::Id id, Copy copy) {
    OfStore* copies = Of(store.get());
    if (!copies)
        copies = &byStore_.emplace_back(OfStore{store, {}});
    copies->made[id] = std::move(copy);
}

const CopiesMade::Copy* CopiesMade::Find(const EntryStore* store, EntryStore::Id id) const {
    const OfStore* copies = Of(store);
    if (!copies)
        return nullptr;
    const auto it = copies->made.find(id);
    return it == copies->made.end() ? nullptr : &it->second;
}

bool CopiesMade::AnyFor(const EntryStore* store) const {
    const OfStore* copies = Of(store);
    return copies && !copies->made.empty();
}

void CopiesMade::Forget(const EntryStore* store, EntryStore::Id id) {
    if (OfStore* copies = Of(store))
        copies->made.erase(id);
}

std::error_code CopiesMade::NoteWritten(FileSystem& fs, int dirFd, std::uint64_t device,
                                        const Root& target) {
    // syncfs reports the errors since the descriptor it is given was
    // opened. The target root's descriptor dates from the reading; for
    // another file system below it, one is opened before the first copy.
    const std::lock_guard lock(unsyncedMutex_);
    if (unsynced_.contains(device))
        return {};
    if (device == target.id.device) {
        unsynced_.emplace(device, target.fd);
        return {};
    }
    auto fd = std::make_shared<UniqueFd>();
    if (const auto ec = fs.OpenSubdirectory(dirFd, ".", *fd))
        return ec;
    unsynced_.emplace(device, std::move(fd));
    return {};
}

std::error_code CopiesMade::SyncAll(FileSystem& fs) {
    const std::lock_guard lock(unsyncedMutex_);
    for (auto it = unsynced_.begin(); it != unsynced_.end();) {
        if (const auto ec = fs.SyncFileSystem(it->second->Get()))
            return ec;
        it = unsynced_.erase(it);
    }
    return {};
}

} // namespace warolin
