// The content checksum of --pruefsumme: XXH3 with 128 bits (libxxhash),
// written as xxh128sum writes it, taken from the bytes of a copy as they
// pass, or read afresh from an open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "Platform.h"

struct XXH3_state_s;

namespace warolin {

/// A checksum under way: the bytes of one file, in their order.
class ContentChecksum {
  public:
    ContentChecksum();
    ~ContentChecksum();
    ContentChecksum(const ContentChecksum&) = delete;
    ContentChecksum& operator=(const ContentChecksum&) = delete;

    /// Starts again, as for a file without bytes.
    void Reset();
    void Add(const void* data, std::size_t length);
    /// `length` zero bytes: a hole of a sparse file, which is not read.
    void AddZeros(std::uint64_t length);
    /// The checksum of the bytes so far: 32 lowercase hexadecimal digits,
    /// the canonical (big-endian) form that xxh128sum prints.
    std::string Hex() const;

  private:
    struct Free {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, Free> state_;
};

/// True for a checksum as Hex() writes it: 32 hexadecimal digits (either case).
bool IsChecksumText(const std::string& text);

/// True when two checksum texts name the same checksum (either case).
bool EqualChecksums(const std::string& a, const std::string& b);

/// The checksum of the first `size` bytes of the open file `fd`, read from
/// its start with pread (its position stays): `hex` as Hex() gives it.
/// ShortCopy (as EntryErrc) when the file ends before `size`.
std::error_code ChecksumOfFile(FileSystem& fs, int fd, std::uint64_t size, std::string& hex);

} // namespace warolin
