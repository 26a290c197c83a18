// How the engine reaches the screen, the user and the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "ErrorCodes.h"

namespace warolin {

/// Where a running action stands: entries and bytes done of those it set out
/// to do, and the entry at hand. Front ends format it themselves.
struct Progress {
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::string current; ///< relative entry being worked on; empty between entries
};

/// The seven numbers of the control-lists window, in their order.
struct Counts {
    std::uint64_t missingDirectories = 0; ///< entries of FVerz1
    std::uint64_t filesToCopy = 0;        ///< entries of FDateien1
    std::uint64_t filesToDelete = 0;      ///< entries of ZDateien1
    std::uint64_t dirsMade = 0;
    std::uint64_t filesCopied = 0;
    std::uint64_t filesDeleted = 0;
    std::uint64_t errors = 0;
    bool operator==(const Counts&) const = default;
    /// The numbers as plain decimal digits: no sign, no padding, no grouping.
    std::array<std::string, 7> Texts() const {
        return {std::to_string(missingDirectories),
                std::to_string(filesToCopy),
                std::to_string(filesToDelete),
                std::to_string(dirsMade),
                std::to_string(filesCopied),
                std::to_string(filesDeleted),
                std::to_string(errors)};
    }
};

/// Implemented once by every front end: the control-lists window, the
/// console, the tests. The content of the three visible lists reaches a view
/// through VisibleListObserver.
class ControlListDisplay {
  public:
    virtual ~ControlListDisplay() = default;
    /// The two roots beside "Quellverzeichnis:" and "Zielverzeichnis:".
    virtual void ShowRoots(const std::string& source, const std::string& target) = 0;
    virtual void ShowStatusLine(const std::string& text) = 0;
    /// The seven numbers, as MakeStat computes them.
    virtual void ShowCounts(const Counts& counts) = 0;
    /// Paints what is pending at once, without handling input.
    virtual void RepaintNow() = 0;
    virtual void SetBusyCursor(bool on) = 0;
    /// Where a running action stands; called at most a few times a second
    /// (ControlListState throttles), also between slices of one large copy.
    virtual void ShowProgress(const Progress& /*progress*/) {}
    /// How many entries a running reading has seen so far; called at most a
    /// few times a second. Also the moment to paint what is pending.
    virtual void ShowEntriesSeen(std::uint64_t /*seen*/) {}
    /// True when the user asked to stop the running reading or action. The action stops
    /// after the entry at hand; a copy in progress is abandoned and leaves
    /// nothing under a real name.
    virtual bool CancelRequested() { return false; }
};

/// What became of one entry of an action, or a source directory that the
/// reading could not list; for a deletion also that it is about to begin.
struct ActionRecord {
    /// Note: no entry's result but something the user should know, said in
    /// `message` about `source` (what the target cannot keep, an extended
    /// attribute of a copied file that could not be read); never failed.
    /// PutBack: a file that an earlier run moved, put back (--zuruecklegen):
    /// `source` is its copy in the archive, `target` where it goes back to.
    enum class Kind { MakeDirectory, Copy, Delete, ListDirectory, Note, PutBack };
    Kind kind = Kind::Copy;
    std::string source;     ///< full path: the original, or the directory created or listed
    std::string target;     ///< full path of the copy under its final name ("_"s included)
    std::uint64_t size = 0; ///< bytes of a copied or deleted file
    std::error_code error;  ///< empty when the entry was carried out
    /// Which side of the entry a failure was about (reading the source,
    /// writing the target), where its kind does not tell; see Side().
    AccessSide side = AccessSide::Unknown;
    std::string message; ///< the German reason when it failed
    /// Told before the entry's action is carried out, so that a record of it
    /// outlives a program killed in the middle; what became of the entry
    /// follows in a record of its own. Never failed.
    bool begun = false;
    /// A copy that was in the archive already (a stopped run left it):
    /// nothing was copied, the original may go.
    bool existing = false;
    /// A failure that concerns `target` rather than `source` (a file put
    /// back whose name in the source is taken): the path a message names.
    bool aboutTarget = false;
    /// The file's last-write and last-access time in nanoseconds since
    /// 1970-01-01 UTC: for a copy made or found, the copy's as it lies in
    /// the archive; for a deletion carried out, the original's as it was
    /// deleted; for a file put back, as it lies in the source again. Unset
    /// for every other record.
    std::optional<std::int64_t> mtimeNs;
    std::optional<std::int64_t> atimeNs;
    /// The content's XXH3-128 checksum, 32 lowercase hexadecimal digits,
    /// where one was taken (--pruefsumme): of a copy made or found, of a
    /// deletion whose copy had one, of a file put back whose copy had one.
    std::string checksum;
    bool Failed() const { return static_cast<bool>(error); }
    /// The side a failure was about: as told, else the one its kind has (a
    /// deletion's is the original, a listing's the source tree).
    AccessSide Side() const {
        if (side != AccessSide::Unknown)
            return side;
        if (kind == Kind::Delete)
            return AccessSide::SourceDelete;
        if (kind == Kind::ListDirectory)
            return AccessSide::SourceRead;
        return AccessSide::Unknown;
    }
};

/// Told about every entry an action carries out or fails, as it happens, and
/// about every source directory the reading passed over because it could not
/// be listed; told about each deletion also just before it is carried out
/// (ActionRecord::begun). The console names failures with it and writes its
/// record.
class ActionLog {
  public:
    virtual ~ActionLog() = default;
    virtual void Record(const ActionRecord& record) = 0;
};

/// The modal questions and messages of the actions.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    /// An information message captioned "Warolin" with the one button "OK".
    virtual void Information(const std::string& text) = 0;
    /// A question with Yes (the default) and No; true means Yes.
    virtual bool Question(const std::string& caption, const std::string& text) = 0;
};

/// Switches the busy cursor on for its lifetime, so that every way out of a
/// reading or an action restores the normal cursor.
class BusyCursor {
  public:
    explicit BusyCursor(ControlListDisplay& display) : display_(display) {
        display_.SetBusyCursor(true);
    }
    ~BusyCursor() { display_.SetBusyCursor(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

  private:
    ControlListDisplay& display_;
};

} // namespace warolin
