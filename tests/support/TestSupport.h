// Shared pieces of the engine's tests: a fresh directory per test, a display
// that records what it is shown, dialogs that answer from a script, and a
// file system with a fixed clock.
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ControlListDisplay.h"
#include "DateTime.h"
#include "Platform.h"
#include "Settings.h"
#include "TmpfsMount.h"

namespace warolin::test {

namespace fs = std::filesystem;

/// A fresh temporary directory for each test, removed afterwards.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "warolin-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::chdir(root_.c_str());
    }
    void TearDown() override {
        std::error_code ec;
        // Permissions a test took away must not keep the directory alive.
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        ::chdir("/");
        fs::remove_all(root_, ec);
    }

    /// A path below the test's directory.
    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

    /// Creates the directories on the way and a file with `content`.
    std::string MakeFile(const std::string& relative, const std::string& content = "x") {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::string MakeDir(const std::string& relative) {
        const fs::path path = root_ / relative;
        fs::create_directories(path);
        return path.string();
    }

    fs::path root_;
};

/// Unix seconds of a local date and time.
inline std::int64_t LocalSeconds(int year, int month, int day, int hour = 12, int minute = 0,
                                 int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

/// Sets the last-write time of a file or link (links are not followed).
inline void SetMtime(const std::string& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// The platform with a clock that stands still.
class FixedClockFileSystem : public FileSystem {
  public:
    explicit FixedClockFileSystem(double now) : now_(now) {}
    double Now() override { return now_; }
    void SetNow(double now) { now_ = now; }

  private:
    double now_;
};

/// 10 June 2000, 12:00:00.000 local time.
inline double June10th2000Noon() {
    return static_cast<double>(DaysFromCivil(2000, 6, 10)) + 0.5;
}

/// Records every call in order, as text, and the latest numbers.
class RecordingDisplay : public ControlListDisplay {
  public:
    void ShowRoots(const std::string& source, const std::string& target) override {
        calls.push_back("roots " + source + " | " + target);
    }
    void ShowStatusLine(const std::string& text) override {
        status = text;
        calls.push_back("status " + text);
    }
    void ShowCounts(const Counts& numbers) override {
        const auto values = numbers.Texts();
        counts = values;
        std::string line = "counts";
        for (const auto& v : values)
            line += " " + v;
        calls.push_back(line);
    }
    void RepaintNow() override { calls.push_back("repaint"); }
    void SetBusyCursor(bool on) override {
        busy = on;
        calls.push_back(on ? "busy on" : "busy off");
    }

    std::vector<std::string> StatusTexts() const {
        std::vector<std::string> texts;
        for (const auto& call : calls)
            if (call.rfind("status ", 0) == 0)
                texts.push_back(call.substr(7));
        return texts;
    }

    std::vector<std::string> calls;
    std::string status;
    std::array<std::string, 7> counts;
    bool busy = false;
};

/// Answers questions from a script and records every dialog.
class ScriptedDialogs : public Dialogs {
  public:
    void Information(const std::string& text) override { shown.push_back("info " + text); }
    bool Question(const std::string& caption, const std::string& text) override {
        shown.push_back("question " + caption + " | " + text);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<bool> answers;
    std::vector<std::string> shown;
};

/// A settings holder that hands out fixed settings.
class FixedSettings : public SettingsHolder {
  public:
    Settings CurrentSettings() const override { return settings; }
    Settings settings;
};

/// The entries of a visible list, in order.
template <typename List> std::vector<std::string> Entries(const List& list) {
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < list.Count(); ++i)
        entries.push_back(list.At(i));
    return entries;
}

} // namespace warolin::test

// --- Real files with chosen times, for the actions' tests ---------------------

namespace warolin::test {

/// Seconds since the epoch `days` days ago, on a whole second.
inline std::int64_t DaysAgo(double days) {
    return static_cast<std::int64_t>(std::time(nullptr)) -
           static_cast<std::int64_t>(days * 86400.0);
}

/// Sets the last-write and access time of `path` (links themselves, not their targets).
inline void SetTimes(const fs::path& path, std::int64_t mtime, std::int64_t atime) {
    const timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// Writes a file (and its missing parents) with the given content and last-write time.
inline void WriteFile(const fs::path& path, const std::string& content, std::int64_t mtime) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out) << path;
        out << content;
    }
    SetTimes(path, mtime, mtime - 1000);
}

/// Writes `content` as a sparse file: every 4 KiB block of zeros stays a
/// hole, the size is the content's. Gives the allocated size (st_blocks).
inline std::int64_t WriteSparseFile(const fs::path& path, const std::string& content,
                                    std::int64_t mtime) {
    constexpr std::size_t kBlock = 4096;
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(content.size())), 0) << path;
    for (std::size_t at = 0; at < content.size(); at += kBlock) {
        const std::size_t length = std::min(kBlock, content.size() - at);
        const char* block = content.data() + at;
        if (std::all_of(block, block + length, [](char c) { return c == '\0'; }))
            continue;
        EXPECT_EQ(::pwrite(fd, content.data() + at, length, static_cast<off_t>(at)),
                  static_cast<ssize_t>(length))
            << path;
    }
    ::close(fd);
    SetTimes(path, mtime, mtime - 1000);
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_blocks);
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

/// lstat of a path; fails the test when it does not exist.
inline struct stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

/// True when an entry of that name exists, a dangling link included.
inline bool EntryExists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

/// The names in a directory, sorted.
inline std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The calls of `display` that begin with `prefix`, in order.
inline std::vector<std::string> CallsOf(const RecordingDisplay& display,
                                        const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& call : display.calls)
        if (call.rfind(prefix, 0) == 0)
            found.push_back(call);
    return found;
}

} // namespace warolin::test
