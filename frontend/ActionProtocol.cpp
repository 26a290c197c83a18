#include "ActionProtocol.h"

#include "Ascii.h"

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
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (c < 0x80)
        return 1;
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
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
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
    }
    return "unbekannt";
}

} // namespace

std::string JsonString(const std::string& bytes) {
    std::string json = "\"";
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
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, now.tv_nsec / 1000000, zone,
                  zone + 3);
    return text;
}

std::string ProtocolLine(const ActionRecord& record, const std::string& time) {
    std::string line = "{\"zeit\":" + JsonString(time);
    line += ",\"aktion\":\"";
    line += ActionName(record.kind);
    line += "\",\"quelle\":" + JsonString(record.source);
    line +=
        ",\"ziel\":" + (record.target.empty() ? std::string("null") : JsonString(record.target));
    line += ",\"groesse\":" + std::to_string(record.size);
    line += record.Failed() ? ",\"ergebnis\":\"fehler\"" : ",\"ergebnis\":\"ok\"";
    line += ",\"meldung\":" + (record.Failed() ? JsonString(record.message) : std::string("null"));
    // Only a system error has an errno; the engine's own reasons have none.
    const bool systemError =
        record.Failed() && (record.error.category() == std::generic_category() ||
                            record.error.category() == std::system_category());
    line +=
        ",\"errno\":" + (systemError ? std::to_string(record.error.value()) : std::string("null"));
    return line + "}";
}

std::error_code ProtocolWriter::Open(const std::string& path) {
    UniqueFd fd;
    if (auto ec = fs_.OpenForAppend(path, 0640, fd))
        return ec;
    fd_ = std::move(fd);
    path_ = path;
    error_.clear();
    failed_.store(false, std::memory_order_release);
    return {};
}

ProtocolWriter::~ProtocolWriter() {
    // A failed flush has no one left to tell; the lines are with the system.
    if (fd_.Valid())
        fs_.SyncData(fd_.Get());
}

void ProtocolWriter::Record(const ActionRecord& record) {
    if (!fd_.Valid() || failed_.load(std::memory_order_relaxed))
        return;
    const std::string line = ProtocolLine(record, ProtocolTime()) + '\n';
    // One write for the whole line: O_APPEND places it at the end as a unit.
    // A short write (full disk) is an error: the rest would not be atomic.
    std::size_t written = 0;
    const std::error_code ec = fs_.WriteSome(fd_.Get(), line.data(), line.size(), written);
    if (!ec && written == line.size())
        return;
    error_ = ec ? ec : std::make_error_code(std::errc::no_space_on_device);
    failed_.store(true, std::memory_order_release);
}

std::optional<std::string> TakeProtocolOption(std::vector<std::string>& parameters,
                                              std::string& error) {
    static const std::string option = "--protokoll";
    const auto isOption = [](const std::string& p, std::size_t length) {
        if (p.size() < length)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            if (AsciiLower(p[i]) != option[i])
                return false;
        return true;
    };
    std::optional<std::string> file;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string& p = parameters[i];
        if (p.size() == option.size() && isOption(p, option.size())) {
            if (i + 1 == parameters.size() || parameters[i + 1].empty()) {
                error = "--protokoll braucht einen Dateinamen";
                return std::nullopt;
            }
            file = parameters[++i];
        } else if (p.size() > option.size() && isOption(p, option.size()) &&
                   p[option.size()] == '=') {
            file = p.substr(option.size() + 1);
            if (file->empty()) {
                error = "--protokoll braucht einen Dateinamen";
                return std::nullopt;
            }
        } else {
            rest.push_back(p);
        }
    }
    parameters = std::move(rest);
    return file;
}

std::string ProtocolPath(FileSystem& fs, const std::string& name) {
    std::string current;
    if (name.empty() || name.front() == '/' || fs.CurrentDirectory(current))
        return name;
    return (current.back() == '/' ? current : current + '/') + name;
}

} // namespace warolin
