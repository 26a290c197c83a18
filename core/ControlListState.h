// Everything one reading produces and the actions work on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControlListDisplay.h"
#include "EntryStore.h"
#include "Platform.h"
#include "Settings.h"
#include "VisibleList.h"

namespace warolin {

/// The path without change when it ends in "/", else followed by "/".
std::string AddSlash(const std::string& path);
/// The path without its last character when that is "/"; at most one is removed.
/// The root "/" becomes the empty text, as a drive's root loses its separator.
std::string SubSlash(const std::string& path);
/// `fullPath` with as many characters cut from its front as AddSlash(root) has.
/// The caller guarantees that fullPath begins with AddSlash(root).
std::string RelativeEntry(const std::string& root, const std::string& fullPath);

class ControlListState {
  public:
    explicit ControlListState(ControlListDisplay& display) : display_(display) {}

    /// The copy every reading takes of the holder's settings; the actions
    /// work with that copy.
    Settings Taken;

    /// The source files the reading selected (inside the window of ages),
    /// with what it saw of them; FDateien1 and ZDateien1 are positions in it.
    std::shared_ptr<EntryStore> FileList;
    // Working lists of full paths.
    std::vector<std::string> SourceDirList; ///< every source subdirectory, parents first
    std::vector<std::string> TargetDirList; ///< every target subdirectory, sorted by the reading

    // Counters; they count on past 65535.
    std::uint64_t DirsMade = 0;
    std::uint64_t FilesCopied = 0;
    std::uint64_t FilesDeleted = 0;
    std::uint64_t ErrorCount = 0;

    // Visible lists of relative entries.
    VisibleList
        FVerz1; ///< source subdirectories missing under the target ("Fehlende Verzeichnisse")
    VisibleList FDateien1; ///< files to copy, sorted ("Zu kopierende Dateien")
    VisibleList ZDateien1; ///< files to delete, a list of its own ("Zu löschende Dateien")

    const std::string& StatusText() const { return statusText_; }
    ControlListDisplay& Display() { return display_; }

    /// Remembers the status text, shows it, then publishes the numbers.
    void ShowStatus(const std::string& text);
    /// Publishes the seven numbers and repaints at once.
    void MakeStat();
    /// The seven numbers as they stand.
    Counts CurrentCounts() const;
    /// Hands where an action stands to the display, at most every 100 ms
    /// unless `force` (the first and the last report of an action).
    void ReportProgress(const Progress& progress, bool force = false);
    /// Hands the entries a running reading has seen to the display, at most
    /// every 100 ms unless `force` (the first report of a reading).
    void ReportEntriesSeen(std::uint64_t seen, bool force = false);

  private:
    ControlListDisplay& display_;
    std::string statusText_;
    /// Whether a report is due now, and if so, that it was made.
    bool ProgressDue(bool force);

    std::optional<std::chrono::steady_clock::time_point> lastProgress_;
};

} // namespace warolin
