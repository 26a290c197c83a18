// Failures that end a reading or an action, and the texts the user sees for them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "ErrorCodes.h"

namespace warolin {

/// A failure that ends the running reading or action. what() is the German
/// message without the closing full stop; ReportText() adds it.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    /// The path the failure is about, where there is one; the windows show
    /// the specified message alone, the console names the path beside it.
    const std::string& Path() const { return path_; }
    void SetPath(std::string path) { path_ = std::move(path); }
    /// The message with its reason where the failure knows one, as the
    /// console and the protocol say it; the windows show what().
    virtual std::string Detailed() const { return what(); }

  private:
    std::string path_;
};

/// Entering or creating a directory failed. Carries the system error code
/// (the Windows numbering the messages are keyed by, see ErrorCodes.h).
class EInOutError : public Failure {
  public:
    explicit EInOutError(int code);
    /// The code ErrorCodeOf gives for `cause`; Detailed() adds the reason
    /// (InOutMessage with the cause and the side).
    EInOutError(int code, std::error_code cause, AccessSide side = AccessSide::Unknown);
    int ErrorCode() const { return code_; }
    std::string Detailed() const override { return detailed_.empty() ? what() : detailed_; }

  private:
    int code_;
    std::string detailed_;
};

/// A visible list could take no further entry, for instance because memory ran out.
class EListError : public Failure {
  public:
    EListError();
};

/// A root that no longer names the directory the reading opened (it was
/// renamed, replaced by another directory or by a link). Nothing is touched.
class ERootChanged : public Failure {
  public:
    explicit ERootChanged(const std::string& root);
};

/// The user asked the running reading to stop. Nothing was changed.
class ECancelled : public Failure {
  public:
    ECancelled();
};

/// Why one entry of an action failed, where no system error says it.
enum class EntryErrc {
    SourceChanged = 1,    ///< the file changed while it was copied
    ShortCopy,            ///< the file ended before the size it had when the copy began
    NotRegularFile,       ///< a FIFO, socket or device: never opened, never copied
    DirectoryBearsName,   ///< a directory stands where the copy would go
    CopyChanged,          ///< the copy is gone or changed since it was made
    ChangedSinceReading,  ///< the original is not the file the reading saw
    Cancelled,            ///< the user stopped the action
    UnsafeName,           ///< an entry that would leave its directory ("..", "/")
    PutBackAfterStop,     ///< an original a stopped run was deleting, put back
    OtherFileSystem,      ///< a directory on another file system, left out on purpose
    NameRefused,          ///< the target refused the name (EINVAL, EILSEQ from a create)
    NameRefusedCharacter, ///< the name holds a character the target does not allow
    NameRefusedEnding,    ///< the name ends with "." or a blank, which the target drops
    NameRefusedNonAscii,  ///< the name holds characters beyond ASCII the target refuses
    ParentNotMade,        ///< its directory could not be made on the target
    LinkNotStored,        ///< the target keeps no symbolic links
    ChecksumMismatch,     ///< the content's checksum is not the one recorded
    ArchiveCopyMissing,   ///< putting back: the archive copy is gone
    ArchiveCopyChanged,   ///< putting back: the archive copy's size or last-write time differ
    SourceNameTaken,      ///< putting back: another file has the original's name now
    TimesNotRecorded,     ///< putting back: the protocol holds no last-write time of the copy
    OutsideRun,           ///< putting back: a path outside the directories of its run
    NoCopyRecorded,       ///< putting back: a deletion of an -A run without its copy's line
};
const std::error_category& EntryCategory();
std::error_code make_error_code(EntryErrc e);

/// True for a reason that leaves an entry out because the user asked so
/// (OtherFileSystem): it is named like a failure, but the run did not fail.
bool LeftOutOnPurpose(std::error_code ec);

/// The German message for the failure of one entry: the engine's own
/// reasons, or the I/O message of a system error with its reason
/// (InOutMessage with the cause), as the console and the protocol say it.
std::string EntryMessage(std::error_code ec, AccessSide side = AccessSide::Unknown);

/// The message that belongs to an I/O error code; unknown codes give "I/O-Fehler <code>".
std::string InOutMessage(int code);

/// The same, followed by the reason of `cause` in brackets where the message
/// alone does not tell it: "I/O-Fehler 1921 (zu viele Verweisebenen)", and
/// for code 5 the side that was refused, "Dateizugriff verweigert (Quelle
/// nicht lesbar)". The other messages of their own stay as they are.
std::string InOutMessage(int code, std::error_code cause, AccessSide side = AccessSide::Unknown);

/// The text of the failure report: the message, followed by a full stop when
/// its last character has a higher code than "." (so "?" and letters get one,
/// ".", ")" and "!" do not). Bytes of UTF-8 sequences count as high.
std::string ReportText(std::string_view message);

} // namespace warolin

template <> struct std::is_error_code_enum<warolin::EntryErrc> : std::true_type {};
