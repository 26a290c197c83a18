// The probe of a target file system: what it finds on a local directory and
// on targets that lack one ability or another, that it leaves nothing
// behind, and how the copy reads its findings.
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Errors.h"
#include "FaultyFileSystem.h"
#include "TargetProbe.h"
#include "TestSupport.h"

namespace warolin {
namespace {

using namespace warolin::test;
using Names = std::vector<std::string>;
using Lines = std::vector<std::string>;

/// Every field, for comparing two findings at once with a readable difference.
std::string Fields(const TargetAbilities& a) {
    std::ostringstream out;
    // Flags print as 0 or 1, and the brackets make an empty set of refused characters visible. Two
    // findings are compared through this text alone, so a field left out here could differ without
    // failing a test.
    out << "probed=" << a.probed << " anonymousFiles=" << a.anonymousFiles
        << " renameNoReplace=" << a.renameNoReplace << " hardLinks=" << a.hardLinks
        << " symlinks=" << a.symlinks << " linkMetadata=" << a.linkMetadata
        << " stableInodes=" << a.stableInodes << " owners=" << a.owners
        << " permissions=" << a.permissions << " extendedAttributes=" << a.extendedAttributes
        << " caseSensitive=" << a.caseSensitive << " timeResolutionNs=" << a.timeResolutionNs
        << " refusedCharacters=[" << a.refusedCharacters
        << "] refusesTrailingDotOrBlank=" << a.refusesTrailingDotOrBlank
        << " refusesNonAscii=" << a.refusesNonAscii;
    return out.str();
}

/// What a probe of a local Linux file system finds.
TargetAbilities Local() {
    // A default-constructed value already has the abilities of a local file system, and `probed`
    // is what sets a finding apart from it. Tests of a probe that gave up therefore compare with
    // TargetAbilities(), those of one that ran through with Local().
    TargetAbilities local;
    local.probed = true;
    return local;
}

// These sentences are compared word for word with what DescribeLimits gives, so a change of
// wording there has to be made here too.
const std::string kNoAnonymous = "Ziel kann keine Dateien ohne Namen anlegen: Kopien entstehen in "
                                 "einem privaten Verzeichnis des Laufs";
// Expected when renaming without replacing is missing but second names work; with both missing
// kReserve takes its place, so the two do not appear together.
const std::string kSecondName =
    "Ziel kann nicht ohne Ersetzen umbenennen: Kopien erhalten ihren Namen als zweiten Namen";
const std::string kReserve = "Ziel kann weder ohne Ersetzen umbenennen noch zweite Namen "
                             "vergeben: Kopien reservieren ihren Namen vorab";
const std::string kInodes = "Ziel vergibt beim Umbenennen neue Inode-Nummern: Kopien werden an "
                            "Größe und Zeiten wiedererkannt";
const std::string kNoSymlinks =
    "Ziel speichert keine symbolischen Links: Links werden nicht kopiert";
const std::string kNoOwners = "Ziel speichert keine Besitzer: Besitzer werden nicht übernommen";
const std::string kNoPermissions =
    "Ziel speichert keine Zugriffsrechte: Zugriffsrechte werden nicht übernommen";
const std::string kNoAttributes = "Ziel speichert keine erweiterten Attribute: Attribute und ACLs "
                                  "werden nicht übernommen";
const std::string kCase = "Ziel unterscheidet nicht zwischen Groß- und Kleinschreibung: Namen, "
                          "die sich nur darin unterscheiden, erhalten \"_\"";
const std::string kEnding = "Ziel erlaubt keine Namen mit Punkt oder Leerzeichen am Ende: solche "
                            "Dateien werden nicht kopiert";
const std::string kUmlauts =
    "Ziel erlaubt keine Umlaute in Namen: solche Dateien werden nicht kopiert";

// The characters come in already separated by blanks: a target refusing "?|" is described with "?
// |".
std::string CharactersLine(const std::string& characters) {
    return "Ziel erlaubt die Zeichen " + characters +
           " nicht in Namen: solche Dateien werden nicht kopiert";
}

// `step` is number and unit as a reader sees them, with a decimal comma: 1500000 ns is "1,5 ms".
std::string TimesLine(const std::string& step) {
    return "Ziel speichert Zeiten nur auf " + step + " genau: Zeiten der Kopien werden gerundet";
}

/// A target that behaves as the drivers of USB disks and shares do, on top
/// of the fault-injecting file system.
class OddTarget : public FaultyFileSystem {
  public:
    /// How names with ':' or a trailing dot or blank are stored: ':' becomes
    /// '_', trailing dots and blanks go.
    enum class Alter {
        None,
        OnCreate,   ///< only when a file is made; a look by the name given finds nothing
        Everywhere, ///< on every look and removal too: only a listing shows it
    };
    // Looks, creations and removals heed this; renames, links and listings pass names on as they
    // are, which is how a listing can show the name really stored.
    Alter alter = Alter::None;
    bool foldCase = false;         ///< a look by "A" finds "a"
    bool renumberOnRename = false; ///< a renamed file shows another inode number
    bool renumberOnLink = false;   ///< so does a second name
    bool dropOwner = false;        ///< a change of owner succeeds and changes nothing
    std::int64_t timeStep = 1;     ///< last-write times kept to this step
    bool staleListings = false;    ///< every listing repeats the first one, from a cache

    // The name is translated first, then the real file is looked at, and last its stamp is
    // falsified. The inode number and the last-write time are changed in the result only; the file
    // on disk keeps its own.
    std::error_code StatAt(int dirFd, const std::string& name, FileInfo& out,
                           Attributes attributes = Attributes::Fresh) override {
        // With OnCreate the name goes on as given, so a look for "p:q" misses the file stored as
        // "p_q"; with Everywhere it is translated and the look succeeds.
        std::string stored = alter == Alter::Everywhere ? Altered(name) : name;
        // Folding happens on looks but not on creation, so a file made with capitals would not be
        // found again. The lambda takes unsigned char because std::tolower is undefined for the
        // negative values that bytes of UTF-8 names have where char is signed.
        if (foldCase)
            std::transform(stored.begin(), stored.end(), stored.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (const auto ec = FaultyFileSystem::StatAt(dirFd, stored, out, attributes))
            return ec;
        // The same offset is added to the real number on every look, so a renamed file shows a
        // changed number that then stays put.
        if (renumbered_.contains(stored))
            out.stamp.inode += 1000000;
        // Steps of a second or more cut the seconds and drop the fraction: with 2000000000, second
        // 1600000001 becomes 1600000000. Shorter steps cut the nanoseconds: with 10000000,
        // 123456789 becomes 120000000. The step must be at least 1, as it is a divisor; the change
        // time is left alone.
        if (timeStep >= 1000000000) {
            const std::int64_t seconds = timeStep / 1000000000;
            out.stamp.mtimeSec -= out.stamp.mtimeSec % seconds;
            out.stamp.mtimeNsec = 0;
        } else {
            out.stamp.mtimeNsec -= out.stamp.mtimeNsec % timeStep;
        }
        return {};
    }
    // Both kinds of alteration apply here. Two names that alter to the same one collide: after
    // "p." has been stored as "p", making "p " finds that name taken.
    std::error_code CreateExclusiveAt(int dirFd, const std::string& name, std::uint32_t mode,
                                      UniqueFd& out) override {
        return FaultyFileSystem::CreateExclusiveAt(
            dirFd, alter == Alter::None ? name : Altered(name), mode, out);
    }
    // With OnCreate a removal by the name first given misses the file, which then has to be
    // removed under its stored name.
    std::error_code DeleteFileAt(int dirFd, const std::string& name) override {
        return FaultyFileSystem::DeleteFileAt(dirFd,
                                              alter == Alter::Everywhere ? Altered(name) : name);
    }
    std::error_code RenameNoReplace(int fromDir, const std::string& from, int toDir,
                                    const std::string& to) override {
        // The real rename runs while the arguments are evaluated, so Renumber already has its
        // outcome and marks the new name after a success only.
        return Renumber(renumberOnRename, to,
                        FaultyFileSystem::RenameNoReplace(fromDir, from, toDir, to));
    }
    std::error_code Rename(int fromDir, const std::string& from, int toDir,
                           const std::string& to) override {
        return Renumber(renumberOnRename, to, FaultyFileSystem::Rename(fromDir, from, toDir, to));
    }
    std::error_code LinkAt(int fromDir, const std::string& from, int toDir,
                           const std::string& to) override {
        // Just the second name is marked, so the two names of one file show different inode
        // numbers although the real one is shared.
        return Renumber(renumberOnLink, to, FaultyFileSystem::LinkAt(fromDir, from, toDir, to));
    }
    using FaultyFileSystem::ReadDirectory;
    // Without the using-declaration above, this override would hide the base class's other
    // overloads of the name.
    std::error_code ReadDirectory(int dirFd, DirListing& out) override {
        // The repeat ignores `dirFd` and never reaches the base class, so it serves one
        // directory's listing for any other and is not seen by the hooks there.
        if (staleListings && cachedListing_) {
            out = *cachedListing_;
            return {};
        }
        const auto ec = FaultyFileSystem::ReadDirectory(dirFd, out);
        // A failed listing is not kept, so the next call tries again. The cache is filled even
        // with staleListings off, each success then replacing the one before.
        if (!ec)
            cachedListing_ = out;
        return ec;
    }
    std::error_code SetOwner(int fd, std::uint32_t uid, std::uint32_t gid) override {
        // The success is reported without touching the file, so nothing but reading the owner back
        // can reveal it.
        return dropOwner ? std::error_code() : FaultyFileSystem::SetOwner(fd, uid, gid);
    }

  private:
    // "p:q" becomes "p_q", and "p." and "p " both become "p"; blanks inside a name stay. A name
    // made of dots and blanks alone ends up empty, which is where the loop has to stop.
    static std::string Altered(std::string name) {
        std::replace(name.begin(), name.end(), ':', '_');
        while (!name.empty() && (name.back() == '.' || name.back() == ' '))
            name.pop_back();
        return name;
    }
    // Passes the outcome through unchanged, so that the overrides can return it directly; a failed
    // call marks nothing, as no file got the new name.
    std::error_code Renumber(bool renumber, const std::string& name, std::error_code ec) {
        if (!ec && renumber)
            renumbered_.insert(name);
        return ec;
    }
    // Names are kept without their directory and are not taken out again, so a later file of the
    // same name in the same target shows a shifted number too. One target object per probe keeps
    // that from mattering.
    std::set<std::string> renumbered_;
    // Empty until a first listing has succeeded, which sets "nothing cached yet" apart from a
    // cached empty directory.
    std::optional<DirListing> cachedListing_;
};

class TargetProbeTest : public TempDirTest {
  protected:
    /// The test's directory, opened as the target; with a file system of
    /// its own, so that a test's faults do not strike it.
    UniqueFd OpenRoot() {
        UniqueFd dir;
        // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
        // function that returns one. After a failure the test goes on with whatever `dir` holds.
        EXPECT_FALSE(plain_.OpenDirectory(root_.string(), dir));
        return dir;
    }

    FileSystem plain_;
};

TEST_F(TargetProbeTest, LocalFileSystemKeepsEverythingAndTheProbeLeavesNothing) {
    // Files with the probe's own names stand beside it: it must work in its
    // run directory only and leave these as they are.
    const Names own = {"WAROLIN-PROBE-A", "p.", "p:q", "p\xc3\xa4", "warolin-probe-a",
                       "warolin-probe-b"};
    // Each file holds its own name, so one overwritten by another would show just as a missing one
    // would.
    for (const auto& name : own)
        MakeFile(name, "mine " + name);
    const UniqueFd dir = OpenRoot();
    FaultyFileSystem fsys;
    fsys.logging = true;
    TargetAbilities found;

    ASSERT_FALSE(ProbeTarget(fsys, dir.Get(), found));

    EXPECT_EQ(Fields(found), Fields(Local()));
    // A target without lacks gives no line at all, so there is nothing to report about an ordinary
    // disk.
    EXPECT_EQ(DescribeLimits(found), Lines{});
    // Each ability was asked, not taken for granted.
    EXPECT_EQ(fsys.NamesOf(Op::RenameNoReplace), Names{"warolin-probe-b"});
    // The lists hold one name per call, so these comparisons fail on a second attempt as well as
    // on a missing one.
    EXPECT_EQ(fsys.NamesOf(Op::LinkAt), Names{"warolin-probe-c"});
    // The parentheses keep the preprocessor from splitting the macro's arguments at the comma,
    // which braces alone do not prevent.
    EXPECT_EQ(fsys.NamesOf(Op::SymlinkAt), (Names{"warolin-probe-l", "warolin-probe-d"}));
    // Vectors compare in order, so `own` is written in byte order: capitals before small letters,
    // and "p\xc3\xa4" after "p:q".
    EXPECT_EQ(NamesIn(root_), own);
    for (const auto& name : own)
        EXPECT_EQ(ReadFile(root_ / name), "mine " + name);
}

// One target with something missing: `arrange` builds it, `expect` edits the finding of a local
// file system, and `lines` is what the user is told.
struct LackRow {
    // Free text with blanks and apostrophes, which test names may not hold. The suite is therefore
    // instantiated without a name generator, and the label shows through PrintTo.
    const char* label;
    std::function<void(OddTarget&)> arrange;
    std::function<void(TargetAbilities&)> expect; ///< what differs from a local file system
    // In the order of DescribeLimits. Empty where a lack changes nothing worth telling: missing
    // second names alone get no line, as they are a substitute for renaming without replacing.
    Lines lines;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const LackRow& row, std::ostream* os) {
    *os << row.label;
}

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class TargetLacksTest : public TargetProbeTest, public ::testing::WithParamInterface<LackRow> {};

TEST_P(TargetLacksTest, ProbeFindsItAndDescribesIt) {
    const LackRow& row = GetParam();
    const UniqueFd dir = OpenRoot();
    OddTarget target;
    row.arrange(target);
    TargetAbilities found;
    TargetAbilities expected = Local();
    // The row changes only the fields it names, so a fault that costs the target a further ability
    // fails the comparison below.
    row.expect(expected);

    // A missing ability is a finding, not a failure of the probe.
    ASSERT_FALSE(ProbeTarget(target, dir.Get(), found));

    EXPECT_EQ(Fields(found), Fields(expected));
    EXPECT_EQ(DescribeLimits(found), row.lines);
    // The root must be empty even where names were stored altered or removals by the given name
    // miss: the run directory and all in it have to go.
    EXPECT_EQ(NamesIn(root_), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetLacksTest,
    ::testing::Values(
        LackRow{
            "no file without a name",
            [](OddTarget& t) { t.Fail(Op::OpenAnonymousAt, std::errc::operation_not_supported); },
            [](TargetAbilities& a) { a.anonymousFiles = false; },
            {kNoAnonymous}},
        LackRow{"no rename without replacing",
                [](OddTarget& t) { t.Fail(Op::RenameNoReplace, std::errc::invalid_argument); },
                [](TargetAbilities& a) { a.renameNoReplace = false; },
                {kSecondName}},
        LackRow{"neither rename without replacing nor second names",
                [](OddTarget& t) {
                    // Another error than in the row before, since targets refuse this in different
                    // ways; both must lead to the same finding.
                    t.Fail(Op::RenameNoReplace, std::errc::function_not_supported);
                    t.Fail(Op::LinkAt, std::errc::operation_not_permitted);
                },
                [](TargetAbilities& a) { a.renameNoReplace = a.hardLinks = false; },
                {kReserve}},
        LackRow{"second names at their limit",
                [](OddTarget& t) { t.Fail(Op::LinkAt, std::errc::too_many_links); },
                [](TargetAbilities& a) { a.hardLinks = false; },
                {}},
        LackRow{"inode numbers renewed by a rename",
                [](OddTarget& t) { t.renumberOnRename = true; },
                [](TargetAbilities& a) { a.stableInodes = false; },
                {kInodes}},
        LackRow{"inode numbers renewed by a second name",
                [](OddTarget& t) { t.renumberOnLink = true; },
                [](TargetAbilities& a) { a.stableInodes = false; },
                {kInodes}},
        LackRow{"no symbolic links",
                [](OddTarget& t) { t.Fail(Op::SymlinkAt, std::errc::operation_not_permitted); },
                [](TargetAbilities& a) { a.symlinks = false; },
                {kNoSymlinks}},
        LackRow{
            "times of a link passed on to what it points to",
            [](OddTarget& t) { t.Fail(Op::SetLinkTimesAt, std::errc::no_such_file_or_directory); },
            [](TargetAbilities& a) { a.linkMetadata = false; },
            {"Ziel setzt Zeiten und Besitzer eines Links an der Datei, auf die er zeigt: "
             "Links behalten die Zeit, zu der sie angelegt wurden"}},
        LackRow{"owner refused",
                [](OddTarget& t) {
                    // User 0 is root. Giving files to another owner normally takes root's rights
                    // on Linux, so both owner rows set this user for the question to make sense.
                    t.effectiveUser = 0;
                    t.Fail(Op::SetOwner, std::errc::operation_not_permitted);
                },
                [](TargetAbilities& a) { a.owners = false; },
                {kNoOwners}},
        LackRow{"owner dropped without a word",
                [](OddTarget& t) {
                    t.effectiveUser = 0;
                    // The change never reaches the kernel, so the row also works for a test run
                    // without root's rights.
                    t.dropOwner = true;
                },
                [](TargetAbilities& a) { a.owners = false; },
                {kNoOwners}},
        LackRow{"permissions refused",
                [](OddTarget& t) { t.Fail(Op::SetMode, std::errc::operation_not_permitted); },
                [](TargetAbilities& a) { a.permissions = false; },
                {kNoPermissions}},
        LackRow{"no extended attributes",
                [](OddTarget& t) { t.Fail(Op::SetAttribute, std::errc::operation_not_supported); },
                [](TargetAbilities& a) { a.extendedAttributes = false; },
                {kNoAttributes}},
        LackRow{"extended attribute dropped without a word",
                [](OddTarget& t) { t.Fail(Op::GetAttribute, std::errc::no_message_available); },
                [](TargetAbilities& a) { a.extendedAttributes = false; },
                {kNoAttributes}},
        LackRow{"case folded",
                [](OddTarget& t) { t.foldCase = true; },
                [](TargetAbilities& a) { a.caseSensitive = false; },
                {kCase}},
        LackRow{"every special character refused",
                [](OddTarget& t) {
                    // Each character gets a fault on its own probe name, such as "p:q" or "p?q",
                    // while other names can still be made. The finding is expected to hold the
                    // characters in this same order.
                    for (const char c : std::string(":?*\"<>|\\"))
                        t.Fail(Op::CreateExclusiveAt, std::errc::invalid_argument,
                               std::string("p") + c + "q");
                },
                [](TargetAbilities& a) { a.refusedCharacters = ":?*\"<>|\\"; },
                {CharactersLine(": ? * \" < > | \\")}},
        LackRow{
            "trailing blank refused",
            [](OddTarget& t) { t.Fail(Op::CreateExclusiveAt, std::errc::invalid_argument, "p "); },
            [](TargetAbilities& a) { a.refusesTrailingDotOrBlank = true; },
            {kEnding}},
        LackRow{"umlaut refused",
                [](OddTarget& t) {
                    // The fault is tied to the name "p" followed by the two UTF-8 bytes of an
                    // umlaut, so plain ASCII names stay allowed and no other finding may change.
                    t.Fail(Op::CreateExclusiveAt, std::errc::illegal_byte_sequence, "p\xc3\xa4");
                },
                [](TargetAbilities& a) { a.refusesNonAscii = true; },
                {kUmlauts}},
        // The altered names stay only under the name stored: nothing but a
        // listing of the run directory finds them to remove them.
        LackRow{"names altered when made",
                [](OddTarget& t) { t.alter = OddTarget::Alter::OnCreate; },
                [](TargetAbilities& a) {
                    // The colon is the one character Altered replaces; the other special
                    // characters are stored as given and must not be listed.
                    a.refusedCharacters = ":";
                    a.refusesTrailingDotOrBlank = true;
                },
                {CharactersLine(":"), kEnding}},
        // A look by the name given finds the altered file: only the listing tells.
        LackRow{"names altered on every call",
                [](OddTarget& t) { t.alter = OddTarget::Alter::Everywhere; },
                [](TargetAbilities& a) {
                    a.refusedCharacters = ":";
                    a.refusesTrailingDotOrBlank = true;
                },
                {CharactersLine(":"), kEnding}},
        // As a share's driver that serves a cached listing after a create:
        // a name missing from it is no name altered, nor is one altered before.
        LackRow{"listings out of date",
                [](OddTarget& t) { t.staleListings = true; },
                [](TargetAbilities&) {},
                {}},
        LackRow{"names altered, listings out of date",
                [](OddTarget& t) {
                    t.alter = OddTarget::Alter::Everywhere;
                    t.staleListings = true;
                },
                [](TargetAbilities& a) {
                    a.refusedCharacters = ":";
                    a.refusesTrailingDotOrBlank = true; // "p " is taken by what "p." became
                },
                {CharactersLine(":"), kEnding}},
        LackRow{"a USB disk's driver",
                [](OddTarget& t) {
                    // Several lacks at once: none may hide another, and their lines must keep
                    // their order. Linux answers a rename flag that a driver does not know with
                    // "invalid argument".
                    t.Fail(Op::RenameNoReplace, std::errc::invalid_argument);
                    t.Fail(Op::LinkAt, std::errc::operation_not_permitted);
                    t.Fail(Op::OpenAnonymousAt, std::errc::operation_not_supported);
                    t.Fail(Op::SymlinkAt, std::errc::operation_not_permitted);
                    t.Fail(Op::SetAttribute, std::errc::operation_not_supported);
                    // Only the colon is refused here, so only the colon may turn up in the finding
                    // and its line.
                    t.Fail(Op::CreateExclusiveAt, std::errc::invalid_argument, "p:q");
                },
                [](TargetAbilities& a) {
                    a.anonymousFiles = a.renameNoReplace = a.hardLinks = a.symlinks = false;
                    a.extendedAttributes = false;
                    a.refusedCharacters = ":";
                },
                {kNoAnonymous, kReserve, kNoSymlinks, kNoAttributes, CharactersLine(":")}}));

TEST_F(TargetProbeTest, TimeStepIsFoundAndNamed) {
    const struct {
        std::int64_t kept;
        std::int64_t found;
        const char* step; ///< in the line that describes it; none below 1 ms
    } rows[] = {
        {1, 1, nullptr},
        {100, 100, nullptr},
        {1000, 1000, nullptr},
        {1000000, 1000000, "1 ms"},
        {10000000, 10000000, "10 ms"},
        {1000000000, 1000000000, "1 s"},
        {2000000000, 2000000000, "2 s"},
    };
    const UniqueFd dir = OpenRoot();
    for (const auto& row : rows) {
        // A new target for each step, so no renumbered name or cached listing carries over; the
        // directory is shared and must be empty again after each probe.
        OddTarget target;
        target.timeStep = row.kept;
        TargetAbilities found;
        ASSERT_FALSE(ProbeTarget(target, dir.Get(), found)) << row.kept;
        EXPECT_EQ(found.timeResolutionNs, row.found) << row.kept;
        // A null step stands for no line at all: 1000 ns is found as a step but is too fine to be
        // worth telling.
        EXPECT_EQ(DescribeLimits(found), row.step ? Lines{TimesLine(row.step)} : Lines{})
            << row.kept;
    }
    EXPECT_EQ(NamesIn(root_), Names{});
}

// Any one call of the probe failing with EIO: the probe goes on, takes no
// ability away for it, and leaves nothing behind but, where the removal of
// its run directory failed, that empty directory for the next run.
TEST_F(TargetProbeTest, OneFailingCallAnywhereLeavesNothingAndTakesNothingAway) {
    const UniqueFd dir = OpenRoot();
    std::size_t calls = 0;
    {
        // A first run without faults counts the calls. It must also give the full finding, or the
        // comparisons below would prove nothing.
        FaultyFileSystem counting;
        TargetAbilities found;
        ASSERT_FALSE(ProbeTarget(counting, dir.Get(), found));
        ASSERT_EQ(Fields(found), Fields(Local()));
        calls = counting.calls;
    }
    // Guards against a probe that ends early or a count that stays near 0, with which the loop
    // would pass having tried next to nothing. It is a lower bound, not the exact number.
    ASSERT_GT(calls, 40u);
    // Calls are numbered from 1, and up to the failing one each run repeats the counting run, so
    // every number up to `calls` is reached. What follows a failure may differ.
    for (std::size_t failing = 1; failing <= calls; ++failing) {
        FaultyFileSystem fsys;
        std::optional<Op> failed;
        std::string failedName;
        fsys.before = [&](const Call& call) {
            // Later calls have other numbers, so exactly one fails and the cleanup after it works
            // on a sound file system.
            if (call.number != failing)
                return std::error_code();
            failed = call.op;
            failedName = call.name;
            return std::make_error_code(std::errc::io_error);
        };
        TargetAbilities found;
        const auto ec = ProbeTarget(fsys, dir.Get(), found);

        // Checked before `failed` is dereferenced; it is empty if the fault never struck.
        ASSERT_TRUE(failed) << failing;
        const std::string label = std::to_string(failing) + " " + OpName(*failed);
        // Making and opening the run directory are the only calls the probe
        // cannot do without; every later listing opens it as ".".
        if (*failed == Op::MakeDirectoryAt ||
            (*failed == Op::OpenSubdirectory && failedName != ".")) {
            EXPECT_EQ(ec, std::errc::io_error) << label;
            // A probe that could not start must leave the default finding, with `probed` not set.
            EXPECT_EQ(Fields(found), Fields(TargetAbilities())) << label;
        } else if (*failed == Op::CreateExclusiveAt && failedName.rfind("warolin-", 0) != 0) {
            // An I/O error on one of the names tried is how an SMB share
            // refuses a name: what that name tests counts as refused, no more.
            EXPECT_FALSE(ec) << label;
            // The three fields about names are taken over from the finding, so this comparison
            // covers all the others.
            TargetAbilities expected = Local();
            expected.refusedCharacters = found.refusedCharacters;
            expected.refusesTrailingDotOrBlank = found.refusesTrailingDotOrBlank;
            expected.refusesNonAscii = found.refusesNonAscii;
            EXPECT_EQ(Fields(found), Fields(expected)) << label;
            // The counterpart to taking them over: at least one of the three must really have
            // changed. A failure on "p:q", for instance, makes ':' a refused character.
            EXPECT_NE(Fields(found), Fields(Local())) << label;
        } else {
            EXPECT_FALSE(ec) << label;
            // An I/O error says nothing about what the target can do, so the ability being asked
            // about keeps its favourable default.
            EXPECT_EQ(Fields(found), Fields(Local())) << label;
        }
        auto names = NamesIn(root_);
        // The one leftover allowed. If the probe still got rid of the directory, `names` is empty
        // and the check below covers that too.
        if (*failed == Op::RemoveDirectoryAt && names.size() == 1) {
            EXPECT_TRUE(fs::is_empty(root_ / names.front())) << label;
            // Cleared away for the next round, which uses the same root. fs::remove throws on a
            // directory that still holds something, so leftovers cannot slip through.
            fs::remove(root_ / names.front());
            names.clear();
        }
        EXPECT_EQ(names, Names{}) << label;
    }
}

TEST_F(TargetProbeTest, TargetThatCannotBeWrittenIsNotProbed) {
    const UniqueFd dir = OpenRoot();
    FaultyFileSystem fsys;
    fsys.Fail(Op::MakeDirectoryAt, std::errc::read_only_file_system);
    // Filled as if by an earlier probe, with one ability missing, so that a failure which left the
    // old finding in place would be noticed.
    TargetAbilities found = Local();
    found.symlinks = false;

    EXPECT_EQ(ProbeTarget(fsys, dir.Get(), found), std::errc::read_only_file_system);

    EXPECT_EQ(Fields(found), Fields(TargetAbilities()));
    // Making the run directory is the first call; once it fails nothing else is tried, not even a
    // removal.
    EXPECT_EQ(fsys.calls, 1u);
}

TEST(DescribeLimitsTest, EveryLackOneLineInTheirOrder) {
    TargetAbilities none;
    // Both ways of naming a copy without replacing are off, so they share the single line
    // kReserve. `linkMetadata` keeps its default, so its line is not expected.
    none.anonymousFiles = none.renameNoReplace = none.hardLinks = none.symlinks = false;
    none.stableInodes = none.owners = none.permissions = none.extendedAttributes = false;
    none.caseSensitive = false;
    // Not a whole number of milliseconds, to bring out the fraction and its decimal comma.
    none.timeResolutionNs = 1500000;
    none.refusedCharacters = "?|";
    none.refusesTrailingDotOrBlank = none.refusesNonAscii = true;

    EXPECT_EQ(DescribeLimits(none), (Lines{kNoAnonymous, kReserve, kInodes, kNoSymlinks, kNoOwners,
                                           kNoPermissions, kNoAttributes, TimesLine("1,5 ms"),
                                           kCase, CharactersLine("? |"), kEnding, kUmlauts}));
    EXPECT_EQ(DescribeLimits(TargetAbilities()), Lines{});
}

TEST(CheckNameTest, NamesAgainstWhatTheTargetRefuses) {
    TargetAbilities fat;
    fat.refusedCharacters = ":?*\"<>|\\";
    fat.refusesTrailingDotOrBlank = true;
    fat.refusesNonAscii = true;
    const TargetAbilities local;
    const struct {
        const char* name;
        // An empty code means the name is accepted.
        std::error_code onFat;
    } rows[] = {
        {"bericht.txt", {}},
        {"Mixed Case mit Blank", {}},
        {".versteckt", {}},
        {"a:b", EntryErrc::NameRefusedCharacter},
        {"warum?", EntryErrc::NameRefusedCharacter},
        {"back\\slash", EntryErrc::NameRefusedCharacter},
        {"\"zitat\"", EntryErrc::NameRefusedCharacter},
        {"ende.", EntryErrc::NameRefusedEnding},
        {"ende ", EntryErrc::NameRefusedEnding},
        {"Bücher", EntryErrc::NameRefusedNonAscii},
        {"中文", EntryErrc::NameRefusedNonAscii},
        {"ü:", EntryErrc::NameRefusedCharacter}, // the character is named first
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CheckName(fat, row.name), row.onFat) << row.name;
        // A target that refuses nothing accepts every row, so it is the finding and not the name
        // alone that decides.
        EXPECT_FALSE(CheckName(local, row.name)) << row.name;
    }
}

TEST(SameCopyTest, StampsComparedAsTheTargetKeepsThem) {
    // The values are chosen to lie on the steps used below: 120000000 ns is a multiple of 10 ms
    // and second 1600000000 is even, so a change of less than one step stays within it.
    const FileStamp copy{.mtimeSec = 1600000000,
                         .mtimeNsec = 120000000,
                         .size = 42,
                         .ctimeSec = 1700000000,
                         .ctimeNsec = 500000000,
                         .device = 7,
                         .inode = 99};
    TargetAbilities local;
    TargetAbilities exfat; // 10 ms steps, inode numbers renewed
    exfat.timeResolutionNs = 10000000;
    // With inode numbers renewed the change time does not count either: the row "change 2 s later"
    // expects a match here but not for `fat`, whose numbers are stable.
    exfat.stableInodes = false;
    TargetAbilities fat;
    // One second later falls within the step and still matches, 1600000001 being kept as
    // 1600000000; two seconds later is a full step and does not.
    fat.timeResolutionNs = 2000000000;
    const struct {
        const char* label;
        std::function<void(FileStamp&)> change;
        bool onLocal, onExfat, onFat;
    } rows[] = {
        {"the same stamp", [](FileStamp&) {}, true, true, true},
        {"other device", [](FileStamp& s) { s.device = 8; }, false, false, false},
        {"other size", [](FileStamp& s) { s.size = 43; }, false, false, false},
        {"other inode", [](FileStamp& s) { s.inode = 100; }, false, true, false},
        {"last write 1 ns later", [](FileStamp& s) { s.mtimeNsec += 1; }, false, true, true},
        {"last write 10 ms later", [](FileStamp& s) { s.mtimeNsec += 10000000; }, false, false,
         true},
        {"last write 1 s later", [](FileStamp& s) { s.mtimeSec += 1; }, false, false, true},
        {"last write 2 s later", [](FileStamp& s) { s.mtimeSec += 2; }, false, false, false},
        {"change 1 ns later", [](FileStamp& s) { s.ctimeNsec += 1; }, false, true, true},
        {"change 2 s later", [](FileStamp& s) { s.ctimeSec += 2; }, false, true, false},
    };
    for (const auto& row : rows) {
        // Each row starts again from the unchanged stamp, so exactly one difference is tested at a
        // time.
        FileStamp other = copy;
        row.change(other);
        EXPECT_EQ(SameCopy(copy, other, local), row.onLocal) << row.label;
        EXPECT_EQ(SameCopy(copy, other, exfat), row.onExfat) << row.label;
        EXPECT_EQ(SameCopy(copy, other, fat), row.onFat) << row.label;
        // The other way round the later stamp comes first; the answer must not depend on which of
        // the two is older.
        EXPECT_EQ(SameCopy(other, copy, fat), row.onFat) << row.label;
    }
}

} // namespace
} // namespace warolin
