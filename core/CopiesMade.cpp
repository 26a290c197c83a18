/*
 * Keeps, per entry store, how each copy looked when it was made, in a compact form: Add splits a
 * copy into stamp, underscore count and separately kept strings, and Find puts it together again.
 * Apart from that it tracks, by device number, the file systems that receive copies: NoteWritten
 * has to run before the first write there, and SyncAll flushes them and drops each one that
 * succeeds. Only this second part takes the mutex.
 */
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
        copies = &byStore_.emplace_back(OfStore{store, {}, {}, {}});
    // An entry may be added again: emplace below would keep an old name or checksum, so both go
    // first.
    copies->names.erase(id);
    copies->checksums.erase(id);
    Kept kept{copy.stamp};
    const std::string_view original = store->Name(id);
    const std::string_view name = copy.name;
    // For the original "a.txt", "a.txt__" gives 2 and "a.txt" itself 0, while "a.txt_1" is kept
    // whole.
    if (name.starts_with(original) &&
        name.find_first_not_of('_', original.size()) == std::string_view::npos)
        kept.underscores = static_cast<std::uint32_t>(name.size() - original.size());
    else {
        kept.ownName = true;
        copies->names.emplace(id, std::move(copy.name));
    }
    if (!copy.checksum.empty())
        copies->checksums.emplace(id, std::move(copy.checksum));
    copies->made[id] = kept;
}

std::optional<CopiesMade::Copy> CopiesMade::Find(const EntryStore* store, EntryStore::Id id) const {
    const OfStore* copies = Of(store);
    if (!copies)
        return std::nullopt;
    const auto it = copies->made.find(id);
    if (it == copies->made.end())
        return std::nullopt;
    const Kept& kept = it->second;
    Copy copy;
    copy.stamp = kept.stamp;
    // at() finds the name, since Add stores one whenever it sets ownName and Forget erases both.
    if (kept.ownName)
        copy.name = copies->names.at(id);
    else
        copy.name = std::string(store->Name(id)).append(kept.underscores, '_');
    if (const auto sum = copies->checksums.find(id); sum != copies->checksums.end())
        copy.checksum = sum->second;
    return copy;
}

bool CopiesMade::AnyFor(const EntryStore* store) const {
    const OfStore* copies = Of(store);
    // Forget leaves the store's record behind when its last copy goes, so the map itself is asked.
    return copies && !copies->made.empty();
}

void CopiesMade::Forget(const EntryStore* store, EntryStore::Id id) {
    if (OfStore* copies = Of(store)) {
        copies->made.erase(id);
        copies->names.erase(id);
        copies->checksums.erase(id);
    }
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
    // Opened under the lock, so two threads cannot both open one for the same device. After a
    // failure nothing is noted, and the next call tries again.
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
        // Dropped one by one, so a call after a failure does not repeat the flushes that
        // succeeded.
        it = unsynced_.erase(it);
    }
    return {};
}

} // namespace warolin
