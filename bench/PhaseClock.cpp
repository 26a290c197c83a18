// warolin-bench-phases: warolin-cli with a clock at the platform layer, so
// that the benchmark can tell the copy step and the deletion apart inside one
// whole run. It takes warolin-cli's parameters after the name of a file into
// which it writes, at the end, one line "<mark> <seconds since start>" per
// mark:
//   status <text>       when that status text was first shown
//   copy_last_end       when the last copy returned
//   sync_start/sync_end around the flush of the copies to stable storage
//   delete_first        when the first deletion began
//   delete_last_end     when the last deletion returned
//   end                 when the run was over, before the program ends
// Its exit status is warolin-cli's. With WAROLIN_BENCH_STATFS_MARK=1 in the
// environment it also asks the target's file system for its statfs once
// before each flush: a file system below that logs its requests (the
// benchmark's warolin-latencyfs) then sees where the copy step ends and the
// deletion begins, since no original is deleted before that flush.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include <sys/statfs.h>
#include <unistd.h>

#include "Console.h"
#include "Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

class Marks {
  public:
    Marks() : start_(Clock::now()) {}

    void First(const std::string& name) { marks_.try_emplace(name, Now()); }
    void Last(const std::string& name) { marks_[name] = Now(); }

    bool Write(const char* path) const {
        std::FILE* file = std::fopen(path, "w");
        if (!file)
            return false;
        for (const auto& [name, seconds] : marks_)
            std::fprintf(file, "%s %.9f\n", name.c_str(), seconds);
        return std::fclose(file) == 0;
    }

  private:
    double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    Clock::time_point start_;
    std::map<std::string, double> marks_;
};

/// The process's file system, with a mark at the steps that bound the phases.
class TimedFileSystem : public warolin::FileSystem {
  public:
    TimedFileSystem(Marks& marks, bool statfsMark) : marks_(marks), statfsMark_(statfsMark) {}

    // A copy ends when it gets its name.
    std::error_code LinkAnonymous(int fd, int dirFd, const std::string& name) override {
        auto ec = FileSystem::LinkAnonymous(fd, dirFd, name);
        marks_.Last("copy_last_end");
        return ec;
    }
    std::error_code RenameNoReplace(int fromDir, const std::string& from, int toDir,
                                    const std::string& to) override {
        auto ec = FileSystem::RenameNoReplace(fromDir, from, toDir, to);
        marks_.Last("copy_last_end");
        return ec;
    }
    std::error_code LinkAt(int fromDir, const std::string& from, int toDir,
                           const std::string& to) override {
        auto ec = FileSystem::LinkAt(fromDir, from, toDir, to);
        marks_.Last("copy_last_end");
        return ec;
    }
    std::error_code SyncFileSystem(int fd) override {
        if (statfsMark_) {
            struct statfs info;
            // Only the request counts; its answer does not matter.
            (void)::fstatfs(fd, &info);
        }
        marks_.First("sync_start");
        auto ec = FileSystem::SyncFileSystem(fd);
        marks_.Last("sync_end");
        return ec;
    }
    std::error_code DeleteFileAt(int dirFd, const std::string& name) override {
        marks_.First("delete_first");
        auto ec = FileSystem::DeleteFileAt(dirFd, name);
        marks_.Last("delete_last_end");
        return ec;
    }

  private:
    Marks& marks_;
    bool statfsMark_;
};

/// Passes the console's messages on to stderr and marks each status text
/// when it is first shown.
class StatusClock : public std::streambuf {
  public:
    explicit StatusClock(Marks& marks) : marks_(marks) {}

  protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
        line_ += traits_type::to_char_type(ch);
        if (ch == '\n') {
            static const std::string prefix = "Status: ";
            if (line_.compare(0, prefix.size(), prefix) == 0)
                marks_.First("status " +
                             line_.substr(prefix.size(), line_.size() - prefix.size() - 1));
            std::cerr << line_;
            line_.clear();
        }
        return ch;
    }
    int sync() override {
        std::cerr.flush();
        return 0;
    }

  private:
    Marks& marks_;
    std::string line_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Aufruf: warolin-bench-phases MARKENDATEI [Parameter von warolin-cli]\n";
        return 2;
    }
    Marks marks;
    const char* statfsMark = std::getenv("WAROLIN_BENCH_STATFS_MARK");
    TimedFileSystem fs(marks, statfsMark && std::string(statfsMark) == "1");
    StatusClock statusClock(marks);
    std::ostream err(&statusClock);
    const std::vector<std::string> args(argv + 2, argv + argc);
    const int status =
        warolin::RunConsole(args, std::cout, err, std::cin, ::isatty(STDIN_FILENO) != 0, fs);
    std::cout.flush();
    marks.Last("end");
    if (!marks.Write(argv[1])) {
        std::perror(argv[1]);
        return 2;
    }
    return status;
}
