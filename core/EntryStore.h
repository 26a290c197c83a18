// The entries a reading found, held compactly: each directory's relative path
// once, each entry as a small record of its directory, its name and the
// stamp the reading saw. The visible lists are positions in one store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform.h"

namespace warolin {

class EntryStore {
  public:
    using Id = std::uint32_t;

    EntryStore() = default;
    EntryStore(const EntryStore&) = delete;
    EntryStore& operator=(const EntryStore&) = delete;

    /// Adds a directory given as its relative path without a trailing "/"
    /// ("" for the root itself); gives its number. Directories are not merged:
    /// adding the same path twice gives two numbers.
    Id AddDirectory(std::string_view relative);
    /// Adds the entry `name` in directory `directory`; gives its number.
    /// Throws std::bad_alloc, or std::length_error beyond 2^32 entries.
    Id AddEntry(Id directory, std::string_view name, const FileStamp& stamp);
    /// Adds a relative entry "a/b/c" given whole; its directory part is
    /// looked up among those added through here, else added.
    Id AddText(std::string_view text, const FileStamp& stamp = {});

    std::size_t Count() const { return count_; }
    /// The relative entry: its directory, "/", its name (no "/" in the root).
    std::string Text(Id id) const;
    void AppendText(Id id, std::string& out) const;
    /// The directory part of the entry ("" in the root), without a trailing "/".
    std::string_view DirectoryPart(Id id) const;
    std::string_view Name(Id id) const;
    Id DirectoryOf(Id id) const { return Record(id).directory; }
    std::size_t DirectoryCount() const { return directories_.size(); }
    /// A directory's relative path with a trailing "/" ("" for the root).
    std::string_view DirectoryPrefix(Id directory) const { return directories_[directory]; }

    FileStamp Stamp(Id id) const;
    /// Entries on different threads may be given new stamps at once; nothing
    /// may be added meanwhile.
    void SetStamp(Id id, const FileStamp& stamp);

  private:
    // 64 bytes: the nanoseconds of a timestamp fit in 32 bits.
    struct Entry {
        const char* name;
        std::uint32_t directory;
        std::uint32_t nameLength;
        std::int64_t mtimeSec;
        std::int64_t size;
        std::int64_t ctimeSec;
        std::uint64_t device;
        std::uint64_t inode;
        std::int32_t mtimeNsec;
        std::int32_t ctimeNsec;
    };
    static constexpr std::size_t kChunkEntries = 4096;
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    const Entry& Record(Id id) const { return chunks_[id / kChunkEntries][id % kChunkEntries]; }
    Entry& Record(Id id) { return chunks_[id / kChunkEntries][id % kChunkEntries]; }
    const char* KeepName(std::string_view name);

    // Entries and names live in fixed chunks, so that neither ever moves:
    // the store grows without copying what it holds, and without the
    // doubled peak of a growing vector.
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    std::vector<std::unique_ptr<char[]>> names_;
    char* current_ = nullptr;            ///< the name chunk being filled
    std::size_t nameUsed_ = kChunkBytes; ///< bytes used of it
    std::size_t count_ = 0;
    std::vector<std::string> directories_;
    std::unordered_map<std::string, Id> byPath_; ///< directories added by AddText
};

} // namespace warolin
