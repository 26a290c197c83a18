/*
 * Wraps the real file system so that a test can watch its calls, make them fail or cut them short.
 * An operation reports to Enter, which counts and logs it, asks the test's hook and the list of
 * planned failures, and gives an error or lets the call go on to the base class FileSystem.
 * CopyRange, ReadSome and WriteSome also pass through Allowed before the real transfer and
 * Reported after it. The counter, the log, the planned failures and the hooks are used under one
 * mutex, taken anew for each of these steps, so calls of other threads may come between them.
 * User, clock and pause are answered without Enter.
 */
#include "FaultyFileSystem.h"

namespace warolin::test {

// Gives the enumerator's own spelling, which the log uses as the first word of a line and NamesOf
// searches for. The power-loss test builds its crash points from it too, so a renamed enumerator
// changes the text in all these places together.
const char* OpName(Op op) {
    switch (op) {
// Stringising the enumerator keeps case and text from drifting apart. A new operation needs its
// own line in this list, or its calls are logged under the fallback below.
#define WAROLIN_OP(x)                                                                              \
    case Op::x:                                                                                    \
        return #x;
        WAROLIN_OP(OpenDirectory)
        WAROLIN_OP(OpenSubdirectory)
        WAROLIN_OP(OpenSubdirectoryPath)
        WAROLIN_OP(OpenBeneath)
        WAROLIN_OP(ReadDirectory)
        WAROLIN_OP(CheckSearchable)
        WAROLIN_OP(MakeDirectoryAt)
        WAROLIN_OP(MakeDirectoryPath)
        WAROLIN_OP(StatAt)
        WAROLIN_OP(StatFd)
        WAROLIN_OP(StatPath)
        WAROLIN_OP(OpenForReading)
        WAROLIN_OP(OpenAnonymousAt)
        WAROLIN_OP(CreateExclusiveAt)
        WAROLIN_OP(CopyRange)
        WAROLIN_OP(ReadSome)
        WAROLIN_OP(WriteSome)
        WAROLIN_OP(Close)
        WAROLIN_OP(SetMode)
        WAROLIN_OP(SetOwner)
        WAROLIN_OP(SetTimes)
        WAROLIN_OP(ListAttributes)
        WAROLIN_OP(GetAttribute)
        WAROLIN_OP(SetAttribute)
        WAROLIN_OP(LinkAnonymous)
        WAROLIN_OP(RenameNoReplace)
        WAROLIN_OP(LinkAt)
        WAROLIN_OP(ReadLinkAt)
        WAROLIN_OP(SymlinkAt)
        WAROLIN_OP(SetLinkTimesAt)
        WAROLIN_OP(SetLinkOwnerAt)
        WAROLIN_OP(ChmodAt)
        WAROLIN_OP(DeleteFileAt)
        WAROLIN_OP(SyncFileSystem)
        WAROLIN_OP(ChangeDirectory)
        WAROLIN_OP(CurrentDirectory)
        WAROLIN_OP(OpenForAppend)
        WAROLIN_OP(SyncData)
        WAROLIN_OP(RemoveDirectoryAt)
        WAROLIN_OP(Rename)
        WAROLIN_OP(ReadAt)
        WAROLIN_OP(Seek)
        WAROLIN_OP(SetSize)
        WAROLIN_OP(LockExclusive)
        WAROLIN_OP(LockHolder)
        WAROLIN_OP(OpenPathForReading)
#undef WAROLIN_OP
    }
    // Reached only by a value without a case above; the switch has no default, so a compiler that
    // checks enumerations can point out one left out.
    return "?";
}

// Plans a failure that stays in force: Enter never takes an entry off the list, so each later
// matching call fails, not just the next. An empty name matches all calls of the operation. If
// several entries match, the one added first gives the error.
void FaultyFileSystem::Fail(Op op, std::errc error, std::string name) {
    const std::lock_guard lock(mutex_);
    failing_.push_back({op, error, std::move(name)});
}

// Gives the names in call order, duplicates included. They are attempts, not successes, since
// Enter logs before it decides on a failure. A call without a name yields an empty string, and
// calls made while logging is off are absent.
std::vector<std::string> FaultyFileSystem::NamesOf(Op op) const {
    // The space ends the operation's name: a search for Rename looks for "Rename " and so passes
    // over "RenameNoReplace b.txt".
    const std::string prefix = std::string(OpName(op)) + " ";
    const std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& line : log)
        if (line.rfind(prefix, 0) == 0)
            names.push_back(line.substr(prefix.size()));
    return names;
}

// Decides whether a call may go ahead; an error means that the caller must return without touching
// the real file system (Close alone still closes). If `number` is given, it receives this call's
// place in the count, starting at 1 on a fresh counter, so that Allowed and Reported can name the
// same call later even if other threads have raised the count since.
std::error_code FaultyFileSystem::Enter(Op op, const std::string& name, std::size_t* number) {
    const std::lock_guard lock(mutex_);
    ++calls;
    if (number)
        *number = calls;
    // Logged ahead of the hook and the planned failures, so that a refused call shows up as well.
    if (logging)
        log.push_back(std::string(OpName(op)) + " " + name);
    // The hook runs with the mutex held: calls of other threads wait here until it returns, which
    // keeps them still while, for example, the power-loss test copies its images. It sees the
    // state before this operation but after the previous one, in a run with one thread. Its error
    // takes precedence over the planned ones.
    if (before)
        if (auto ec = before(Call{op, name, calls}))
            return ec;
    // An entry that names a file cannot match an operation entered with an empty name, such as
    // those that get only a descriptor; those need an entry without a name.
    for (const auto& failing : failing_)
        if (failing.op == op && (failing.name.empty() || failing.name == name))
            return std::make_error_code(failing.error);
    return {};
}

// How many bytes the real call may be asked for. The hook can only shorten: with a length of 4096,
// an answer of 100 gives 100, and one of 9000 still gives 4096, so the caller's buffer is never
// overrun.
std::size_t FaultyFileSystem::Allowed(Op op, std::size_t number, std::size_t length) {
    const std::lock_guard lock(mutex_);
    return transfer ? std::min(length, transfer(Call{op, {}, number}, length)) : length;
}

// What the caller is told was transferred, which may differ from what really was. The limit is the
// length first asked for, not the shortened one: of 4096 bytes, Allowed may let 1000 through and
// the hook then claim 4096. Without a hook the true count stands.
std::size_t FaultyFileSystem::Reported(Op op, std::size_t number, std::size_t length,
                                       std::size_t moved) {
    const std::lock_guard lock(mutex_);
    return reported ? std::min(length, reported(Call{op, {}, number}, length, moved)) : moved;
}

std::error_code FaultyFileSystem::OpenDirectory(const std::string& path, UniqueFd& out) {
    if (auto ec = Enter(Op::OpenDirectory, path))
        return ec;
    return FileSystem::OpenDirectory(path, out);
}

std::error_code FaultyFileSystem::OpenSubdirectory(int parentFd, const std::string& name,
                                                   UniqueFd& out) {
    if (auto ec = Enter(Op::OpenSubdirectory, name))
        return ec;
    return FileSystem::OpenSubdirectory(parentFd, name, out);
}

// Has an operation of its own, so a failure planned for OpenSubdirectory does not touch this call.
std::error_code FaultyFileSystem::OpenSubdirectoryPath(int parentFd, const std::string& name,
                                                       UniqueFd& out) {
    if (auto ec = Enter(Op::OpenSubdirectoryPath, name))
        return ec;
    return FileSystem::OpenSubdirectoryPath(parentFd, name, out);
}

// The whole relative path is the name to match, not its last component; `list` reaches neither the
// log nor the hook.
std::error_code FaultyFileSystem::OpenBeneath(int dirFd, const std::string& relative, UniqueFd& out,
                                              bool list) {
    if (auto ec = Enter(Op::OpenBeneath, relative))
        return ec;
    return FileSystem::OpenBeneath(dirFd, relative, out, list);
}

std::error_code FaultyFileSystem::ReadDirectory(int dirFd, DirListing& out) {
    if (auto ec = Enter(Op::ReadDirectory, {}))
        return ec;
    return FileSystem::ReadDirectory(dirFd, out);
}

std::error_code FaultyFileSystem::CheckSearchable(int dirFd) {
    if (auto ec = Enter(Op::CheckSearchable, {}))
        return ec;
    return FileSystem::CheckSearchable(dirFd);
}

std::error_code FaultyFileSystem::MakeDirectoryPath(const std::string& path, std::uint32_t mode) {
    if (auto ec = Enter(Op::MakeDirectoryPath, path))
        return ec;
    return FileSystem::MakeDirectoryPath(path, mode);
}

std::error_code FaultyFileSystem::MakeDirectoryAt(int dirFd, const std::string& name,
                                                  std::uint32_t mode) {
    if (auto ec = Enter(Op::MakeDirectoryAt, name))
        return ec;
    return FileSystem::MakeDirectoryAt(dirFd, name, mode);
}

std::error_code FaultyFileSystem::StatAt(int dirFd, const std::string& name, FileInfo& out,
                                         Attributes attributes) {
    if (auto ec = Enter(Op::StatAt, name))
        return ec;
    return FileSystem::StatAt(dirFd, name, out, attributes);
}

std::error_code FaultyFileSystem::StatFd(int fd, FileInfo& out) {
    if (auto ec = Enter(Op::StatFd, {}))
        return ec;
    return FileSystem::StatFd(fd, out);
}

std::error_code FaultyFileSystem::StatPath(const std::string& path, FileInfo& out) {
    if (auto ec = Enter(Op::StatPath, path))
        return ec;
    return FileSystem::StatPath(path, out);
}

std::error_code FaultyFileSystem::OpenForReading(int dirFd, const std::string& name,
                                                 UniqueFd& out) {
    if (auto ec = Enter(Op::OpenForReading, name))
        return ec;
    return FileSystem::OpenForReading(dirFd, name, out);
}

// Enters as OpenForReading: one planned failure hits both ways of opening, and the log does not
// tell them apart.
std::error_code FaultyFileSystem::OpenForReadingUntouched(int dirFd, const std::string& name,
                                                          UniqueFd& out) {
    if (auto ec = Enter(Op::OpenForReading, name))
        return ec;
    return FileSystem::OpenForReadingUntouched(dirFd, name, out);
}

std::error_code FaultyFileSystem::OpenPathForReading(const std::string& path, UniqueFd& out) {
    if (auto ec = Enter(Op::OpenPathForReading, path))
        return ec;
    return FileSystem::OpenPathForReading(path, out);
}

std::error_code FaultyFileSystem::OpenAnonymousAt(int dirFd, std::uint32_t mode, UniqueFd& out) {
    if (auto ec = Enter(Op::OpenAnonymousAt, {}))
        return ec;
    return FileSystem::OpenAnonymousAt(dirFd, mode, out);
}

std::error_code FaultyFileSystem::CreateExclusiveAt(int dirFd, const std::string& name,
                                                    std::uint32_t mode, UniqueFd& out) {
    if (auto ec = Enter(Op::CreateExclusiveAt, name))
        return ec;
    return FileSystem::CreateExclusiveAt(dirFd, name, mode, out);
}

std::error_code FaultyFileSystem::CopyRange(int inFd, int outFd, std::size_t length,
                                            std::size_t& copied) {
    // Set before anything can fail, so that an injected error or a transfer held at nothing leaves
    // zero and not the caller's old value.
    copied = 0;
    std::size_t number = 0;
    if (auto ec = Enter(Op::CopyRange, {}, &number))
        return ec;
    const std::size_t allowed = Allowed(Op::CopyRange, number, length);
    // Success with zero bytes, without a real call. The Reported hook is not asked in this case.
    if (allowed == 0)
        return {};
    const auto ec = FileSystem::CopyRange(inFd, outFd, allowed, copied);
    // A real error passes through with the count as the base class left it; only a success can be
    // misreported.
    if (!ec)
        copied = Reported(Op::CopyRange, number, length, copied);
    return ec;
}

std::error_code FaultyFileSystem::ReadSome(int fd, char* buffer, std::size_t length,
                                           std::size_t& got) {
    got = 0;
    std::size_t number = 0;
    if (auto ec = Enter(Op::ReadSome, {}, &number))
        return ec;
    const std::size_t allowed = Allowed(Op::ReadSome, number, length);
    // A caller that takes zero bytes for the end of the file sees the file end early here.
    if (allowed == 0)
        return {};
    const auto ec = FileSystem::ReadSome(fd, buffer, allowed, got);
    if (!ec)
        got = Reported(Op::ReadSome, number, length, got);
    return ec;
}

// Can be made to fail but not to fall short: the transfer and report hooks are not consulted.
std::error_code FaultyFileSystem::ReadAt(int fd, char* buffer, std::size_t length,
                                         std::uint64_t offset, std::size_t& got) {
    got = 0;
    if (auto ec = Enter(Op::ReadAt, {}))
        return ec;
    return FileSystem::ReadAt(fd, buffer, length, offset, got);
}

std::error_code FaultyFileSystem::WriteSome(int fd, const char* buffer, std::size_t length,
                                            std::size_t& written) {
    written = 0;
    std::size_t number = 0;
    if (auto ec = Enter(Op::WriteSome, {}, &number))
        return ec;
    // The bytes beyond the allowed length are not written; unless the report hook says otherwise,
    // the caller learns of the short count and can go on from there.
    const std::size_t allowed = Allowed(Op::WriteSome, number, length);
    if (allowed == 0)
        return {};
    const auto ec = FileSystem::WriteSome(fd, buffer, allowed, written);
    if (!ec)
        written = Reported(Op::WriteSome, number, length, written);
    return ec;
}

std::error_code FaultyFileSystem::Close(UniqueFd& fd) {
    // Unlike the other operations, an injected error does not stop the real call. The descriptor
    // would otherwise stay open, and an open file keeps its file system busy when a test wants to
    // unmount it. The injected error wins over the real one.
    const auto injected = Enter(Op::Close, {});
    const auto ec = FileSystem::Close(fd);
    return injected ? injected : ec;
}

std::error_code FaultyFileSystem::SetMode(int fd, std::uint32_t mode) {
    if (auto ec = Enter(Op::SetMode, {}))
        return ec;
    return FileSystem::SetMode(fd, mode);
}

std::error_code FaultyFileSystem::SetOwner(int fd, std::uint32_t uid, std::uint32_t gid) {
    if (auto ec = Enter(Op::SetOwner, {}))
        return ec;
    return FileSystem::SetOwner(fd, uid, gid);
}

std::error_code FaultyFileSystem::SetTimes(int fd, const FileInfo& times) {
    if (auto ec = Enter(Op::SetTimes, {}))
        return ec;
    return FileSystem::SetTimes(fd, times);
}

std::error_code FaultyFileSystem::ListAttributes(int fd, std::vector<std::string>& names) {
    // Emptied first, so an injected failure does not leave names from an earlier call.
    names.clear();
    if (auto ec = Enter(Op::ListAttributes, {}))
        return ec;
    return FileSystem::ListAttributes(fd, names);
}

// The name to match is the attribute's, not the file's. An injected failure leaves `value` as it
// was.
std::error_code FaultyFileSystem::GetAttribute(int fd, const std::string& name,
                                               std::string& value) {
    if (auto ec = Enter(Op::GetAttribute, name))
        return ec;
    return FileSystem::GetAttribute(fd, name, value);
}

std::error_code FaultyFileSystem::SetAttribute(int fd, const std::string& name,
                                               const std::string& value) {
    if (auto ec = Enter(Op::SetAttribute, name))
        return ec;
    return FileSystem::SetAttribute(fd, name, value);
}

std::error_code FaultyFileSystem::Seek(int fd, std::int64_t offset, Whence whence,
                                       std::int64_t& at) {
    // Indexed by the value of `whence`, so the order must follow that enumeration, from 0 to 3.
    // The word serves as the call's name: a failure planned for Seek with "data" leaves the other
    // kinds alone.
    static const char* const kNames[] = {"set", "current", "data", "hole"};
    at = -1;
    if (auto ec = Enter(Op::Seek, kNames[static_cast<std::size_t>(whence)]))
        return ec;
    return FileSystem::Seek(fd, offset, whence, at);
}

std::error_code FaultyFileSystem::SetSize(int fd, std::int64_t size) {
    if (auto ec = Enter(Op::SetSize, {}))
        return ec;
    return FileSystem::SetSize(fd, size);
}

std::error_code FaultyFileSystem::RemoveDirectoryAt(int dirFd, const std::string& name) {
    if (auto ec = Enter(Op::RemoveDirectoryAt, name))
        return ec;
    return FileSystem::RemoveDirectoryAt(dirFd, name);
}

std::error_code FaultyFileSystem::LinkAnonymous(int fd, int dirFd, const std::string& name) {
    if (auto ec = Enter(Op::LinkAnonymous, name))
        return ec;
    return FileSystem::LinkAnonymous(fd, dirFd, name);
}

// Known by its new name, as LinkAt is: a planned failure must name the target.
std::error_code FaultyFileSystem::RenameNoReplace(int fromDir, const std::string& from, int toDir,
                                                  const std::string& to) {
    if (auto ec = Enter(Op::RenameNoReplace, to))
        return ec;
    return FileSystem::RenameNoReplace(fromDir, from, toDir, to);
}

std::error_code FaultyFileSystem::LinkAt(int fromDir, const std::string& from, int toDir,
                                         const std::string& to) {
    if (auto ec = Enter(Op::LinkAt, to))
        return ec;
    return FileSystem::LinkAt(fromDir, from, toDir, to);
}

// Known by its old name, unlike RenameNoReplace: moving a to b is logged as "Rename a".
std::error_code FaultyFileSystem::Rename(int fromDir, const std::string& from, int toDir,
                                         const std::string& to) {
    if (auto ec = Enter(Op::Rename, from))
        return ec;
    return FileSystem::Rename(fromDir, from, toDir, to);
}

std::error_code FaultyFileSystem::ReadLinkAt(int dirFd, const std::string& name,
                                             std::string& target) {
    if (auto ec = Enter(Op::ReadLinkAt, name))
        return ec;
    return FileSystem::ReadLinkAt(dirFd, name, target);
}

// Matched by the link's own name; the target it points to is not recorded.
std::error_code FaultyFileSystem::SymlinkAt(const std::string& target, int dirFd,
                                            const std::string& name) {
    if (auto ec = Enter(Op::SymlinkAt, name))
        return ec;
    return FileSystem::SymlinkAt(target, dirFd, name);
}

std::error_code FaultyFileSystem::SetLinkTimesAt(int dirFd, const std::string& name,
                                                 const FileInfo& times) {
    if (auto ec = Enter(Op::SetLinkTimesAt, name))
        return ec;
    return FileSystem::SetLinkTimesAt(dirFd, name, times);
}

std::error_code FaultyFileSystem::SetLinkOwnerAt(int dirFd, const std::string& name,
                                                 std::uint32_t uid, std::uint32_t gid) {
    if (auto ec = Enter(Op::SetLinkOwnerAt, name))
        return ec;
    return FileSystem::SetLinkOwnerAt(dirFd, name, uid, gid);
}

std::error_code FaultyFileSystem::ChmodAt(int dirFd, const std::string& name, std::uint32_t mode) {
    if (auto ec = Enter(Op::ChmodAt, name))
        return ec;
    return FileSystem::ChmodAt(dirFd, name, mode);
}

// The hook runs while the file still exists. To see the state after a deletion, a test must wait
// for the next call or the end of the run, as the power-loss test does.
std::error_code FaultyFileSystem::DeleteFileAt(int dirFd, const std::string& name) {
    if (auto ec = Enter(Op::DeleteFileAt, name))
        return ec;
    return FileSystem::DeleteFileAt(dirFd, name);
}

// Has no name, so its crash point is the bare operation name. A subclass that overrides this
// without calling it also skips the count, the log and the hook.
std::error_code FaultyFileSystem::SyncFileSystem(int fd) {
    if (auto ec = Enter(Op::SyncFileSystem, {}))
        return ec;
    return FileSystem::SyncFileSystem(fd);
}

std::error_code FaultyFileSystem::ChangeDirectory(const std::string& path) {
    if (auto ec = Enter(Op::ChangeDirectory, path))
        return ec;
    return FileSystem::ChangeDirectory(path);
}

// Shares its operation with the overload that takes a path but has no name: a failure planned for
// a certain path misses it, one without a name hits both.
std::error_code FaultyFileSystem::ChangeDirectory(int dirFd) {
    if (auto ec = Enter(Op::ChangeDirectory, {}))
        return ec;
    return FileSystem::ChangeDirectory(dirFd);
}

std::error_code FaultyFileSystem::CurrentDirectory(std::string& out) {
    if (auto ec = Enter(Op::CurrentDirectory, {}))
        return ec;
    return FileSystem::CurrentDirectory(out);
}

std::error_code FaultyFileSystem::OpenForAppend(const std::string& path, std::uint32_t mode,
                                                UniqueFd& out, bool readable) {
    if (auto ec = Enter(Op::OpenForAppend, path))
        return ec;
    return FileSystem::OpenForAppend(path, mode, out, readable);
}

std::error_code FaultyFileSystem::SyncData(int fd) {
    if (auto ec = Enter(Op::SyncData, {}))
        return ec;
    return FileSystem::SyncData(fd);
}

std::error_code FaultyFileSystem::LockExclusive(int fd) {
    if (auto ec = Enter(Op::LockExclusive, {}))
        return ec;
    return FileSystem::LockExclusive(fd);
}

std::error_code FaultyFileSystem::LockHolder(const FileStamp& id, std::int64_t& pid) {
    // Zero stands for no known holder when the call is refused.
    pid = 0;
    if (auto ec = Enter(Op::LockHolder, {}))
        return ec;
    return FileSystem::LockHolder(id, pid);
}

// Tests whether a value was set, not what it is, so user 0 can be simulated too.
std::uint32_t FaultyFileSystem::EffectiveUser() {
    return effectiveUser ? *effectiveUser : FileSystem::EffectiveUser();
}

double FaultyFileSystem::Now() {
    return now ? *now : FileSystem::Now();
}

// Returns at once and only adds up the time asked for: two pauses of 250 add 500 to the sum. The
// clock given by Now is not moved forward.
void FaultyFileSystem::Pause(std::int64_t milliseconds) {
    paused += milliseconds;
}

} // namespace warolin::test
