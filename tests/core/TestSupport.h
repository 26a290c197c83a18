// What the engine tests share: a fresh directory per test, real files with
// chosen times, a display that records what it is shown and dialogs that
// answer from a script.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ControlListDisplay.h"
#include "Settings.h"

namespace warolin::test {

namespace fs = std::filesystem;

/// Everything the engine showed, in order.
class RecordingDisplay : public ControlListDisplay {
public:
    void ShowRoots(const std::string& source, const std::string& target) override {
        roots = {source, target};
    }
    void ShowStatusLine(const std::string& text) override { statusLines.push_back(text); }
    void ShowCounts(const std::array<std::string, 7>& values) override { counts.push_back(values); }
    void RepaintNow() override { ++repaints; }
    void SetBusyCursor(bool on) override { busyChanges.push_back(on); }

    const std::array<std::string, 7>& LastCounts() const { return counts.back(); }
    void Forget() {
        statusLines.clear();
        counts.clear();
        busyChanges.clear();
        repaints = 0;
    }

    std::array<std::string, 2> roots;
    std::vector<std::string> statusLines;
    std::vector<std::array<std::string, 7>> counts;
    std::vector<bool> busyChanges;
    int repaints = 0;
};

/// Answers questions from a script; a question nobody expected fails the test.
class ScriptedDialogs : public Dialogs {
public:
    struct Asked {
        std::string caption;
        std::string text;
    };

    void Information(const std::string& text) override { informations.push_back(text); }
    bool Question(const std::string& caption, const std::string& text) override {
        questions.push_back({caption, text});
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<bool> answers;
    std::vector<std::string> informations;
    std::vector<Asked> questions;
};

/// The nine settings as a reading takes them.
class FixedSettings : public SettingsHolder {
public:
    Settings CurrentSettings() const override { return settings; }
    Settings settings;
};

/// A fresh directory for each test, removed afterwards; the current directory
/// goes back to where it was.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousCwd_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "warolin-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }

    void TearDown() override {
        fs::current_path(previousCwd_);
        std::error_code ec;
        // Tests take rights away; give them back so that everything can go.
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
    }

    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
    fs::path previousCwd_;
};

/// Seconds since the epoch `days` days ago, on a whole second.
inline std::int64_t DaysAgo(double days) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return now - static_cast<std::int64_t>(days * 86400.0);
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

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// lstat of a path; fails the test when it does not exist.
inline struct stat StatOf(const fs::path& path) {
    struct stat st{};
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

} // namespace warolin::test
