#include "EntryStore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace warolin {

EntryStore::Id EntryStore::AddDirectory(std::string_view relative) {
    if (directories_.size() >= std::numeric_limits<Id>::max())
        throw std::length_error("too many directories");
    std::string prefix;
    prefix.reserve(relative.size() + 1);
    prefix.append(relative);
    if (!prefix.empty())
        prefix += '/';
    directories_.push_back(std::move(prefix));
    return static_cast<Id>(directories_.size() - 1);
}

const char* EntryStore::KeepName(std::string_view name) {
    if (name.size() > kChunkBytes) {
        // Only a text given whole can hold a name this long; it gets a chunk
        // of its own, and the current chunk goes on taking names.
        names_.push_back(std::make_unique_for_overwrite<char[]>(name.size()));
        std::memcpy(names_.back().get(), name.data(), name.size());
        return names_.back().get();
    }
    if (name.size() > kChunkBytes - nameUsed_) {
        names_.push_back(std::make_unique_for_overwrite<char[]>(kChunkBytes));
        current_ = names_.back().get();
        nameUsed_ = 0;
    }
    char* at = current_ + nameUsed_;
    if (!name.empty())
        std::memcpy(at, name.data(), name.size());
    nameUsed_ += name.size();
    return at;
}

EntryStore::Id EntryStore::AddEntry(Id directory, std::string_view name, const FileStamp& stamp) {
    if (count_ >= std::numeric_limits<Id>::max() ||
        name.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many entries");
    if (count_ % kChunkEntries == 0 && count_ / kChunkEntries == chunks_.size())
        chunks_.push_back(std::make_unique_for_overwrite<Entry[]>(kChunkEntries));
    const char* kept = KeepName(name);
    const Id id = static_cast<Id>(count_);
    Entry& e = Record(id);
    e.name = kept;
    e.directory = directory;
    e.nameLength = static_cast<std::uint32_t>(name.size());
    ++count_;
    SetStamp(id, stamp);
    return id;
}

EntryStore::Id EntryStore::AddText(std::string_view text, const FileStamp& stamp) {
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
    return {e.name, e.nameLength};
}

std::string_view EntryStore::DirectoryPart(Id id) const {
    const std::string_view prefix = directories_[Record(id).directory];
    return prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
}

void EntryStore::AppendText(Id id, std::string& out) const {
    const Entry& e = Record(id);
    out.append(directories_[e.directory]);
    out.append(e.name, e.nameLength);
}

std::string EntryStore::Text(Id id) const {
    std::string text;
    const Entry& e = Record(id);
    text.reserve(directories_[e.directory].size() + e.nameLength);
    AppendText(id, text);
    return text;
}

FileStamp EntryStore::Stamp(Id id) const {
    const Entry& e = Record(id);
    FileStamp s;
    s.mtimeSec = e.mtimeSec;
    s.mtimeNsec = e.mtimeNsec;
    s.size = e.size;
    s.ctimeSec = e.ctimeSec;
    s.ctimeNsec = e.ctimeNsec;
    s.device = e.device;
    s.inode = e.inode;
    return s;
}

void EntryStore::SetStamp(Id id, const FileStamp& stamp) {
    Entry& e = Record(id);
    e.mtimeSec = stamp.mtimeSec;
    e.mtimeNsec = static_cast<std::int32_t>(stamp.mtimeNsec);
    e.size = stamp.size;
    e.ctimeSec = stamp.ctimeSec;
    e.ctimeNsec = static_cast<std::int32_t>(stamp.ctimeNsec);
    e.device = stamp.device;
    e.inode = stamp.inode;
}

} // namespace warolin
