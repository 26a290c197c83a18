/*
 * Computes 128-bit XXH3 checksums, piecewise or over an open file, and checks and compares their
 * hex text. Content goes into a ContentChecksum in order through Add and AddZeros, and Hex reads
 * the result. ChecksumOfFile feeds such an object from reads at explicit offsets.
 */
#include "Checksum.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include <xxhash.h>

#include "Errors.h"

namespace warolin {

void ContentChecksum::Free::operator()(XXH3_state_s* state) const {
    XXH3_freeState(state);
}

ContentChecksum::ContentChecksum() : state_(XXH3_createState()) {
    if (!state_)
        throw std::bad_alloc();
    // A newly created state must be reset before its first update.
    Reset();
}

ContentChecksum::~ContentChecksum() = default;

void ContentChecksum::Reset() {
    XXH3_128bits_reset(state_.get());
}

void ContentChecksum::Add(const void* data, std::size_t length) {
    if (length > 0)
        XXH3_128bits_update(state_.get(), data, length);
}

void ContentChecksum::AddZeros(std::uint64_t length) {
    static const std::vector<char> zeros(64 * 1024, '\0');
    while (length > 0) {
        // For example, 150000 zeros go in as 65536, 65536 and 18928.
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, zeros.size()));
        Add(zeros.data(), part);
        length -= part;
    }
}

std::string ContentChecksum::Hex() const {
    XXH128_canonical_t canonical;
    // The canonical form has a fixed byte order, so the text is the same on every machine. Taking
    // the digest leaves the state unchanged.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_.get()));
    std::string hex;
    char digits[3];
    for (const unsigned char byte : canonical.digest) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

bool IsChecksumText(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool EqualChecksums(const std::string& a, const std::string& b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::error_code ChecksumOfFile(FileSystem& fs, int fd, std::uint64_t size, std::string& hex) {
    constexpr std::size_t kChunk = 256 * 1024;
    std::vector<char> buffer(kChunk);
    ContentChecksum sum;
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
        std::size_t got = 0;
        const auto ec = fs.ReadAt(fd, buffer.data(), want, at, got);
        // The offset has not moved, so the same range is read again.
        if (ec == std::errc::interrupted)
            continue;
        if (ec)
            return ec;
        // The file ended before `size` bytes; `hex` stays untouched, as on every failure.
        if (got == 0)
            return EntryErrc::ShortCopy;
        sum.Add(buffer.data(), got);
        at += got;
    }
    hex = sum.Hex();
    return {};
}

} // namespace warolin
