/*
 * Packs file entries into fixed-size chunks and hands out dense numbers for them and their
 * directories. An entry goes in through AddEntry, or through AddText, which first splits a whole
 * path and finds or adds its directory. KeepName then copies the name into the name chunks, and
 * SetStamp fills in the stamp, with the device replaced by its position in a shared table. The
 * reading methods go the other way, joining directory prefix and name or rebuilding the stamp. The
 * numbers they take are not checked, so they must come from the same store.
 */
#include "EntryStore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace warolin {

EntryStore::Id EntryStore::AddDirectory(std::string_view relative) {
    if (directories_.size() >= std::numeric_limits<Id>::max())
        throw std::length_error("too many directories");
    // The "/" is stored with the path, so AppendText can simply join prefix and name; "a/b"
    // becomes "a/b/". The root stays empty, or its entries would begin with "/".
    std::string prefix;
    prefix.reserve(relative.size() + 1);
    prefix.append(relative);
    if (!prefix.empty())
        prefix += '/';
    directories_.push_back(std::move(prefix));
    return static_cast<Id>(directories_.size() - 1);
}

namespace {

constexpr std::int64_t kNsPerSec = 1'000'000'000;

/// The change time as nanoseconds, held to what 64 bits can say: the kernel
/// sets it from its clock, which stays far inside that range.
std::int64_t ChangeNs(std::int64_t sec, std::int64_t nsec) {
    // The quotient is 9223372036; taking one off leaves a full second of room, so the nanoseconds
    // added to the largest allowed second cannot overflow.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / kNsPerSec - 1;
    return Nanoseconds(std::clamp(sec, -kMax, kMax), nsec);
}

} // namespace

void EntryStore::KeepName(std::string_view name, Entry& e) {
    // A name of exactly 255 bytes already counts as long, because 255 in the length byte is the
    // marker.
    const bool longName = name.size() >= kLongName;
    const std::size_t need = longName ? sizeof(std::size_t) + name.size() : name.size();
    // A short name never spans two chunks: with 65530 bytes used, an 8-byte name starts a new
    // chunk and the last 6 bytes stay unused.
    if (longName || need > kChunkBytes - nameUsed_) {
        // The chunk index must fit the upper 16 bits of Entry::name.
        if (names_.size() >= kMaxChunks)
            throw std::length_error("too many names");
        // A long name gets a chunk of its own, and the last chunk that takes
        // names goes on taking them.
        names_.push_back(std::make_unique_for_overwrite<char[]>(longName ? need : kChunkBytes));
        if (!longName) {
            nameChunk_ = names_.size() - 1;
            nameUsed_ = 0;
        }
    }
    const std::size_t chunk = longName ? names_.size() - 1 : nameChunk_;
    const std::size_t at = longName ? 0 : nameUsed_;
    char* to = names_[chunk].get() + at;
    if (longName) {
        const std::size_t length = name.size();
        std::memcpy(to, &length, sizeof length);
        to += sizeof length;
    } else {
        nameUsed_ += need;
    }
    if (!name.empty())
        std::memcpy(to, name.data(), name.size());
    // Chunk 2 and position 100 give 2 << 16 | 100 = 131172; Name takes the two apart again. A long
    // name has position 0.
    e.name = static_cast<std::uint32_t>(chunk << kChunkBits | at);
    e.nameLength = longName ? kLongName : static_cast<std::uint8_t>(name.size());
}

std::uint16_t EntryStore::DeviceIndex(std::uint64_t device) {
    // Nearly every entry lies on the device of the one before.
    const std::uint32_t last = lastDevice_.load(std::memory_order_relaxed);
    // This path takes no lock. The acquire load pairs with the release store below, so a position
    // under the count has its device number already written.
    if (last < deviceCount_.load(std::memory_order_acquire) && Device(last) == device)
        return static_cast<std::uint16_t>(last);
    // From here one thread at a time works on the table. The map is asked first, since another
    // thread may have added the device meanwhile.
    const std::lock_guard lock(deviceMutex_);
    if (const auto it = deviceIndex_.find(device); it != deviceIndex_.end()) {
        lastDevice_.store(it->second, std::memory_order_relaxed);
        return it->second;
    }
    const std::uint32_t index = deviceCount_.load(std::memory_order_relaxed);
    if (index >= kMaxDevices)
        throw std::length_error("too many devices");
    // Position 1500 lies in chunk 1, slot 476. A chunk is allocated when its first position is
    // needed.
    auto& chunk = deviceChunks_[index / kDeviceChunk];
    if (!chunk.load(std::memory_order_relaxed)) {
        deviceOwned_.push_back(std::make_unique<std::uint64_t[]>(kDeviceChunk));
        chunk.store(deviceOwned_.back().get(), std::memory_order_relaxed);
    }
    chunk.load(std::memory_order_relaxed)[index % kDeviceChunk] = device;
    deviceIndex_.emplace(device, static_cast<std::uint16_t>(index));
    // Raised only after slot and map are filled: readers trust whatever lies below the count, and
    // if the map insertion throws, the slot is simply used again.
    deviceCount_.store(index + 1, std::memory_order_release);
    lastDevice_.store(index, std::memory_order_relaxed);
    return static_cast<std::uint16_t>(index);
}

std::uint64_t EntryStore::Device(std::uint16_t index) const {
    return deviceChunks_[index / kDeviceChunk].load(
        std::memory_order_acquire)[index % kDeviceChunk];
}

EntryStore::Id EntryStore::AddEntry(Id directory, std::string_view name, const FileStamp& stamp) {
    if (count_ >= std::numeric_limits<Id>::max())
        throw std::length_error("too many entries");
    // The second test matters after a failed add: if entry 4096 threw once its chunk was made, the
    // count is still 4096 and the retry must reuse that chunk.
    if (count_ % kChunkEntries == 0 && count_ / kChunkEntries == chunks_.size())
        chunks_.push_back(std::make_unique_for_overwrite<Entry[]>(kChunkEntries));
    const Id id = static_cast<Id>(count_);
    Entry& e = Record(id);
    e.directory = directory;
    KeepName(name, e);
    SetStamp(id, stamp);
    // Counted last, so an entry whose name or stamp throws does not exist and its number goes to
    // the next one.
    ++count_;
    return id;
}

EntryStore::Id EntryStore::AddText(std::string_view text, const FileStamp& stamp) {
    // "a/b/c" splits into "a/b" and "c"; a text without "/" belongs to the root, kept under the
    // empty key.
    const auto slash = text.rfind('/');
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    Id dir;
    if (const auto it = byPath_.find(std::string(directory)); it != byPath_.end()) {
        dir = it->second;
    } else {
        dir = AddDirectory(directory);
        byPath_.emplace(std::string(directory), dir);
    }
    return AddEntry(dir, name, stamp);
}

std::string_view EntryStore::Name(Id id) const {
    const Entry& e = Record(id);
    if (e.nameLength == 0)
        return {};
    // The view points into a chunk that never moves, so it stays valid while entries are added.
    const char* at = names_[e.name >> kChunkBits].get() + (e.name & (kChunkBytes - 1));
    if (e.nameLength < kLongName)
        return {at, e.nameLength};
    std::size_t length;
    std::memcpy(&length, at, sizeof length);
    return {at + sizeof length, length};
}

// The view points into a string in directories_, which may move when a directory is added, so it
// must not be kept across that.
std::string_view EntryStore::DirectoryPart(Id id) const {
    const std::string_view prefix = directories_[Record(id).directory];
    return prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
}

// Adds to what `out` already holds, so a caller can reuse one buffer or put text before the entry.
void EntryStore::AppendText(Id id, std::string& out) const {
    out.append(directories_[Record(id).directory]);
    out.append(Name(id));
}

std::string EntryStore::Text(Id id) const {
    std::string text;
    text.reserve(directories_[Record(id).directory].size() + Name(id).size());
    AppendText(id, text);
    return text;
}

FileStamp EntryStore::Stamp(Id id) const {
    const Entry& e = Record(id);
    FileStamp s;
    s.mtimeSec = e.mtimeSec;
    s.mtimeNsec = e.mtimeNsec;
    s.size = e.size;
    SplitNanoseconds(e.ctimeNs, s.ctimeSec, s.ctimeNsec);
    s.device = Device(e.device);
    s.inode = e.inode;
    return s;
}

void EntryStore::SetStamp(Id id, const FileStamp& stamp) {
    // Done before the record is touched: it may throw, and an existing entry then keeps its old
    // stamp whole.
    const std::uint16_t device = DeviceIndex(stamp.device);
    Entry& e = Record(id);
    e.mtimeSec = stamp.mtimeSec;
    e.mtimeNsec = static_cast<std::uint32_t>(stamp.mtimeNsec);
    e.size = stamp.size;
    e.ctimeNs = ChangeNs(stamp.ctimeSec, stamp.ctimeNsec);
    e.device = device;
    e.inode = stamp.inode;
}

} // namespace warolin
