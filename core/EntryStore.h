// The entries a reading found, held compactly: each directory's relative path
// once, each entry as a small record of its directory, its name and the
// stamp the reading saw. The visible lists are positions in one store.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    /// Throws std::bad_alloc, or std::length_error beyond 2^32 entries,
    /// 2^16 devices or 4 GiB of names.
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
    /// may be added meanwhile. Throws std::length_error for a stamp on a
    /// device beyond the 2^16 the store can tell apart.
    void SetStamp(Id id, const FileStamp& stamp);

  private:
    // 48 bytes. The name is an offset into the name chunks (a chunk index and
    // a position in it); the device a position in the table of devices. The
    // last-write time keeps its seconds and nanoseconds as given, since any
    // program may set it and the ages and the copy's checks depend on it;
    // the change time is only ever set by the kernel from its clock, so 64
    // bits of nanoseconds hold every value it can have.
    struct Entry {
        std::uint32_t directory;
        std::uint32_t name;      ///< chunk << 16 | position
        std::uint8_t nameLength; ///< kLongName: the length precedes the name
        std::uint16_t device;    ///< position in the table of devices
        std::uint32_t mtimeNsec;
        std::int64_t mtimeSec;
        std::int64_t size;
        std::int64_t ctimeNs; ///< since 1970, the kernel's range of times
        std::uint64_t inode;
    };
    static_assert(sizeof(Entry) == 48);
    static constexpr std::size_t kChunkEntries = 4096;
    static constexpr std::size_t kChunkBits = 16;
    static constexpr std::size_t kChunkBytes = std::size_t{1} << kChunkBits;
    static constexpr std::size_t kMaxChunks = std::size_t{1} << 16;
    static constexpr std::uint8_t kLongName = 255;
    static constexpr std::size_t kDeviceChunk = 1024;
    static constexpr std::size_t kMaxDevices = std::size_t{1} << 16;

    const Entry& Record(Id id) const { return chunks_[id / kChunkEntries][id % kChunkEntries]; }
    Entry& Record(Id id) { return chunks_[id / kChunkEntries][id % kChunkEntries]; }
    void KeepName(std::string_view name, Entry& e);
    std::uint16_t DeviceIndex(std::uint64_t device);
    std::uint64_t Device(std::uint16_t index) const;

    // Entries and names live in fixed chunks, so that neither ever moves:
    // the store grows without copying what it holds, and without the
    // doubled peak of a growing vector. A name too long for the length byte
    // gets a chunk of its own, its length before it.
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    std::vector<std::unique_ptr<char[]>> names_;
    std::size_t nameUsed_ = kChunkBytes; ///< bytes used of the last chunk that takes names
    std::size_t nameChunk_ = 0;          ///< that chunk
    // The devices met, in chunks that never move: a stamp set on one thread
    // reads the table while another thread may add a device to it.
    std::array<std::atomic<std::uint64_t*>, kMaxDevices / kDeviceChunk> deviceChunks_{};
    std::vector<std::unique_ptr<std::uint64_t[]>> deviceOwned_;
    std::atomic<std::uint32_t> deviceCount_{0};
    std::atomic<std::uint32_t> lastDevice_{0};
    std::unordered_map<std::uint64_t, std::uint16_t> deviceIndex_;
    std::mutex deviceMutex_;
    std::size_t count_ = 0;
    std::vector<std::string> directories_;
    std::unordered_map<std::string, Id> byPath_; ///< directories added by AddText
};

} // namespace warolin
