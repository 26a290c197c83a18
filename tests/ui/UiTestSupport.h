// Shared by the window tests: a dialog provider that answers from a script
// and records what it was shown, a file system that refuses chosen
// directories, and a fixture with a fresh temporary directory.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "Platform.h"
#include "TmpfsMount.h"
#include "WindowDialogs.h"

/// QStrings in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace warolin::test {

/// Records every message, question, failure and help request; answers the
/// questions from `answers` in turn, No when it has run out.
class ScriptedDialogs : public WindowDialogs {
  public:
    std::vector<std::string> informations;
    std::vector<std::pair<std::string, std::string>> questions;
    std::deque<bool> answers;
    std::vector<std::string> failures;
    std::vector<int> helpContexts;
    /// Called after a failure was recorded, e.g. to repair what failed.
    std::function<void()> afterFailure;

    void Information(const std::string& text) override { informations.push_back(text); }
    bool Question(const std::string& caption, const std::string& text) override {
        questions.emplace_back(caption, text);
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void FailureReport(const std::string& message) override {
        failures.push_back(message);
        if (afterFailure)
            afterFailure();
    }
    void Help(QWidget*, int context) override { helpContexts.push_back(context); }
};

/// The real file system, except that the directories named in `refused`
/// cannot be entered or opened (errno EACCES), those in `unlistable` can be
/// entered but not listed, and the files named in `undeletable` cannot be
/// deleted (errno EPERM).
class RefusingFileSystem : public FileSystem {
  public:
    std::set<std::string> refused;
    std::set<std::string> unlistable;
    std::set<std::string> undeletable;
    /// Keeps no extended attributes, as a FAT disk: setting one fails with EOPNOTSUPP.
    bool keepsNoAttributes = false;

    std::error_code SetAttribute(int fd, const std::string& name,
                                 const std::string& value) override {
        if (keepsNoAttributes)
            return std::make_error_code(std::errc::operation_not_supported);
        return FileSystem::SetAttribute(fd, name, value);
    }

    std::error_code DeleteFileAt(int dirFd, const std::string& name) override {
        if (undeletable.count(name))
            return std::make_error_code(std::errc::operation_not_permitted);
        return FileSystem::DeleteFileAt(dirFd, name);
    }

    std::error_code ChangeDirectory(const std::string& path) override {
        if (refused.count(Absolute(path)))
            return std::make_error_code(std::errc::permission_denied);
        return FileSystem::ChangeDirectory(path);
    }
    using FileSystem::ChangeDirectory;
    std::error_code OpenDirectory(const std::string& path, UniqueFd& out) override {
        if (refused.count(Absolute(path)))
            return std::make_error_code(std::errc::permission_denied);
        return FileSystem::OpenDirectory(path, out);
    }
    std::error_code OpenSubdirectory(int parentFd, const std::string& name,
                                     UniqueFd& out) override {
        if (RefusedBelow(parentFd, name) || Below(parentFd, name, unlistable))
            return std::make_error_code(std::errc::permission_denied);
        return FileSystem::OpenSubdirectory(parentFd, name, out);
    }
    /// Refused too: a refused directory can be neither listed nor entered.
    std::error_code OpenSubdirectoryPath(int parentFd, const std::string& name,
                                         UniqueFd& out) override {
        if (RefusedBelow(parentFd, name))
            return std::make_error_code(std::errc::permission_denied);
        return FileSystem::OpenSubdirectoryPath(parentFd, name, out);
    }

  private:
    /// True when `name` in the open directory `parentFd` is refused.
    bool RefusedBelow(int parentFd, const std::string& name) const {
        return Below(parentFd, name, refused);
    }
    /// True when `name` in the open directory `parentFd` is one of `paths`.
    static bool Below(int parentFd, const std::string& name, const std::set<std::string>& paths) {
        std::error_code ec;
        const auto parent =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(parentFd), ec);
        return !ec && paths.count((parent / name).string()) > 0;
    }
    static std::string Absolute(const std::string& path) {
        std::error_code ec;
        auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
        return ec ? path : absolute.string();
    }
};

/// Runs the application's event loop until the program quits. False when it
/// had to be stopped after `timeoutMs`.
inline bool RunUntilQuit(int timeoutMs = 30000) {
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::quit();
    });
    guard.start(timeoutMs);
    QApplication::exec();
    return !timedOut;
}

/// A fresh temporary directory per test, which is also the working
/// directory while the test runs.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedCwd_ = std::filesystem::current_path();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "warolin-ui-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = std::filesystem::canonical(pattern);
        std::filesystem::current_path(root_);
    }
    void TearDown() override {
        // Close every window a test left open, so that the next test starts
        // without them.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        std::filesystem::current_path(savedCwd_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    /// The absolute path of `relative` below the test's directory.
    std::string Path(const std::string& relative = {}) const {
        return relative.empty() ? root_.string() : (root_ / relative).string();
    }
    void MakeDir(const std::string& relative) {
        std::filesystem::create_directories(root_ / relative);
    }
    /// A file with `content`, last written `daysAgo` days ago.
    void MakeFile(const std::string& relative, int daysAgo, const std::string& content = "x") {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(24 * daysAgo));
    }
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(root_ / relative);
    }

    std::filesystem::path root_;

  private:
    std::filesystem::path savedCwd_;
};

} // namespace warolin::test
