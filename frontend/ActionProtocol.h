// The protocol file (--protokoll DATEI): one JSON object per line for the
// start of a run, every entry an action carried out or failed, every
// deletion as it begins, every source directory a reading passed over, and
// the end of the run, appended and handed to the system as each one happens.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ControlListDisplay.h"
#include "Platform.h"
#include "Settings.h"

namespace warolin {

/// One protocol line, without its line end. Fields, always in this order:
///   "zeit"      local time with offset, "2026-12-15T11:30:46.123+01:00"
///   "aktion"    "verzeichnis", "kopie", "loeschung", "auflistung",
///               "hinweis", or "zuruecklegen" for a file put back
///               (--zuruecklegen)
///   "quelle"    the original, the directory created or the directory
///               listed; for "zuruecklegen" the copy in the archive
///   "ziel"      the copy under its final name; for "zuruecklegen" the
///               original's path it goes back to; else null
///   "groesse"   bytes of a copied, deleted or put back file, else 0
///   "ergebnis"  "ok" or "fehler"; "begonnen" for a deletion about to be
///               carried out, whose own line follows once it is done;
///               "vorhanden" for a copy found in the archive already;
///               "hinweis" for a note
///   "meldung"   the German reason of a failure, or null
///   "errno"     the system's error number of a failure, or null (also for
///               a reason of the program's own, a FIFO that is not copied)
/// Then, only on the lines of a copy made or found ("ok", "vorhanden"), of
/// a deletion carried out ("ok") and of a file put back ("ok"), what putting
/// it back needs (ActionRecord::mtimeNs, atimeNs, checksum):
///   "mtime_ns"  last-write time, nanoseconds since 1970-01-01 UTC, an
///               integer: of the copy as it lies in the archive, of the
///               original as it was deleted, of the file put back
///   "atime_ns"  last-access time, the same way (a copy's is the one it was
///               given: the original's before the copy read it)
///   "xxh3"      only where a checksum was taken (--pruefsumme, or a
///               checksum carried from a copy to its deletion and put back):
///               the content's XXH3-128 checksum, 32 lowercase hexadecimal
///               digits as xxh128sum prints them
/// Paths are bytes: a byte that is no part of valid UTF-8 is written as
/// "\udcXX" (the surrogate escape that Python's os.fsencode undoes), so that
/// every path can be recovered exactly.
std::string ProtocolLine(const ActionRecord& record, const std::string& time);

/// What the first line of a run tells: who runs, and with which settings.
struct RunStart {
    std::string program; ///< "warolin-cli" or "warolin"
    Settings settings;
    bool autoAll = false;    ///< -A
    bool autoDelete = false; ///< -L
    std::int64_t pid = 0;
    bool keepGoing = false;           ///< --weiter
    std::vector<std::string> omitted; ///< the patterns of --ohne, as given
};

/// What the last line of a run tells: what it did, and how it ended.
struct RunEnd {
    std::string source; ///< the two directories as the run ends
    std::string target;
    std::uint64_t dirsMade = 0;
    std::uint64_t filesCopied = 0;
    std::uint64_t filesDeleted = 0;
    std::uint64_t errors = 0; ///< the failures named (FailureCount)
    int status = 0;           ///< the program's exit status
    std::int64_t pid = 0;
};

/// The line of a run's start, without its line end: the eight fields of
/// every line ("aktion":"start", the source and target directories,
/// "groesse" 0, "ergebnis" "ok", "meldung" and "errno" null), then
///   "programm", "version", "pid",
///   "maske", "mindestalter" and "hoechstalter" (days, -I and -X),
///   "unterverzeichnisse", "versteckte_dateien", "systemdateien",
///   "nur_lese_dateien" (the four options), "alles" (-A), "nur_loeschen" (-L),
///   "weiter" (--weiter), "ohne" (the patterns of --ohne as a list of
///   strings, [] without).
std::string StartLine(const RunStart& start, const std::string& time);

/// The line of a run's end, without its line end: the eight fields of every
/// line ("aktion":"ende", the two directories, "groesse" 0, "ergebnis" "ok"
/// for exit status 0, else "fehler", "meldung" and "errno" null), then
///   "verzeichnisse_erzeugt", "dateien_kopiert", "dateien_geloescht",
///   "fehler" (the report's four counts; "fehler" is the failures the run
///   named, as FailureCount counts them), "status" (the exit status), "pid".
std::string EndLine(const RunEnd& end, const std::string& time);

/// What the first line of a put-back (--zuruecklegen) tells.
struct PutBackStart {
    std::string program;  ///< "warolin-cli"
    std::string protocol; ///< the protocol read, as an absolute path
    std::int64_t pid = 0;
};

/// What the last line of a put-back tells.
struct PutBackEnd {
    std::string protocol;
    std::uint64_t putBack = 0; ///< files put back
    std::uint64_t skipped = 0; ///< files skipped or failed
    int status = 0;
    std::int64_t pid = 0;
};

/// The line of a put-back's start: the eight fields ("aktion":"start",
/// "quelle" the protocol read, "ziel" null, "groesse" 0, "ergebnis" "ok",
/// "meldung" and "errno" null), then "programm", "version", "pid" and
/// "zuruecklegen" (the protocol read once more: it tells this start from a
/// run's).
std::string PutBackStartLine(const PutBackStart& start, const std::string& time);

/// The line of a put-back's end: the eight fields ("aktion":"ende", the
/// protocol read, null, 0, "ok" for exit status 0, else "fehler", null,
/// null), then "zurueckgelegt", "uebersprungen", "status" and "pid".
std::string PutBackEndLine(const PutBackEnd& end, const std::string& time);

/// The current local time in the protocol's form.
std::string ProtocolTime();

/// A path as a JSON string with its quotes, escaped as ProtocolLine says.
std::string JsonString(const std::string& bytes);

/// Appends protocol lines to a file. Each line reaches the file with one
/// write, so a process killed at any moment leaves complete lines only.
/// Records must not overlap; the engine tells them one at a time.
/// Every file call goes through the file system it is given, which must
/// outlive the writer.
class ProtocolWriter : public ActionLog {
  public:
    explicit ProtocolWriter(FileSystem& fs = DefaultFileSystem()) : fs_(fs) {}
    /// Brings the file to stable storage: each line reaches the system as it
    /// is written, the disk at the end of the run.
    ~ProtocolWriter() override;
    ProtocolWriter(const ProtocolWriter&) = delete;
    ProtocolWriter& operator=(const ProtocolWriter&) = delete;

    /// Opens `path` for appending, creating it with mode 0640 (umask
    /// applies): it names files of trees that may be private. A missing
    /// directory of the file is created first, with its missing parents
    /// (mode 0750, umask applies). Gives the
    /// system's reason when it cannot. A file whose last byte is no line end
    /// (its last line was cut by a kill or a full disk) gets one before the
    /// first new line, so that this line stands on its own; a file that may
    /// be written but not read is appended to without that look.
    std::error_code Open(const std::string& path);
    bool IsOpen() const { return fd_.Valid(); }
    const std::string& Path() const { return path_; }

    /// Writes the record's line. A failure is kept in Error(); later records
    /// are not written, so the file never holds a gap.
    void Record(const ActionRecord& record) override;
    /// Writes the line of the run's start, or of its end, as Record does.
    void RecordStart(const RunStart& start);
    void RecordEnd(const RunEnd& end);
    /// The same for the first and the last line of a put-back.
    void RecordPutBackStart(const PutBackStart& start);
    void RecordPutBackEnd(const PutBackEnd& end);
    /// The first write failure, if any.
    /// May be asked from another thread than the one that records.
    std::error_code Error() const {
        return failed_.load(std::memory_order_acquire) ? error_ : std::error_code();
    }

  private:
    /// Appends `line` and a line end with one write.
    void Write(std::string line);
    /// Whether the open file's last byte is there and no line end.
    std::error_code EndsInCutLine(bool& cut);

    FileSystem& fs_;
    UniqueFd fd_;
    std::string path_;
    bool lineEndOwed_ = false; ///< the file ends in a cut line; set by Open
    std::error_code error_;    ///< set once, before failed_
    std::atomic<bool> failed_{false};
};

/// Counts the failures a run names: every entry of an action that failed and
/// every source directory the reading passed over, but no note, no deletion
/// about to begin and no entry left out as asked (LeftOutOnPurpose). The
/// console's "Fehler: N" and the protocol's "fehler" at a run's end give this
/// count; the control-lists window's number (ControlListState::ErrorCount)
/// keeps counting as the windows always did.
class FailureCount : public ActionLog {
  public:
    /// True for a record that counts.
    static bool Counts(const ActionRecord& record);
    void Record(const ActionRecord& record) override {
        if (Counts(record))
            count_.fetch_add(1, std::memory_order_relaxed);
    }
    std::uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> count_{0};
};

/// Hands each record on to several logs, in order.
class ActionLogs : public ActionLog {
  public:
    void Add(ActionLog* log) {
        if (log)
            logs_.push_back(log);
    }
    bool Empty() const { return logs_.empty(); }
    void Record(const ActionRecord& record) override {
        for (ActionLog* log : logs_)
            log->Record(record);
    }

  private:
    std::vector<ActionLog*> logs_;
};

/// Takes "--protokoll DATEI" or "--protokoll=DATEI" out of `parameters`
/// (case-insensitive, as every option) and gives the file name; the last
/// one given counts. Without either, nullopt. When the name is missing,
/// `error` holds a German message and the result is nullopt.
std::optional<std::string> TakeProtocolOption(std::vector<std::string>& parameters,
                                              std::string& error);

/// The same for any option with a file name: `option` ("--zuruecklegen",
/// in lowercase) with its name as the next parameter or after "=". The
/// message of a missing name is "<option> braucht einen Dateinamen".
std::optional<std::string> TakeFileOption(std::vector<std::string>& parameters,
                                          const std::string& option, std::string& error);

/// The protocol's file name as given, made absolute against the directory
/// the program was started in (the directory parameters change the current
/// directory later). A relative name stays as it is where that directory
/// cannot be told.
std::string ProtocolPath(FileSystem& fs, const std::string& name);

} // namespace warolin
