#include "TreeWalk.h"

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <stdexcept>

#include "ControlListState.h"
#include "Copy.h"
#include "ErrorCodes.h"
#include "Errors.h"
#include "RunDirectory.h"

namespace warolin {

namespace {

// Attribute bits that exclude an entry unless the attribute word holds them.
constexpr std::uint16_t kFilteredAttributes = AttrHidden | AttrSystem | AttrVolume | AttrDirectory;

// A large directory's entries are looked at in stretches of this many, by
// as many workers as are free; the results go into the store one stretch at
// a time and the problems are told in the entries' order.
constexpr std::size_t kStretch = 4096;

// Files taken from a stretch go into the store in batches of this many.
constexpr std::size_t kBatch = 1024;

using Problems = std::vector<std::pair<std::string, std::error_code>>;
using TakenFiles = std::vector<std::pair<std::size_t, FileStamp>>;

/// The tree a walk reads: the source walk takes its files, the target's none.
AccessSide SideOf(const TreeWalk::Options& options) {
    return options.files ? AccessSide::SourceRead : AccessSide::TargetRead;
}

/// `side`: the source walk reads the source tree, the other the target tree.
[[noreturn]] void ThrowEnter(std::error_code ec, const std::string& path, AccessSide side) {
    EInOutError failure(ErrorCodeOf(ec, ErrorSubject::Directory), ec, side);
    failure.SetPath(SubSlash(path));
    throw failure;
}

} // namespace

/// One directory of a walk: what a worker found in it, kept until the
/// results are put together in the order a single-threaded walk gives.
struct TreeWalk::Node {
    std::string path;                  ///< full path, without a trailing "/"
    std::string name;                  ///< its name in its parent
    std::shared_ptr<HeldFd> parent;    ///< the parent's descriptor, while kept for its children
    bool tooLong = false;              ///< its full path exceeds the platform's limit
    bool maybeTarget = false;          ///< it may be the target root inside the source
    bool excluded = false;             ///< it is the target root, inside the source
    bool otherDevice = false;          ///< on another file system than the root: not entered
    std::error_code enterError;        ///< it cannot be entered: the reading ends here
    std::error_code unlistable;        ///< it can be entered but not listed
    std::atomic<bool> lookedUp{false}; ///< a name in it was looked up: it can be searched
    std::vector<Problems> problems;    ///< the listing's, then each stretch's
    Leftovers leftovers;
    std::vector<std::unique_ptr<Node>> children; ///< in the list comparison's order
};

/// A directory's descriptor kept open for its children to be opened
/// relative to it; counted, so that only a bounded number stay open.
struct TreeWalk::HeldFd {
    HeldFd(std::shared_ptr<UniqueFd> held, std::atomic<int>& count)
        : fd(std::move(held)), count_(count) {}
    ~HeldFd() { --count_; }
    HeldFd(const HeldFd&) = delete;
    HeldFd& operator=(const HeldFd&) = delete;
    std::shared_ptr<UniqueFd> fd;

  private:
    std::atomic<int>& count_;
};

/// What one walk shares among its workers.
struct TreeWalk::Job {
    const Root& root;
    const Options& options;
    std::size_t rootLength; ///< of the root's path with its "/"
    Node top;
    std::atomic<int> held{0};
    int heldLimit = 1;
};

TreeWalk::TreeWalk(FileSystem& fs, const ListCollator& collator, WorkerPool& pool)
    : fs_(fs), collator_(collator), pool_(pool) {}

TreeWalk::~TreeWalk() = default;

EntryKind TreeWalk::KindOf(Node& node, int dirFd, const DirListing& entries, std::size_t i) {
    if (entries.Kind(i) != EntryKind::Unknown)
        return entries.Kind(i);
    FileInfo info;
    if (fs_.StatAt(dirFd, std::string(entries.Name(i)), info))
        return EntryKind::Unknown; // vanished since it was listed
    node.lookedUp.store(true, std::memory_order_relaxed);
    return info.kind;
}

void TreeWalk::Walk(const Root& root, const Options& options, std::vector<std::string>& dirs,
                    const WorkerPool::Tick& tick) {
    // Only a walk that enters directories needs the root to be searchable;
    // the root's own files are looked up by name, and each such look fails
    // alone.
    if (options.descend)
        if (const auto ec = fs_.CheckSearchable(root.Fd()))
            ThrowEnter(ec, root.path, SideOf(options));
    Job job{root, options, AddSlash(root.path).size(), {}};
    job.top.path = SubSlash(root.path);
    // Directories kept open for their children, at most: beyond that a
    // child is opened from the root by its path, one call where the kernel
    // has openat2.
    job.heldLimit = static_cast<int>(std::clamp<std::uint64_t>(fs_.DescriptorLimit() / 4, 1, 64));
    pool_.Push([this, &job] { Visit(job, job.top); });
    if (!pool_.Run(tick))
        throw ECancelled();
    Replay(job, job.top, dirs);
}

std::shared_ptr<UniqueFd> TreeWalk::OpenNode(Job& job, Node& node) {
    if (&node == &job.top)
        return job.root.fd;
    const std::string relative = node.path.substr(job.rootLength);
    const auto open = [&](bool list, UniqueFd& out) {
        if (node.parent) {
            const int parentFd = node.parent->fd->Get();
            return list ? fs_.OpenSubdirectory(parentFd, node.name, out)
                        : fs_.OpenSubdirectoryPath(parentFd, node.name, out);
        }
        return OpenBelow(fs_, job.root.Fd(), relative, list, out);
    };
    auto fd = std::make_shared<UniqueFd>();
    if (const auto ec = open(true, *fd)) {
        // Not listable; it may still be enterable, and then it contributes
        // no entries and ends nothing.
        UniqueFd pathFd;
        if (ec == std::errc::permission_denied && !open(false, pathFd) &&
            !fs_.CheckSearchable(pathFd.Get()))
            node.unlistable = ec;
        else
            node.enterError = ec;
        return nullptr;
    }
    if (node.maybeTarget) {
        FileInfo info;
        node.excluded = !fs_.StatFd(fd->Get(), info) && job.options.exclude &&
                        SameFile(info.stamp, job.options.exclude->id);
        if (node.excluded)
            return nullptr;
    }
    if (job.options.oneFileSystem) {
        FileInfo info;
        if (const auto ec = fs_.StatFd(fd->Get(), info)) {
            node.enterError = ec;
            return nullptr;
        }
        node.otherDevice = info.stamp.device != job.root.id.device;
        if (node.otherDevice)
            return nullptr;
    }
    return fd;
}

void TreeWalk::Visit(Job& job, Node& node) {
    if (pool_.Stopping())
        return;
    const std::shared_ptr<UniqueFd> fd = OpenNode(job, node);
    node.parent.reset(); // the last child to open lets the parent's descriptor go
    if (!fd)
        return;
    const auto listing = std::make_shared<DirListing>();
    const DirListing& entries = *listing;
    const auto listEc = fs_.ReadDirectory(fd->Get(), *listing); // keep what was read
    seen_ += entries.Size();
    node.problems.emplace_back();
    if (listEc && job.options.files)
        node.problems.back().emplace_back(node.path, listEc);
    if (job.options.leftovers) {
        // Run directories of this program: never entered, noted for the
        // actions, which look at what an ended run left in them.
        for (std::size_t i = 0; i < entries.Size(); ++i)
            if (ParseRunDirectoryName(entries.Name(i)) &&
                KindOf(node, fd->Get(), entries, i) == EntryKind::Directory)
                node.leftovers.emplace_back(
                    node.path.substr(std::min(job.rootLength, node.path.size())), entries.Name(i));
    }
    // The files first: the subdirectories are handed on as the last thing
    // this worker does, and it takes the first of them itself.
    std::vector<std::uint32_t> directories;
    const Exclusions* omitted = job.options.omitted;
    if (job.options.descend)
        for (std::size_t i = 0; i < entries.Size(); ++i)
            if (entries.Name(i).front() != '.' &&
                KindOf(node, fd->Get(), entries, i) == EntryKind::Directory &&
                !(omitted && omitted->ExcludesDirectory(entries.Name(i))))
                directories.push_back(static_cast<std::uint32_t>(i));
    if (job.options.files)
        TakeFiles(job, node, fd, listing);
    // Entering needs the search right, reading the entries the read right,
    // which the open has shown. A name looked up in it has shown the search
    // right as well; where none was, it is asked for before anything below
    // is entered. The root's was asked for before the walk.
    if (&node != &job.top && !node.lookedUp.load(std::memory_order_relaxed))
        if (const auto ec = fs_.CheckSearchable(fd->Get())) {
            node.enterError = ec;
            return;
        }
    if (!directories.empty())
        AddChildren(job, node, fd, entries, directories);
}

void TreeWalk::AddChildren(Job& job, Node& node, const std::shared_ptr<UniqueFd>& fd,
                           const DirListing& entries,
                           const std::vector<std::uint32_t>& directories) {
    // Subdirectories in the list comparison's order, whatever order the file
    // system keeps: the missing directories then read alphabetically within
    // each level, on every file system.
    std::vector<std::string_view> names;
    names.reserve(directories.size());
    for (const auto i : directories)
        names.push_back(entries.Name(i));
    std::vector<std::uint32_t> order{0};
    if (names.size() > 1)
        order = collator_.SortOrder(names);

    std::shared_ptr<HeldFd> held;
    if (++job.held <= job.heldLimit)
        held = std::make_shared<HeldFd>(fd, job.held);
    else
        --job.held;
    const std::string dirPath = node.path + '/';
    const Root* exclude = job.options.exclude;
    for (const auto k : order) {
        const std::uint32_t i = directories[k];
        auto child = std::make_unique<Node>();
        child->name = entries.Name(i);
        child->path = dirPath + child->name;
        child->tooLong = child->path.size() >= PATH_MAX;
        // The target tree inside the source tree is no part of the source:
        // otherwise every run would move the archive one level deeper.
        child->maybeTarget =
            exclude && exclude->IsOpen() &&
            (entries.Inode(i) == exclude->id.inode ||
             (!job.options.excludeRelative.empty() &&
              std::string_view(child->path).substr(job.rootLength) == job.options.excludeRelative));
        child->parent = held;
        node.children.push_back(std::move(child));
    }
    // Last child on top: the first subdirectory is read next, as a
    // single-threaded walk would, which keeps the stack small.
    std::vector<WorkerPool::Task> visits;
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
        Node& child = **it;
        if (!child.tooLong)
            visits.emplace_back([this, &job, &child] { Visit(job, child); });
        else
            child.parent.reset();
    }
    pool_.PushLast(std::move(visits));
}

void TreeWalk::TakeFiles(Job& job, Node& node, const std::shared_ptr<UniqueFd>& fd,
                         const std::shared_ptr<const DirListing>& shared) {
    FileSelection& into = *job.options.files;
    const std::string dirPath = node.path + '/';
    const std::string relative =
        node.path.size() > job.rootLength ? node.path.substr(job.rootLength) : std::string();
    const std::size_t count = shared->Size();
    const std::size_t stretches =
        std::max<std::size_t>(1, std::min<std::size_t>(pool_.Threads(), count / kStretch));
    const std::size_t per = (count + stretches - 1) / std::max<std::size_t>(1, stretches);
    const std::size_t first = node.problems.size();
    node.problems.resize(first + stretches);

    // The directory is added to the store with its first file taken, by
    // whichever stretch that is; the files go in a batch at a time, so that
    // a wide directory holds no second copy of its stamps.
    auto dir = std::make_shared<std::optional<EntryStore::Id>>();
    const auto keep = [&into, dir, shared, relative](TakenFiles& taken) {
        try {
            const std::lock_guard lock(into.mutex);
            if (!*dir)
                *dir = into.store.AddDirectory(relative);
            for (const auto& [i, stamp] : taken)
                into.store.AddEntry(**dir, shared->Name(i), stamp);
        } catch (const std::bad_alloc&) {
            throw EListError();
        } catch (const std::length_error&) {
            throw EListError();
        }
        taken.clear();
    };
    const Exclusions* omitted = job.options.omitted;
    const auto look = [this, &node, &into, omitted, fd, shared, dirPath,
                       keep](std::size_t from, std::size_t to, Problems& told) {
        TakenFiles taken;
        std::string name; // the entry's name, for the calls that take a string
        for (std::size_t i = from; i < to; ++i) {
            if (i % 256 == 0 && pool_.Stopping())
                return;
            name.assign(shared->Name(i));
            const std::uint16_t attr = AttributesOf(name, KindOf(node, fd->Get(), *shared, i));
            if (attr & AttrDirectory)
                continue;
            if (attr & ~into.searchAttr & kFilteredAttributes)
                continue;
            if (!into.mask.Matches(name) || (omitted && omitted->ExcludesFile(name)))
                continue;
            // The stamp taken here decides the selection only: the copy and
            // the deletion look again, fresh, and act only on what they find
            // unchanged.
            FileInfo info;
            if (const auto ec =
                    fs_.StatAt(fd->Get(), name, info, FileSystem::Attributes::FromLookup)) {
                // Vanished since it was listed: nothing to tell. Anything else
                // leaves a file out that the user would expect, so it is told.
                if (ec != std::errc::no_such_file_or_directory)
                    told.emplace_back(dirPath + name, ec);
                continue;
            }
            node.lookedUp.store(true, std::memory_order_relaxed);
            if (info.kind == EntryKind::Directory)
                continue; // replaced by a directory since it was listed
            if (info.kind != EntryKind::Regular && !(into.searchAttr & AttrSystem))
                continue; // replaced by a link, FIFO or device: a system file now
            if (into.window && !into.window->Selects(info.stamp.mtimeSec))
                continue;
            taken.emplace_back(i, info.stamp);
            if (taken.size() == kBatch)
                keep(taken);
        }
        if (!taken.empty())
            keep(taken);
    };
    // The other stretches go to free workers; this one looks at the first.
    for (std::size_t k = stretches; k-- > 1;) {
        Problems& told = node.problems[first + k];
        pool_.Push(
            [look, k, per, count, &told] { look(k * per, std::min(count, (k + 1) * per), told); });
    }
    look(0, std::min(count, per), node.problems[first]);
}

void TreeWalk::Replay(Job& job, Node& node, std::vector<std::string>& dirs) {
    if (job.options.problems)
        for (const auto& part : node.problems)
            for (const auto& [path, ec] : part)
                job.options.problems(path, ec);
    if (job.options.leftovers)
        job.options.leftovers->insert(job.options.leftovers->end(), node.leftovers.begin(),
                                      node.leftovers.end());
    for (auto& child : node.children) {
        Node& c = *child;
        // A directory that cannot be entered ends the walk, unless asked to
        // go on: then it is told and left out with what lies below it, and
        // no directory is made for it in the archive.
        const std::error_code enterError =
            c.tooLong ? std::make_error_code(std::errc::filename_too_long) : c.enterError;
        if (enterError && job.options.keepGoing) {
            if (job.options.problems)
                job.options.problems(c.path, enterError);
            child.reset();
            continue;
        }
        if (c.tooLong)
            ThrowEnter(enterError, c.path, SideOf(job.options));
        // Another file system: the source leaves it out and says so; in the
        // target it exists, and what lies below it is unknown (it was not
        // entered, so it has no children).
        if (c.otherDevice && job.options.files) {
            if (job.options.problems)
                job.options.problems(c.path, EntryErrc::OtherFileSystem);
            child.reset();
            continue;
        }
        // A directory that may be the excluded one is listed only once it
        // is known not to be.
        if (!c.maybeTarget)
            dirs.push_back(c.path);
        if (c.enterError)
            ThrowEnter(c.enterError, c.path, SideOf(job.options));
        if (c.unlistable && job.options.problems)
            job.options.problems(c.path, c.unlistable);
        if (c.maybeTarget) {
            if (c.excluded)
                continue;
            dirs.push_back(c.path);
        }
        if (!c.unlistable)
            Replay(job, c, dirs);
        child.reset(); // what was put in its place is no longer needed
    }
}

} // namespace warolin
