// The copies made since a reading, which the deletion checks before it
// removes an original, and the file systems that hold copies not yet on
// stable storage.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "EntryStore.h"
#include "Platform.h"
#include "Root.h"

namespace warolin {

class CopiesMade {
  public:
    /// A copy as it was made.
    struct Copy {
        std::string name;     ///< in the original's directory under the target root
        FileStamp stamp;      ///< as it was once it had its name
        std::string checksum; ///< of its content, where one was taken (--pruefsumme)
    };

    /// Called on one thread while no deletion runs.
    void Add(const std::shared_ptr<EntryStore>& store, EntryStore::Id id, Copy copy);
    /// The copy of an entry, or nothing. Safe from several threads while nothing is added.
    std::optional<Copy> Find(const EntryStore* store, EntryStore::Id id) const;
    bool AnyFor(const EntryStore* store) const;
    void Forget(const EntryStore* store, EntryStore::Id id);
    /// A new reading: the entries are new, so are their copies. The file
    /// systems still to be flushed are kept: those copies must still reach
    /// stable storage before any original goes.
    void ForgetCopies() { byStore_.clear(); }

    /// Notes that the directory `dirFd` below `target` receives copies. For
    /// a file system not met before, a descriptor opened now (before the
    /// writes) is kept, so that a later flush reports a write that failed.
    /// From any thread.
    std::error_code NoteWritten(FileSystem& fs, int dirFd, std::uint64_t device,
                                const Root& target);
    /// Brings every file system noted to stable storage; stops at the first
    /// that fails and gives its reason (it stays noted).
    std::error_code SyncAll(FileSystem& fs);

  private:
    /// A copy as it is kept, for every file a run copies until its deletion:
    /// its name as the number of "_" appended to the original's, which is
    /// what the copy nearly always got. A name of another form and a checksum
    /// are kept beside it.
    struct Kept {
        FileStamp stamp;
        std::uint32_t underscores = 0;
        bool ownName = false; ///< its name is in `names`
    };
    struct OfStore {
        std::shared_ptr<EntryStore> store;
        std::unordered_map<EntryStore::Id, Kept> made;
        std::unordered_map<EntryStore::Id, std::string> names;
        std::unordered_map<EntryStore::Id, std::string> checksums;
    };
    const OfStore* Of(const EntryStore* store) const;
    OfStore* Of(const EntryStore* store);

    std::vector<OfStore> byStore_;
    std::mutex unsyncedMutex_;
    std::map<std::uint64_t, std::shared_ptr<UniqueFd>> unsynced_;
};

} // namespace warolin
