#include "Reading.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

#include "AgeWindow.h"
#include "ControlListState.h"
#include "Copy.h"
#include "ErrorCodes.h"
#include "Errors.h"
#include "Mask.h"

namespace warolin {

namespace {

/// Workers when nobody chose a number. On a local disk with a warm cache
/// the work is done in the kernel, and beyond a few threads per core more
/// only cost processor time. On network storage every lookup, create and
/// unlink waits for a round trip, and the time falls with the number of
/// requests in flight.
constexpr unsigned kLocalWorkersPerCore = 2;
constexpr unsigned kRemoteWorkers = 64;

[[noreturn]] void ThrowRoot(std::error_code ec, const std::string& path, AccessSide side) {
    EInOutError failure(ErrorCodeOf(ec, ErrorSubject::Directory), ec, side);
    failure.SetPath(path);
    throw failure;
}

} // namespace

FileSystem::Storage StorageOfRoots(FileSystem& fs, const Settings& settings) {
    return fs.StorageOf(settings.SourceDir) == FileSystem::Storage::Remote ||
                   fs.StorageOf(settings.TargetDir) == FileSystem::Storage::Remote
               ? FileSystem::Storage::Remote
               : FileSystem::Storage::Local;
}

unsigned WorkersFor(FileSystem& fs, FileSystem::Storage storage, unsigned chosen) {
    if (chosen > 0)
        return chosen;
    if (const char* text = std::getenv("WAROLIN_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value > 0 && value <= 256)
            return static_cast<unsigned>(value);
    }
    // Each worker holds a few descriptors (its directories, a source and a
    // copy): a low limit gets fewer.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto budget =
        static_cast<unsigned>(std::min<std::uint64_t>(fs.DescriptorLimit() / 16, 256));
    const unsigned wanted = storage == FileSystem::Storage::Remote
                                ? std::max(kRemoteWorkers, 2 * cores)
                                : kLocalWorkersPerCore * cores;
    return std::max(1u, std::min(wanted, budget));
}

std::uint16_t SearchAttrOf(const Settings& settings) {
    std::uint16_t attr = 0;
    if (settings.WithSubdirs)
        attr += AttrDirectory;
    if (settings.WithHidden)
        attr += AttrHidden;
    if (settings.WithSystem)
        attr += AttrSystem;
    if (settings.WithReadOnly)
        attr += AttrReadOnly;
    return attr;
}

Reader::Reader(FileSystem& fs, const ListCollator& collator, WorkerPool& pool)
    : fs_(fs), collator_(collator), pool_(pool) {}

void Reader::Read(const Settings& settings, Reading& into) {
    Reading& r = into;
    r.settings = settings;
    r.searchAttr = SearchAttrOf(settings);

    // The target is opened first so that the source walk can leave it out.
    const auto targetEc = OpenRoot(fs_, settings.TargetDir, r.target);
    const auto sourceEc = OpenRoot(fs_, settings.SourceDir, r.source);
    const std::string sourcePrefix = AddSlash(settings.SourceDir);

    TreeWalk walk(fs_, collator_, pool_);
    const auto walkTick = [&] { return !tick || tick(walk.Seen()); };
    const Mask mask(settings.Mask);
    // The window of ages looks at each file alone, so the walk keeps only
    // the files inside it: most candidates of a working tree lie outside.
    const AgeWindow window(fs_.Now(), double(settings.MinDays), double(settings.MaxDays));
    FileSelection selection{*r.files, mask, r.searchAttr, &window};

    if (status)
        status("Lese " + settings.SourceDir + " ein");
    TreeWalk::Options source;
    source.files = &selection;
    source.leftovers = &r.sourceLeftovers;
    source.problems = problems;
    source.exclude = &r.target;
    if (settings.TargetDir.size() > sourcePrefix.size() &&
        settings.TargetDir.compare(0, sourcePrefix.size(), sourcePrefix) == 0)
        source.excludeRelative = SubSlash(settings.TargetDir.substr(sourcePrefix.size()));
    // With subdirectories the root's own files are candidates too, and the
    // walk collects them with the rest; without, a root that cannot be
    // opened contributes nothing.
    source.descend = settings.WithSubdirs;
    source.oneFileSystem = oneFileSystem;
    source.keepGoing = keepGoing;
    if (!omitted.Empty())
        source.omitted = &omitted;
    if (sourceEc && settings.WithSubdirs)
        ThrowRoot(sourceEc, settings.SourceDir, AccessSide::SourceRead);
    if (!sourceEc)
        walk.Walk(r.source, source, r.sourceDirs, walkTick);

    if (status)
        status("Lese " + settings.TargetDir + " ein");
    if (targetEc)
        ThrowRoot(targetEc, settings.TargetDir, AccessSide::TargetRead);
    TreeWalk::Options target;
    target.leftovers = &r.targetLeftovers;
    target.oneFileSystem = oneFileSystem;
    walk.Walk(r.target, target, r.targetDirs, walkTick);

    // Comparing the trees and sorting the files is one more job of the pool,
    // so that the calling thread goes on ticking: on a large reading it takes
    // a while, and a window must go on painting and hear a stop.
    pool_.Push([this, &r] {
        FindMissing(r);
        SortFiles(r);
    });
    if (!pool_.Run(walkTick))
        throw ECancelled();
}

void Reader::FindMissing(Reading& r) {
    SortedList targets;
    targets.Build(collator_, r.targetDirs);
    const std::string targetPrefix = AddSlash(r.settings.TargetDir);
    DirectoryCursor cursor(fs_, r.target.Fd());
    try {
        std::size_t looked = 0;
        for (const auto& sourceDir : r.sourceDirs) {
            if (++looked % 1024 == 0 && pool_.Stopping())
                throw ECancelled();
            std::string relative = RelativeEntry(r.settings.SourceDir, sourceDir);
            const std::string key = targetPrefix + relative;
            const auto [first, last] = targets.EqualRange(collator_, key);
            bool found = false;
            for (auto i = first; i < last && !found; ++i)
                found = r.targetDirs[i] == key;
            // Equal but for case: on Linux that is another directory, unless
            // the file system itself ignores case (vfat, for instance). On
            // one file system the target's walk did not enter the others,
            // so what lies below them is looked up.
            if (!found && (first < last || oneFileSystem)) {
                std::error_code ec;
                found = cursor.Open(relative, ec) >= 0;
            }
            if (!found)
                r.missingOrder.push_back(r.missing->AddText(relative));
        }
    } catch (const std::bad_alloc&) {
        throw EListError();
    } catch (const std::length_error&) {
        throw EListError();
    }
}

void Reader::SortFiles(Reading& r) {
    // The walk took only the files inside the window of ages, so sorting
    // them is all that is left. All share the source root, so their
    // relative entries sort as their full paths do; each directory's part is
    // keyed once, not once per file.
    const EntryStore& store = *r.files;
    try {
        std::vector<std::string_view> prefixes(store.DirectoryCount());
        for (EntryStore::Id d = 0; d < prefixes.size(); ++d)
            prefixes[d] = store.DirectoryPrefix(d);
        std::vector<std::uint32_t> prefixOf(store.Count());
        for (EntryStore::Id i = 0; i < prefixOf.size(); ++i)
            prefixOf[i] = store.DirectoryOf(i);
        const auto order = collator_.SortOrder(
            prefixes, prefixOf, [&](std::uint32_t i) { return store.Name(i); },
            [this] { return pool_.Stopping(); });
        r.fileOrder.assign(order.begin(), order.end());
    } catch (const std::bad_alloc&) {
        throw EListError();
    }
}

} // namespace warolin
