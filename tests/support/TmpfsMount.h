// Another file system inside a test's tree, for the tests of every layer.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace warolin::test {

/// A fresh tmpfs on the directory `dir` while the object lives: another file
/// system inside a test's tree. Mounting needs root (or a namespace that
/// allows it); where it fails, Reason() says why, for the test to skip.
class TmpfsMount {
  public:
    explicit TmpfsMount(std::string dir) : dir_(std::move(dir)) {
        if (::mount("warolin-test", dir_.c_str(), "tmpfs", 0, "mode=0755") == 0)
            mounted_ = true;
        else
            reason_ = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
    }
    ~TmpfsMount() {
        if (mounted_) {
            EXPECT_EQ(::umount2(dir_.c_str(), MNT_DETACH), 0) << dir_;
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }

  private:
    std::string dir_;
    bool mounted_ = false;
    std::string reason_;
};

} // namespace warolin::test
