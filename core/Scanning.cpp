#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ControlLists.h"
#include "Copy.h"
#include "DateTime.h"
#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

namespace {

// Attribute bits that exclude an entry unless the attribute word holds them.
constexpr std::uint16_t kFilteredAttributes = AttrHidden | AttrSystem | AttrVolume | AttrDirectory;

[[noreturn]] void ThrowEnter(std::error_code ec, const std::string& path) {
    EInOutError failure(ErrorCodeOf(ec, ErrorSubject::Directory));
    failure.SetPath(SubSlash(path));
    throw failure;
}

} // namespace

/// One directory of a walk: what a worker found in it, kept until the
/// results are put together in the order a single-threaded walk gives.
struct ControlLists::ScanNode {
    std::string path;     ///< full path, without a trailing "/"
    UniqueFd fd;          ///< open for listing, until a worker has read it
    bool reopen = false;  ///< opened once, closed again to bound the descriptors
    bool tooLong = false; ///< its full path exceeds the platform's limit
    bool maybeTarget = false;
    bool excluded = false;      ///< it is the target root, inside the source
    std::error_code enterError; ///< it cannot be entered: the reading ends here
    std::error_code unlistable; ///< it can be entered but not listed
    std::vector<std::pair<std::string, std::error_code>> problems; ///< told to the log
    std::vector<std::pair<std::string, std::string>> leftovers;
    std::vector<std::unique_ptr<ScanNode>> children; ///< in the list comparison's order
    std::exception_ptr failure; ///< anything else that went wrong while it was read
};

EntryKind ControlLists::KindOf(int dirFd, const DirEntry& entry) {
    if (entry.kind != EntryKind::Unknown)
        return entry.kind;
    FileInfo info;
    if (fs_.StatAt(dirFd, entry.name, info))
        return EntryKind::Unknown; // vanished since it was listed
    return info.kind;
}

ControlLists::OpenRoot ControlLists::OpenRootOf(const std::string& path, std::error_code& ec) {
    OpenRoot root;
    root.path = path;
    auto fd = std::make_shared<UniqueFd>();
    if ((ec = fs_.OpenDirectory(path, *fd)))
        return root;
    FileInfo info;
    if ((ec = fs_.StatFd(fd->Get(), info)))
        return root;
    root.fd = std::move(fd);
    root.id = info.stamp;
    return root;
}

void ControlLists::ReadVerz(const std::string& dir, std::vector<std::string>& list) {
    std::error_code ec;
    const OpenRoot root = OpenRootOf(dir, ec);
    if (ec)
        ThrowEnter(ec, dir);
    ScanTree(root, list, nullptr);
}

void ControlLists::ReadDateien(const std::string& dir, EntryStore& list) {
    if (!mask_)
        mask_.emplace(state_.Mask);
    UniqueFd fd;
    if (fs_.OpenDirectory(dir, fd))
        return; // a directory that cannot be searched contributes nothing
    std::vector<DirEntry> entries;
    if (const auto ec = fs_.ReadDirectory(fd.Get(), entries)) // keep what was read
        Record(ActionRecord::Kind::ListDirectory, dir, {}, 0, ec);
    const Collecting every{list, std::nullopt, {}};
    CollectFiles(fd.Get(), AddSlash(dir), 0, entries, every);
}

void ControlLists::ScanTree(const OpenRoot& root, std::vector<std::string>& dirs,
                            const Collecting* files) {
    if (!mask_)
        mask_.emplace(state_.Mask);
    if (const auto ec = fs_.CheckSearchable(root.fd->Get()))
        ThrowEnter(ec, root.path);
    ScanNode top;
    top.path = SubSlash(root.path);
    const std::size_t rootLength = AddSlash(root.path).size();
    WalkTree(root, top, rootLength, files);
    Replay(root, rootLength, top, dirs, files != nullptr);
    if (const auto ec = fs_.ChangeDirectory(root.fd->Get()))
        ThrowEnter(ec, root.path);
}

namespace {

/// Workers when nobody chose a number. The reading, the copy and the
/// deletion wait on the storage far longer than they compute: on a local
/// disk with a warm cache the work is done in the kernel and more threads
/// than cores cost next to nothing, while on network storage every lookup,
/// create and unlink waits for a round trip and the time falls with the
/// number of operations in flight.
constexpr unsigned kWaitingWorkers = 32;

} // namespace

unsigned ControlLists::Workers() const {
    if (Threads > 0)
        return Threads;
    if (const char* text = std::getenv("WAROLIN_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value > 0 && value <= 256)
            return static_cast<unsigned>(value);
    }
    // Each worker holds a few descriptors (its directories, a source and a
    // copy), and the walk opens directories ahead: a low limit gets fewer.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto budget =
        static_cast<unsigned>(std::min<std::uint64_t>(fs_.DescriptorLimit() / 16, 256));
    return std::max(1u, std::min(std::max(kWaitingWorkers, 2 * cores), budget));
}

int ControlLists::OpenAhead() const {
    // Directories opened ahead of their reading, at most: a directory of many
    // subdirectories must not run the process out of descriptors.
    return static_cast<int>(std::clamp<std::uint64_t>(fs_.DescriptorLimit() / 4, 1, 64));
}

void ControlLists::OpenChild(int dirFd, const std::string& name, ScanNode& child) {
    auto ec = fs_.OpenSubdirectory(dirFd, name, child.fd);
    if (!ec) {
        // Entering needs the search right; reading the entries needs the
        // read right, which the open above has shown.
        if (const auto searchEc = fs_.CheckSearchable(child.fd.Get())) {
            child.fd.Reset();
            child.enterError = searchEc;
        }
        return;
    }
    if (ec == std::errc::permission_denied) {
        // Not listable; it may still be enterable, and then it contributes
        // no entries and ends nothing.
        UniqueFd pathFd;
        if (!fs_.OpenSubdirectoryPath(dirFd, name, pathFd) && !fs_.CheckSearchable(pathFd.Get())) {
            child.unlistable = ec;
            return;
        }
    }
    child.enterError = ec;
}

void ControlLists::ReadNode(int dirFd, ScanNode& node, std::size_t rootLength,
                            const Collecting* files) {
    const bool source = files != nullptr;
    std::vector<DirEntry> entries;
    if (const auto ec = fs_.ReadDirectory(dirFd, entries); ec && source) // keep what was read
        node.problems.emplace_back(node.path, ec);
    const std::string dirPath = node.path + '/';
    if (source) {
        CollectFiles(dirFd, dirPath, rootLength, entries, *files, &node.problems);
    } else if (collectLeftovers_) {
        for (const auto& entry : entries)
            if (TemporaryOwner(entry.name) >= 0)
                node.leftovers.emplace_back(
                    node.path.substr(std::min(rootLength, node.path.size())), entry.name);
    }

    // Subdirectories in the list comparison's order, whatever order the file
    // system keeps: the missing directories then read alphabetically within
    // each level, on every file system.
    std::vector<std::string_view> names;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (entry.name.front() == '.' || KindOf(dirFd, entry) != EntryKind::Directory)
            continue;
        names.push_back(entry.name);
        positions.push_back(i);
    }
    std::vector<std::uint32_t> order;
    if (names.size() > 1)
        order = collator_->SortOrder(names);
    else if (names.size() == 1)
        order = {0};

    for (const auto k : order) {
        const DirEntry& entry = entries[positions[k]];
        auto child = std::make_unique<ScanNode>();
        child->path = dirPath + entry.name;
        node.children.push_back(std::move(child));
        ScanNode& c = *node.children.back();
        if (c.path.size() >= PATH_MAX) {
            c.tooLong = true;
            continue;
        }
        // The target tree inside the source tree is no part of the source:
        // otherwise every run would move the archive one level deeper.
        c.maybeTarget = source && targetRoot_.fd &&
                        (entry.inode == targetRoot_.id.inode ||
                         (!targetInSource_.empty() &&
                          std::string_view(c.path).substr(rootLength) == targetInSource_));
        OpenChild(dirFd, entry.name, c);
        if (c.maybeTarget && c.fd.Valid()) {
            FileInfo info;
            c.excluded = !fs_.StatFd(c.fd.Get(), info) &&
                         info.stamp.device == targetRoot_.id.device &&
                         info.stamp.inode == targetRoot_.id.inode;
            if (c.excluded)
                c.fd.Reset();
        }
    }
}

void ControlLists::WalkTree(const OpenRoot& root, ScanNode& top, std::size_t rootLength,
                            const Collecting* files) {
    // Workers take directories from one stack, read them whole and hand on
    // their subdirectories; the order of the results is rebuilt afterwards.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ScanNode*> stack{&top};
    std::size_t busy = 0;
    std::atomic<int> openAhead{0};
    const int openAheadLimit = OpenAhead();

    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !stack.empty() || busy == 0; });
            if (stack.empty())
                return;
            ScanNode* node = stack.back();
            stack.pop_back();
            ++busy;
            lock.unlock();
            try {
                int fd = node == &top ? root.fd->Get() : node->fd.Get();
                if (node != &top && node->fd.Valid())
                    --openAhead;
                if (node != &top && node->reopen) {
                    if (const auto ec = OpenBelow(fs_, root.fd->Get(),
                                                  node->path.substr(rootLength), true, node->fd))
                        node->enterError = ec;
                    fd = node->fd.Get();
                }
                if (!node->enterError)
                    ReadNode(fd, *node, rootLength, files);
                node->fd.Reset();
                for (auto& child : node->children) {
                    if (!child->fd.Valid())
                        continue;
                    if (++openAhead > openAheadLimit) {
                        --openAhead;
                        child->fd.Reset();
                        child->reopen = true;
                    }
                }
            } catch (...) {
                node->failure = std::current_exception();
            }
            lock.lock();
            --busy;
            // Last child on top: the first subdirectory is read next, as a
            // single-threaded walk would, which keeps the stack small.
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                if ((*it)->fd.Valid() || (*it)->reopen)
                    stack.push_back(it->get());
            changed.notify_all();
        }
    };

    const unsigned threads = Workers();
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i)
        helpers.emplace_back(work);
    work();
    for (auto& helper : helpers)
        helper.join();
}

void ControlLists::ChangeToNode(const OpenRoot& root, std::size_t rootLength,
                                const ScanNode& node) {
    // Best effort: the failure that follows is what counts.
    if (node.path.size() <= rootLength) {
        (void)fs_.ChangeDirectory(root.fd->Get());
        return;
    }
    UniqueFd fd;
    if (!OpenBelow(fs_, root.fd->Get(), node.path.substr(rootLength), false, fd))
        (void)fs_.ChangeDirectory(fd.Get());
}

void ControlLists::Replay(const OpenRoot& root, std::size_t rootLength, ScanNode& node,
                          std::vector<std::string>& dirs, bool source) {
    for (const auto& [path, ec] : node.problems)
        Record(ActionRecord::Kind::ListDirectory, path, {}, 0, ec);
    if (node.failure)
        std::rethrow_exception(node.failure);
    leftovers_.insert(leftovers_.end(), node.leftovers.begin(), node.leftovers.end());
    for (auto& child : node.children) {
        ScanNode& c = *child;
        if (c.tooLong) {
            ChangeToNode(root, rootLength, node);
            ThrowEnter(std::make_error_code(std::errc::filename_too_long), c.path);
        }
        if (!c.maybeTarget)
            dirs.push_back(c.path);
        if (c.enterError) {
            ChangeToNode(root, rootLength, node);
            ThrowEnter(c.enterError, c.path);
        }
        if (c.unlistable && source)
            Record(ActionRecord::Kind::ListDirectory, c.path, {}, 0, c.unlistable);
        if (c.maybeTarget) {
            if (c.excluded)
                continue;
            dirs.push_back(c.path);
        }
        if (!c.unlistable)
            Replay(root, rootLength, c, dirs, source);
        child.reset(); // what was put in its place is no longer needed
    }
}

void ControlLists::CollectFiles(int dirFd, const std::string& dirPath, std::size_t rootLength,
                                std::vector<DirEntry>& entries, const Collecting& into,
                                std::vector<std::pair<std::string, std::error_code>>* problems) {
    // What a directory contributes is gathered first and handed to the
    // shared store at once, so that the walk's threads meet there once per
    // directory.
    using Taken = std::vector<std::pair<std::size_t, FileStamp>>;
    using Problems = std::vector<std::pair<std::string, std::error_code>>;
    const auto look = [&](std::size_t from, std::size_t to, Taken& taken, Problems* told) {
        for (std::size_t i = from; i < to; ++i) {
            const DirEntry& entry = entries[i];
            const std::uint16_t attr = AttributesOf(entry.name, KindOf(dirFd, entry));
            if (attr & AttrDirectory)
                continue;
            if (attr & ~SearchAttr & kFilteredAttributes)
                continue;
            if (!mask_->Matches(entry.name))
                continue;
            // The stamp taken here decides the selection only: the copy and
            // the deletion look again, fresh, and act only on what they find
            // unchanged.
            FileInfo info;
            if (const auto ec =
                    fs_.StatAt(dirFd, entry.name, info, FileSystem::Attributes::FromLookup)) {
                // Vanished since it was listed: nothing to tell. Anything else
                // leaves a file out that the user would expect, so it is told.
                if (ec != std::errc::no_such_file_or_directory) {
                    if (told)
                        told->emplace_back(dirPath + entry.name, ec);
                    else
                        Record(ActionRecord::Kind::ListDirectory, dirPath + entry.name, {}, 0, ec);
                }
                continue;
            }
            if (info.kind == EntryKind::Directory)
                continue; // replaced by a directory since it was listed
            if (into.window) {
                // Older than the lower bound, and at most as old as the upper one.
                const double written = FileTimeToDays(info.stamp.mtimeSec);
                if (into.window->now <= written + into.window->minDays ||
                    into.window->now > written + into.window->maxDays)
                    continue;
            }
            taken.emplace_back(i, info.stamp);
        }
    };

    // A large directory is looked at by several threads, each taking a
    // stretch of its entries; what they found is put together in the
    // entries' order, so the result is the one of a single thread.
    constexpr std::size_t kStretch = 4096;
    // Workers() asks the environment and the descriptor limit: only for a
    // directory that is large enough to be split at all.
    const std::size_t stretches = problems && entries.size() >= 2 * kStretch
                                      ? std::min<std::size_t>(Workers(), entries.size() / kStretch)
                                      : 1;
    Taken taken;
    if (stretches <= 1) {
        look(0, entries.size(), taken, problems);
    } else {
        std::vector<Taken> found(stretches);
        std::vector<Problems> told(stretches);
        std::vector<std::exception_ptr> failures(stretches);
        const std::size_t per = (entries.size() + stretches - 1) / stretches;
        const auto part = [&](std::size_t k) {
            try {
                look(k * per, std::min(entries.size(), (k + 1) * per), found[k], &told[k]);
            } catch (...) {
                failures[k] = std::current_exception();
            }
        };
        {
            std::vector<std::jthread> helpers;
            for (std::size_t k = 1; k < stretches; ++k)
                helpers.emplace_back(part, k);
            part(0);
        }
        for (std::size_t k = 0; k < stretches; ++k) {
            if (failures[k])
                std::rethrow_exception(failures[k]);
            taken.insert(taken.end(), found[k].begin(), found[k].end());
            problems->insert(problems->end(), std::make_move_iterator(told[k].begin()),
                             std::make_move_iterator(told[k].end()));
        }
    }
    if (taken.empty())
        return;
    const std::string_view relative = std::string_view(dirPath)
                                          .substr(0, dirPath.size() - 1)
                                          .substr(std::min(rootLength, dirPath.size() - 1));
    try {
        const std::lock_guard lock(into.mutex);
        const EntryStore::Id dir = into.store.AddDirectory(relative);
        for (const auto& [i, stamp] : taken)
            into.store.AddEntry(dir, entries[i].name, stamp);
    } catch (const std::bad_alloc&) {
        throw EListError();
    } catch (const std::length_error&) {
        throw EListError();
    }
}

} // namespace warolin
