#include "TargetProbe.h"

#include <algorithm>
#include <initializer_list>

#include "Errors.h"
#include "RunDirectory.h"

namespace warolin {

namespace {

/// The file most abilities are tried on, under its names before and after
/// the rename and the link.
constexpr const char* kFile = "warolin-probe-a";
constexpr const char* kFileUpper = "WAROLIN-PROBE-A";
constexpr const char* kRenamed = "warolin-probe-b";
constexpr const char* kLinked = "warolin-probe-c";
constexpr const char* kSymlink = "warolin-probe-l";
constexpr const char* kDangling = "warolin-probe-d";
constexpr const char* kNowhere = "warolin-probe-nirgends";
constexpr const char* kAttribute = "user.warolin-probe";

/// The last-write time set on the probe file: an odd second, which a target
/// that keeps only even seconds cannot hold, and nanoseconds that tell every
/// coarser step apart.
constexpr std::int64_t kProbeSecond = 1600000001;
constexpr std::int64_t kProbeNanoseconds = 123456789;

constexpr std::uint32_t kProbeMode = 0604;
constexpr std::uint32_t kProbeOwner = 65534; // nobody and nogroup

/// The characters a name may hold on Linux but not on Windows' file systems.
constexpr std::string_view kCharacters = ":?*\"<>|\\";

bool IsOneOf(std::error_code ec, std::initializer_list<std::errc> codes) {
    return std::any_of(codes.begin(), codes.end(), [&](std::errc c) { return ec == c; });
}

/// The file system refuses the call as such: it cannot do this at all, as
/// opposed to failing at it this once (EIO, ENOSPC), which says nothing.
bool Refused(std::error_code ec) {
    return IsOneOf(ec, {std::errc::operation_not_permitted, std::errc::permission_denied,
                        std::errc::function_not_supported, std::errc::operation_not_supported,
                        std::errc::not_supported, std::errc::invalid_argument});
}

/// A create failed because of the name. A fresh private directory holds no
/// name yet, so EEXIST there means the target took the name for one made
/// before (it drops or folds characters).
bool NameRefusal(std::error_code ec) {
    return Refused(ec) ||
           IsOneOf(ec, {std::errc::illegal_byte_sequence, std::errc::no_such_file_or_directory,
                        std::errc::file_exists, std::errc::filename_too_long});
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

/// The finest step of last-write times that gives the second and
/// nanoseconds read back from a file set to kProbeSecond and kProbeNanoseconds.
std::int64_t ResolutionOf(std::int64_t second, std::int64_t nanoseconds) {
    if (second != kProbeSecond)
        return 2'000'000'000;
    if (nanoseconds == 0)
        return 1'000'000'000;
    for (const std::int64_t step : {10'000'000, 1'000'000, 1'000, 100})
        if (nanoseconds % step == 0)
            return step;
    return 1;
}

/// What a name check found.
enum class NameVerdict { Kept, Refused, Unknown };

/// Tries each ability on files of its own in the run directory `run`, and
/// removes them again. Every step stands alone: one that fails for another
/// reason than the ability leaves it at its default.
class Prober {
  public:
    Prober(FileSystem& fs, int run, TargetAbilities& found) : fs_(fs), run_(run), found_(found) {}

    void Run() {
        ProbeAnonymous();
        ProbeFile();
        ProbeSymlink();
        ProbeNames();
    }

    /// Removes every file made, also under a name the target altered: first
    /// by the names given (after a rename one is gone already), then
    /// whatever the run directory still lists. Either pass alone empties it,
    /// so one failing call leaves nothing behind; where more fail, the next
    /// run removes the rest with the run directory.
    void RemoveAll() {
        for (const auto& name : made_)
            (void)fs_.DeleteFileAt(run_, name);
        std::vector<DirEntry> entries;
        (void)List(entries);
        for (const auto& entry : entries)
            (void)fs_.DeleteFileAt(run_, entry.name);
    }

  private:
    void ProbeAnonymous() {
        UniqueFd file;
        const auto ec = fs_.OpenAnonymousAt(run_, 0600, file);
        if (ec && (Refused(ec) || ec == std::errc::is_a_directory))
            found_.anonymousFiles = false;
        // Without a name the file goes with its descriptor.
    }

    /// Case, permissions, owner, attributes, times, rename and link, all on
    /// the one file kFile.
    void ProbeFile() {
        UniqueFd file;
        if (fs_.CreateExclusiveAt(run_, kFile, 0600, file))
            return; // the target cannot make a file at all now: nothing to learn
        made_.push_back(kFile);
        FileInfo opened;
        const bool haveOpened = !fs_.StatFd(file.Get(), opened);
        FileInfo info;

        if (!fs_.StatAt(run_, kFileUpper, info))
            found_.caseSensitive = false; // only ENOENT says the case counts; EIO says nothing

        if (const auto ec = fs_.SetMode(file.Get(), kProbeMode); !ec) {
            if (!fs_.StatAt(run_, kFile, info))
                found_.permissions = (info.mode & 0777) == kProbeMode;
        } else if (Refused(ec)) {
            found_.permissions = false;
        }

        // Only root can give a file away; for anyone else no owner is ever
        // set, so whether the target keeps one does not matter.
        if (fs_.EffectiveUser() == 0) {
            if (const auto ec = fs_.SetOwner(file.Get(), kProbeOwner, kProbeOwner); !ec) {
                // Some drivers report success and keep the owner they always show.
                if (!fs_.StatAt(run_, kFile, info))
                    found_.owners = info.uid == kProbeOwner && info.gid == kProbeOwner;
            } else if (Refused(ec)) {
                found_.owners = false;
            }
        }

        if (const auto ec = fs_.SetAttribute(file.Get(), kAttribute, "1"); !ec) {
            std::string value;
            const auto got = fs_.GetAttribute(file.Get(), kAttribute, value);
            if (!got)
                found_.extendedAttributes = value == "1";
            else if (got == std::errc::no_message_available || Refused(got)) // ENODATA: dropped
                found_.extendedAttributes = false;
        } else if (Refused(ec)) {
            found_.extendedAttributes = false;
        }

        FileInfo times;
        times.atimeSec = times.stamp.mtimeSec = kProbeSecond;
        times.atimeNsec = times.stamp.mtimeNsec = kProbeNanoseconds;
        const auto timesSet = fs_.SetTimes(file.Get(), times);
        // Nothing was written that a failing close could have lost; what
        // the target kept of the times, the look by name below tells.
        (void)fs_.Close(file);
        if (!timesSet && !fs_.StatAt(run_, kFile, info))
            found_.timeResolutionNs = ResolutionOf(info.stamp.mtimeSec, info.stamp.mtimeNsec);

        ProbeNewNames(haveOpened ? &opened : nullptr);
    }

    /// A rename that never replaces and a second name for kFile, and whether
    /// the file keeps the inode number `opened` (its own while it was open)
    /// under each new name.
    void ProbeNewNames(const FileInfo* opened) {
        auto ec = fs_.RenameNoReplace(run_, kFile, run_, kRenamed);
        if (NoReplaceUnsupported(ec)) {
            found_.renameNoReplace = false;
            // Nobody else can make a name in the run directory: a plain
            // rename replaces nothing there, and still shows the inode number.
            ec = fs_.Rename(run_, kFile, run_, kRenamed);
        }
        if (ec)
            return; // the file keeps its first name, which the end removes
        made_.push_back(kRenamed);
        CheckInode(kRenamed, opened);

        ec = fs_.LinkAt(run_, kRenamed, run_, kLinked);
        if (!ec) {
            made_.push_back(kLinked);
            CheckInode(kLinked, opened);
        } else if (Refused(ec) || IsOneOf(ec, {std::errc::too_many_links})) {
            found_.hardLinks = false;
        }
    }

    /// Marks inode numbers unstable where `name` shows another number than
    /// the open file did.
    void CheckInode(const char* name, const FileInfo* opened) {
        FileInfo info;
        if (opened && !fs_.StatAt(run_, name, info) && info.stamp.inode != opened->stamp.inode)
            found_.stableInodes = false;
    }

    void ProbeSymlink() {
        const auto ec = fs_.SymlinkAt(kRenamed, run_, kSymlink);
        if (!ec)
            made_.push_back(kSymlink);
        else if (Refused(ec))
            found_.symlinks = false;
        if (ec)
            return;
        // Times given to a link must stay with the link: one that points
        // nowhere tells, as a file system that passes them on to what it
        // points to finds nothing there (ENOENT).
        if (fs_.SymlinkAt(kNowhere, run_, kDangling))
            return;
        made_.push_back(kDangling);
        FileInfo times;
        times.stamp.mtimeSec = times.atimeSec = 1'500'000'000;
        if (const auto tec = fs_.SetLinkTimesAt(run_, kDangling, times);
            tec == std::errc::no_such_file_or_directory || Refused(tec))
            found_.linkMetadata = false;
    }

    void ProbeNames() {
        for (const char c : kCharacters) {
            // After a refusal by I/O error (SMB), which costs seconds each,
            // the rest of these characters, which such a share never holds,
            // are not tried one by one.
            if (outage_) {
                found_.refusedCharacters += c;
                continue;
            }
            if (TryName(std::string("p") + c + "q") == NameVerdict::Refused)
                found_.refusedCharacters += c;
        }
        for (const char* name : {"p.", "p "})
            if (TryName(name) == NameVerdict::Refused)
                found_.refusesTrailingDotOrBlank = true;
        if (TryName("p\xc3\xa4") == NameVerdict::Refused) // "pä" in UTF-8
            found_.refusesNonAscii = true;
    }

    /// Whether the target keeps `name` exactly: a file of that name can be
    /// made, and both a look by the name and a listing find it. Some drivers
    /// alter a name (drop a trailing dot, replace a character) without
    /// failing the create and find the file by the name given; then only
    /// the listing tells.
    NameVerdict TryName(const std::string& name) {
        UniqueFd file;
        // An SMB share through FUSE answers a name it cannot hold with an
        // I/O error, and every request for some seconds after it: a target
        // that works again once that has passed refused the name. (Asking
        // again gives answers that depend on the share's caches.) A disk
        // that fails this one request loses the name's characters: files
        // holding them fail with the reason, and nothing is lost.
        if (const auto ec = fs_.CreateExclusiveAt(run_, name, 0600, file)) {
            if (ec == std::errc::io_error)
                return (outage_ = WaitForTarget()) ? NameVerdict::Refused : NameVerdict::Unknown;
            return NameRefusal(ec) ? NameVerdict::Refused : NameVerdict::Unknown;
        }
        made_.push_back(name);
        (void)fs_.Close(file); // empty: a failing close loses nothing
        FileInfo info;
        if (const auto ec = fs_.StatAt(run_, name, info))
            return ec == std::errc::no_such_file_or_directory ? NameVerdict::Refused
                                                              : NameVerdict::Unknown;
        std::vector<DirEntry> entries;
        if (List(entries))
            return NameVerdict::Unknown;
        bool listed = false;
        const std::string* unaccounted = nullptr;
        for (const auto& entry : entries) {
            if (entry.name == name)
                listed = true;
            else if (!unaccounted && !Contains(made_, entry.name) &&
                     !Contains(altered_, entry.name))
                unaccounted = &entry.name;
        }
        if (listed)
            return NameVerdict::Kept;
        // Under another name, the file shows as one that nothing else
        // accounts for. A listing without one is out of date (a network file
        // system may serve an old or even an empty one after a create) and
        // tells nothing.
        if (!unaccounted)
            return NameVerdict::Unknown;
        altered_.push_back(*unaccounted);
        return NameVerdict::Refused;
    }

    /// True once a plain name can be made again in the run directory,
    /// asked four times a second for at most ten seconds.
    bool WaitForTarget() {
        for (int attempt = 0; attempt < 40; ++attempt) {
            const std::string name = "warolin-probe-w" + std::to_string(attempt);
            UniqueFd file;
            const auto ec = fs_.CreateExclusiveAt(run_, name, 0600, file);
            if (!ec) {
                (void)fs_.Close(file);
                (void)fs_.DeleteFileAt(run_, name);
                return true;
            }
            if (ec != std::errc::io_error)
                return false;
            fs_.Pause(250);
        }
        return false;
    }

    /// The entries of the run directory, read through a descriptor of
    /// their own: sshfs gives nothing when a directory it has listed once
    /// is listed again through the same descriptor.
    std::error_code List(std::vector<DirEntry>& entries) {
        UniqueFd fresh;
        if (const auto ec = fs_.OpenSubdirectory(run_, ".", fresh))
            return ec;
        return fs_.ReadDirectory(fresh.Get(), entries);
    }

    FileSystem& fs_;
    int run_;
    TargetAbilities& found_;
    std::vector<std::string> made_;    ///< every name given to a file, in order
    std::vector<std::string> altered_; ///< names the target gave instead of one of made_
    bool outage_ = false;              ///< a name was refused by an I/O error of the whole target
};

/// A time floored to a multiple of `step` nanoseconds: whole seconds for a
/// step of a second or more, else nanoseconds within the second. Exact for
/// steps that divide a second or are whole seconds, which are those a probe finds.
FileStamp FlooredTimes(FileStamp stamp, std::int64_t step) {
    const auto floor = [step](std::int64_t& second, std::int64_t& nanoseconds) {
        if (step >= 1'000'000'000) {
            const std::int64_t seconds = step / 1'000'000'000;
            second -= ((second % seconds) + seconds) % seconds; // before 1970 too
            nanoseconds = 0;
        } else if (step > 1) {
            nanoseconds -= nanoseconds % step;
        }
    };
    floor(stamp.mtimeSec, stamp.mtimeNsec);
    floor(stamp.ctimeSec, stamp.ctimeNsec);
    return stamp;
}

/// A time step as the user reads it: "2 s", "10 ms", "1,5 ms".
std::string StepText(std::int64_t ns) {
    if (ns % 1'000'000'000 == 0)
        return std::to_string(ns / 1'000'000'000) + " s";
    std::string text = std::to_string(ns / 1'000'000);
    if (const std::int64_t rest = ns % 1'000'000; rest != 0) {
        std::string fraction = std::to_string(1'000'000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += ',' + fraction;
    }
    return text + " ms";
}

} // namespace

std::error_code ProbeTarget(FileSystem& fs, int dirFd, TargetAbilities& out) {
    std::string runName;
    UniqueFd run;
    if (const auto ec = MakeRunDirectory(fs, dirFd, RunPurpose::Copy, runName, run)) {
        out = TargetAbilities();
        return ec;
    }
    TargetAbilities found;
    found.probed = true;
    Prober prober(fs, run.Get(), found);
    prober.Run();
    prober.RemoveAll();
    run.Reset();
    (void)fs.RemoveDirectoryAt(dirFd, runName); // a leftover is removed by the next run
    out = found;
    return {};
}

std::vector<std::string> DescribeLimits(const TargetAbilities& abilities) {
    std::vector<std::string> lines;
    if (!abilities.anonymousFiles)
        lines.emplace_back("Ziel kann keine Dateien ohne Namen anlegen: Kopien entstehen in einem "
                           "privaten Verzeichnis des Laufs");
    if (!abilities.renameNoReplace && abilities.hardLinks)
        lines.emplace_back("Ziel kann nicht ohne Ersetzen umbenennen: Kopien erhalten ihren Namen "
                           "als zweiten Namen");
    if (!abilities.renameNoReplace && !abilities.hardLinks)
        lines.emplace_back("Ziel kann weder ohne Ersetzen umbenennen noch zweite Namen vergeben: "
                           "Kopien reservieren ihren Namen vorab");
    if (!abilities.stableInodes)
        lines.emplace_back("Ziel vergibt beim Umbenennen neue Inode-Nummern: Kopien werden an "
                           "Größe und Zeiten wiedererkannt");
    if (!abilities.symlinks)
        lines.emplace_back("Ziel speichert keine symbolischen Links: Links werden nicht kopiert");
    if (abilities.symlinks && !abilities.linkMetadata)
        lines.emplace_back("Ziel setzt Zeiten und Besitzer eines Links an der Datei, auf die er "
                           "zeigt: Links behalten die Zeit, zu der sie angelegt wurden");
    if (!abilities.owners)
        lines.emplace_back("Ziel speichert keine Besitzer: Besitzer werden nicht übernommen");
    if (!abilities.permissions)
        lines.emplace_back(
            "Ziel speichert keine Zugriffsrechte: Zugriffsrechte werden nicht übernommen");
    if (!abilities.extendedAttributes)
        lines.emplace_back("Ziel speichert keine erweiterten Attribute: Attribute und ACLs werden "
                           "nicht übernommen");
    if (abilities.timeResolutionNs >= 1'000'000)
        lines.push_back("Ziel speichert Zeiten nur auf " + StepText(abilities.timeResolutionNs) +
                        " genau: Zeiten der Kopien werden gerundet");
    if (!abilities.caseSensitive)
        lines.emplace_back("Ziel unterscheidet nicht zwischen Groß- und Kleinschreibung: Namen, "
                           "die sich nur darin unterscheiden, erhalten \"_\"");
    if (!abilities.refusedCharacters.empty()) {
        std::string characters;
        for (const char c : abilities.refusedCharacters) {
            if (!characters.empty())
                characters += ' ';
            characters += c;
        }
        lines.push_back("Ziel erlaubt die Zeichen " + characters +
                        " nicht in Namen: solche Dateien werden nicht kopiert");
    }
    if (abilities.refusesTrailingDotOrBlank)
        lines.emplace_back("Ziel erlaubt keine Namen mit Punkt oder Leerzeichen am Ende: solche "
                           "Dateien werden nicht kopiert");
    if (abilities.refusesNonAscii)
        lines.emplace_back(
            "Ziel erlaubt keine Umlaute in Namen: solche Dateien werden nicht kopiert");
    return lines;
}

std::error_code CheckName(const TargetAbilities& abilities, std::string_view name) {
    if (name.find_first_of(abilities.refusedCharacters) != std::string_view::npos)
        return EntryErrc::NameRefusedCharacter;
    if (abilities.refusesTrailingDotOrBlank && !name.empty() &&
        (name.back() == '.' || name.back() == ' '))
        return EntryErrc::NameRefusedEnding;
    if (abilities.refusesNonAscii && std::any_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
        }))
        return EntryErrc::NameRefusedNonAscii;
    return {};
}

bool SameCopy(const FileStamp& a, const FileStamp& b, const TargetAbilities& abilities) {
    const FileStamp x = FlooredTimes(a, abilities.timeResolutionNs);
    const FileStamp y = FlooredTimes(b, abilities.timeResolutionNs);
    if (x.device != y.device || x.size != y.size || x.mtimeSec != y.mtimeSec ||
        x.mtimeNsec != y.mtimeNsec)
        return false;
    return !abilities.stableInodes ||
           (x.inode == y.inode && x.ctimeSec == y.ctimeSec && x.ctimeNsec == y.ctimeNsec);
}

} // namespace warolin
