/*
 * Turns actions and the start and end of runs into single lines of JSON, appends them to a
 * protocol file, and takes the option naming such a file out of the command line. A writer must be
 * opened first; each Record method then stamps the time, has its line built and passes it to
 * Write. The first write that fails silences the writer until it is opened successfully again, and
 * the failure is kept in error_ instead of being thrown.
 */
#include "ActionProtocol.h"

#include "Ascii.h"
#include "Errors.h"

#include <cstdio>
#include <ctime>

namespace warolin {

namespace {

/// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there
/// begins none (overlong forms and surrogates are not valid).
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t length;
    // Four lead bytes narrow this range. After E0 and F0 a lower second byte would spell a
    // character that fits a shorter sequence; after ED, A0 and above would be a surrogate; after
    // F4, 90 and above would lie beyond U+10FFFF.
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (c < 0x80)
        return 1;
    // C0 and C1 could only begin overlong forms of ASCII. They end in the last branch, as do stray
    // continuation bytes and F5 to FF.
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else
        return 0;
    // Must come before the later bytes are read: a sequence cut off by the end of the string is
    // invalid.
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

std::string Boolean(bool value) {
    return value ? "true" : "false";
}

/// The eight fields every line begins with, for the line of a run's start
/// or end, without the closing brace; no target gives null.
std::string RunHead(const std::string& time, const char* action, const std::string& source,
                    const std::optional<std::string>& target, const char* result) {
    // Action and result go in without escaping, so they must be plain words; the paths and the
    // time pass through JsonString.
    std::string line = "{\"zeit\":" + JsonString(time);
    line += ",\"aktion\":\"" + std::string(action) + "\"";
    line += ",\"quelle\":" + JsonString(source);
    line += ",\"ziel\":" + (target ? JsonString(*target) : std::string("null"));
    line += ",\"groesse\":0,\"ergebnis\":\"" + std::string(result) + "\"";
    return line + ",\"meldung\":null,\"errno\":null";
}

const char* ActionName(ActionRecord::Kind kind) {
    switch (kind) {
    case ActionRecord::Kind::MakeDirectory:
        return "verzeichnis";
    case ActionRecord::Kind::Copy:
        return "kopie";
    case ActionRecord::Kind::Delete:
        return "loeschung";
    case ActionRecord::Kind::ListDirectory:
        return "auflistung";
    case ActionRecord::Kind::Note:
        return "hinweis";
    case ActionRecord::Kind::PutBack:
        return "zuruecklegen";
    }
    return "unbekannt";
}

} // namespace

// Narrower than the result shown in the protocol: a failed note is written as "fehler" by
// ProtocolLine, yet does not count here. Nor does a failure with begun set, or one whose error
// LeftOutOnPurpose accepts.
bool FailureCount::Counts(const ActionRecord& record) {
    return record.Failed() && !record.begun && record.kind != ActionRecord::Kind::Note &&
           !LeftOutOnPurpose(record.error);
}

std::string JsonString(const std::string& bytes) {
    std::string json = "\"";
    // The longest escape has six characters, plus the terminating null.
    char escape[8];
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = Utf8Length(bytes, i);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            json += escape;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20) {
            switch (c) {
            case '\n':
                json += "\\n";
                break;
            case '\t':
                json += "\\t";
                break;
            case '\r':
                json += "\\r";
                break;
            default:
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                json += escape;
            }
        } else {
            // A multi-byte character always lands here whole, since its first byte is at least C2
            // and matches none of the cases above.
            json.append(bytes, i, length);
        }
        i += length;
    }
    return json + "\"";
}

std::string ProtocolTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); // "+0100"
    char text[64];
    // The zone "+0100" is split into "+01" and "00" to give "+01:00". Milliseconds are cut, not
    // rounded: 42,900,000 ns gives .042, and the fraction can never reach a full second.
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, now.tv_nsec / 1000000, zone,
                  zone + 3);
    return text;
}

std::string ProtocolLine(const ActionRecord& record, const std::string& time) {
    std::string line = "{\"zeit\":" + JsonString(time);
    line += ",\"aktion\":\"";
    line += ActionName(record.kind);
    line += "\",\"quelle\":" + JsonString(record.source);
    // An empty target stands for none and is written as null, not as an empty string.
    line +=
        ",\"ziel\":" + (record.target.empty() ? std::string("null") : JsonString(record.target));
    line += ",\"groesse\":" + std::to_string(record.size);
    const bool note = record.kind == ActionRecord::Kind::Note;
    // The order decides when several apply: a failure outranks begun, begun outranks a note, and a
    // note outranks existing. A record that is begun and has failed therefore reads "fehler".
    line += record.Failed()   ? ",\"ergebnis\":\"fehler\""
            : record.begun    ? ",\"ergebnis\":\"begonnen\""
            : note            ? ",\"ergebnis\":\"hinweis\""
            : record.existing ? ",\"ergebnis\":\"vorhanden\""
                              : ",\"ergebnis\":\"ok\"";
    line += ",\"meldung\":" +
            (record.Failed() || note ? JsonString(record.message) : std::string("null"));
    // Only a system error has an errno; the engine's own reasons have none.
    const bool systemError =
        record.Failed() && (record.error.category() == std::generic_category() ||
                            record.error.category() == std::system_category());
    line +=
        ",\"errno\":" + (systemError ? std::to_string(record.error.value()) : std::string("null"));
    // What putting the file back needs, after the eight fields every line has.
    if (record.mtimeNs)
        line += ",\"mtime_ns\":" + std::to_string(*record.mtimeNs);
    // A value that is not known leaves its field out, whereas the first eight fields are always
    // present and use null.
    if (record.atimeNs)
        line += ",\"atime_ns\":" + std::to_string(*record.atimeNs);
    if (!record.checksum.empty())
        line += ",\"xxh3\":" + JsonString(record.checksum);
    return line + "}";
}

// The result is "ok" from the outset because no outcome is known yet; EndLine carries that. The
// settings are written out so that the run can be understood from the protocol alone.
std::string StartLine(const RunStart& start, const std::string& time) {
    const Settings& settings = start.settings;
    std::string line = RunHead(time, "start", settings.SourceDir, settings.TargetDir, "ok");
    line += ",\"programm\":" + JsonString(start.program);
    line += ",\"version\":" + JsonString(WAROLIN_VERSION);
    line += ",\"pid\":" + std::to_string(start.pid);
    line += ",\"maske\":" + JsonString(settings.Mask);
    line += ",\"mindestalter\":" + std::to_string(settings.MinDays);
    line += ",\"hoechstalter\":" + std::to_string(settings.MaxDays);
    line += ",\"unterverzeichnisse\":" + Boolean(settings.WithSubdirs);
    line += ",\"versteckte_dateien\":" + Boolean(settings.WithHidden);
    line += ",\"systemdateien\":" + Boolean(settings.WithSystem);
    line += ",\"nur_lese_dateien\":" + Boolean(settings.WithReadOnly);
    line += ",\"alles\":" + Boolean(start.autoAll);
    line += ",\"nur_loeschen\":" + Boolean(start.autoDelete);
    line += ",\"weiter\":" + Boolean(start.keepGoing);
    line += ",\"ohne\":[";
    // The comma goes before every item but the first, so an empty list gives [].
    for (std::size_t i = 0; i < start.omitted.size(); ++i)
        line += (i > 0 ? "," : "") + JsonString(start.omitted[i]);
    return line + "]}";
}

// The result follows the status alone: any value but 0 gives "fehler", whatever the error count
// beside it says.
std::string EndLine(const RunEnd& end, const std::string& time) {
    std::string line =
        RunHead(time, "ende", end.source, end.target, end.status == 0 ? "ok" : "fehler");
    line += ",\"verzeichnisse_erzeugt\":" + std::to_string(end.dirsMade);
    line += ",\"dateien_kopiert\":" + std::to_string(end.filesCopied);
    line += ",\"dateien_geloescht\":" + std::to_string(end.filesDeleted);
    line += ",\"fehler\":" + std::to_string(end.errors);
    line += ",\"status\":" + std::to_string(end.status);
    line += ",\"pid\":" + std::to_string(end.pid);
    return line + "}";
}

std::string PutBackStartLine(const PutBackStart& start, const std::string& time) {
    // No target directory: the runs of the protocol read name their own.
    std::string line = RunHead(time, "start", start.protocol, std::nullopt, "ok");
    line += ",\"programm\":" + JsonString(start.program);
    line += ",\"version\":" + JsonString(WAROLIN_VERSION);
    line += ",\"pid\":" + std::to_string(start.pid);
    // The same path already stands under "quelle". This extra field tells the line from an
    // ordinary run's start, which has the same "aktion".
    line += ",\"zuruecklegen\":" + JsonString(start.protocol);
    return line + "}";
}

std::string PutBackEndLine(const PutBackEnd& end, const std::string& time) {
    std::string line =
        RunHead(time, "ende", end.protocol, std::nullopt, end.status == 0 ? "ok" : "fehler");
    line += ",\"zurueckgelegt\":" + std::to_string(end.putBack);
    line += ",\"uebersprungen\":" + std::to_string(end.skipped);
    line += ",\"status\":" + std::to_string(end.status);
    line += ",\"pid\":" + std::to_string(end.pid);
    return line + "}";
}

// Makes up to three attempts to open: as asked, again after creating the directory, and again
// without read access. An error from these leaves the writer as it was; an error while looking at
// the last byte closes the new file, so nothing is recorded. The path, the error and the failed
// flag change only on success.
std::error_code ProtocolWriter::Open(const std::string& path) {
    UniqueFd fd;
    // Read access as well, for a look at the last byte. Where the file grants
    // writing only, that look is left out: the lines are appended as before.
    bool readable = true;
    std::error_code ec = fs_.OpenForAppend(path, 0640, fd, readable);
    if (ec == std::errc::no_such_file_or_directory) {
        // The file's directory is missing (a log directory not made yet):
        // it is created as mkdir -p would, open to the group for reading.
        const auto slash = path.rfind('/');
        // A bare name or a file directly below "/" has no directory to create, so the first error
        // stands. For "log/a/run" the directory made is "log/a".
        if (slash != std::string::npos && slash > 0) {
            if (const auto made = fs_.MakeDirectories(path.substr(0, slash), 0750))
                return made;
            ec = fs_.OpenForAppend(path, 0640, fd, readable);
        }
    }
    // Also reached when the attempt after creating the directory was denied.
    if (ec == std::errc::permission_denied) {
        readable = false;
        ec = fs_.OpenForAppend(path, 0640, fd, readable);
    }
    if (ec)
        return ec;
    // Has to come before the look at the last byte, which reads through fd_.
    fd_ = std::move(fd);
    bool cut = false;
    if (readable && (ec = EndsInCutLine(cut))) {
        fd_.Reset();
        return ec;
    }
    // Only noted here, so a file that is opened but never recorded to keeps its content unchanged.
    lineEndOwed_ = cut;
    path_ = path;
    error_.clear();
    failed_.store(false, std::memory_order_release);
    return {};
}

// Tells whether the last line lacks its line end, as a write that stopped short leaves it. Without
// this, the next record would be glued to the fragment and both lines would be unreadable as JSON.
std::error_code ProtocolWriter::EndsInCutLine(bool& cut) {
    cut = false;
    FileInfo info;
    if (auto ec = fs_.StatFd(fd_.Get(), info))
        return ec;
    // A pipe or a device has no end to look at; an empty file nothing to mend.
    if (info.kind != EntryKind::Regular || info.stamp.size <= 0)
        return {};
    // If the file shrinks between the two calls, nothing is read; got stays 0 and the line does
    // not count as cut.
    char last = '\n';
    std::size_t got = 0;
    if (auto ec =
            fs_.ReadAt(fd_.Get(), &last, 1, static_cast<std::uint64_t>(info.stamp.size - 1), got))
        return ec;
    cut = got == 1 && last != '\n';
    return {};
}

ProtocolWriter::~ProtocolWriter() {
    // A failed flush has no one left to tell; the lines are with the system.
    if (fd_.Valid())
        fs_.SyncData(fd_.Get());
}

// Silent both before a successful Open and after a failed write, and the other Record methods
// share this guard. It comes first to spare the formatting. A relaxed load is enough, as only the
// flag is used here and error_ is not read.
void ProtocolWriter::Record(const ActionRecord& record) {
    if (!fd_.Valid() || failed_.load(std::memory_order_relaxed))
        return;
    Write(ProtocolLine(record, ProtocolTime()));
}

void ProtocolWriter::RecordStart(const RunStart& start) {
    if (!fd_.Valid() || failed_.load(std::memory_order_relaxed))
        return;
    Write(StartLine(start, ProtocolTime()));
}

void ProtocolWriter::RecordEnd(const RunEnd& end) {
    if (!fd_.Valid() || failed_.load(std::memory_order_relaxed))
        return;
    Write(EndLine(end, ProtocolTime()));
}

void ProtocolWriter::RecordPutBackStart(const PutBackStart& start) {
    if (!fd_.Valid() || failed_.load(std::memory_order_relaxed))
        return;
    Write(PutBackStartLine(start, ProtocolTime()));
}

void ProtocolWriter::RecordPutBackEnd(const PutBackEnd& end) {
    if (!fd_.Valid() || failed_.load(std::memory_order_relaxed))
        return;
    Write(PutBackEndLine(end, ProtocolTime()));
}

// Takes the line by value because it is changed: behind a cut line it becomes a line end, the text
// and another line end, which leaves the fragment on a line of its own.
void ProtocolWriter::Write(std::string line) {
    line += '\n';
    // The line end a cut last line lacks goes with the first new line.
    if (lineEndOwed_)
        line.insert(line.begin(), '\n');
    // One write for the whole line: O_APPEND places it at the end as a unit.
    // A short write (full disk) is an error: the rest would not be atomic.
    std::size_t written = 0;
    const std::error_code ec = fs_.WriteSome(fd_.Get(), line.data(), line.size(), written);
    if (!ec && written == line.size()) {
        // Cleared only once the whole line is out. After a short write nothing more is tried, and
        // a later Open judges the last byte anew.
        lineEndOwed_ = false;
        return;
    }
    // A short write brings no error code of its own, so a full disk is reported in its place.
    error_ = ec ? ec : std::make_error_code(std::errc::no_space_on_device);
    // Set after error_ and with release order: a thread that loads the flag with acquire and finds
    // it true also sees the error.
    failed_.store(true, std::memory_order_release);
}

// Accepts the name as the next parameter or after "=", and removes what it used. Nothing is
// returned both when the option is absent and when its name is missing; only the second case sets
// the error, so the caller should pass it in empty.
std::optional<std::string> TakeFileOption(std::vector<std::string>& parameters,
                                          const std::string& option, std::string& error) {
    // Only the parameter is lowered, so the option itself must be given in lower case.
    // "--Protokoll" then matches "--protokoll".
    const auto isOption = [&](const std::string& p, std::size_t length) {
        if (p.size() < length)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            if (AsciiLower(p[i]) != option[i])
                return false;
        return true;
    };
    const std::string missing = option + " braucht einen Dateinamen";
    // When the option is repeated, each one is removed and the last name wins.
    std::optional<std::string> file;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string& p = parameters[i];
        // Equal length is required, so a longer word that merely begins like the option is passed
        // on.
        if (p.size() == option.size() && isOption(p, option.size())) {
            // The next parameter is taken as the name whatever it looks like, even when it begins
            // with a dash.
            if (i + 1 == parameters.size() || parameters[i + 1].empty()) {
                error = missing;
                return std::nullopt;
            }
            file = parameters[++i];
        } else if (p.size() > option.size() && isOption(p, option.size()) &&
                   p[option.size()] == '=') {
            // Only the first "=" separates: "--protokoll=a=b" names the file "a=b".
            file = p.substr(option.size() + 1);
            if (file->empty()) {
                error = missing;
                return std::nullopt;
            }
        } else {
            rest.push_back(p);
        }
    }
    // Reached only without an error, so a failed call leaves the parameters complete. Those kept
    // stay in their order.
    parameters = std::move(rest);
    return file;
}

std::optional<std::string> TakeProtocolOption(std::vector<std::string>& parameters,
                                              std::string& error) {
    return TakeFileOption(parameters, "--protokoll", error);
}

// Fixes a relative name to the present directory, so that it means the same file after a change of
// directory. The name comes back unchanged when it is empty, absolute, or the current directory
// cannot be determined.
std::string ProtocolPath(FileSystem& fs, const std::string& name) {
    std::string current;
    if (name.empty() || name.front() == '/' || fs.CurrentDirectory(current))
        return name;
    // In the root directory the slash is already there: "/" and "a" give "/a", not "//a".
    return (current.back() == '/' ? current : current + '/') + name;
}

} // namespace warolin
