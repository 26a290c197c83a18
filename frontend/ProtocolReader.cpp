#include "ProtocolReader.h"

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "ErrorCodes.h"
#include "Errors.h"

namespace warolin {

namespace {

using Json = nlohmann::json;

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// The value of the four hexadecimal digits at `at`, or -1.
long Hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

/// The line with every escape "\udcXX" that stands alone (a byte that was
/// no part of valid UTF-8; JSON has no such character, and the parser
/// refuses it) written as "\u0000" followed by the two digits XX: no path
/// holds a NUL, so after parsing a NUL and two digits mean that byte. A
/// "\u0000" of the line itself makes it no protocol line (`bad`).
std::string MaskByteEscapes(std::string_view line, bool& bad) {
    std::string masked;
    masked.reserve(line.size());
    bool afterHigh = false; // the escape before was the first half of a pair
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            masked += line[i++];
            afterHigh = false;
            continue;
        }
        if (line[i + 1] != 'u') {
            masked.append(line.substr(i, 2));
            i += 2;
            afterHigh = false;
            continue;
        }
        const long code = Hex4(line, i + 2);
        if (code == 0)
            bad = true;
        if (code >= 0xDC80 && code <= 0xDCFF && !afterHigh) {
            masked += "\\u0000";
            masked.append(line.substr(i + 4, 2));
        } else {
            masked.append(line.substr(i, code < 0 ? 2 : 6));
        }
        afterHigh = code >= 0xD800 && code <= 0xDBFF;
        i += code < 0 ? 2 : 6;
    }
    return masked;
}

/// A parsed string back to the path's bytes: NUL and two digits give that byte.
bool Unmask(std::string& text) {
    if (text.find('\0') == std::string::npos)
        return true;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\0') {
            bytes += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    text = std::move(bytes);
    return true;
}

/// One line as an object, or nothing where it is none.
std::optional<Json> ParseLine(std::string_view line) {
    bool bad = false;
    const std::string masked = MaskByteEscapes(line, bad);
    if (bad)
        return std::nullopt;
    Json value = Json::parse(masked, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    const auto action = value.find("aktion");
    if (action == value.end() || !action->is_string())
        return std::nullopt;
    return value;
}

/// Why a line of a known kind is no protocol line.
struct FieldError {
    std::string field;
};

std::string PathField(const Json& line, const char* field) {
    const auto it = line.find(field);
    std::string text;
    if (it == line.end() || !it->is_string() || !Unmask(text = it->get<std::string>()))
        throw FieldError{field};
    return text;
}

/// An integer field that may be missing (older protocols) but is no other type.
std::optional<std::int64_t> Integer(const Json& line, const char* field) {
    const auto it = line.find(field);
    if (it == line.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw FieldError{field};
    return it->get<std::int64_t>();
}

std::uint64_t Size(const Json& line) {
    const auto it = line.find("groesse");
    if (it == line.end() || !it->is_number_integer() ||
        (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0))
        throw FieldError{"groesse"};
    return it->get<std::uint64_t>();
}

bool Flag(const Json& line, const char* field) {
    const auto it = line.find(field);
    return it != line.end() && it->is_boolean() && it->get<bool>();
}

std::string Checksum(const Json& line) {
    const auto it = line.find("xxh3");
    if (it == line.end() || it->is_null())
        return {};
    std::string text;
    if (!it->is_string() || (text = it->get<std::string>()).size() != 32)
        throw FieldError{"xxh3"};
    for (char& c : text) {
        if (HexDigit(c) < 0)
            throw FieldError{"xxh3"};
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

/// Follows the lines of a protocol one at a time.
class Parser {
  public:
    explicit Parser(ProtocolRuns& out) : out_(out) {}

    /// One line without its line end; `ended` when it had one.
    bool Line(std::string_view text, bool ended, std::string& error);
    /// After the last line.
    bool End(std::string& error);

  private:
    struct Copy {
        std::string archive;
        std::uint64_t size = 0;
        std::optional<std::int64_t> mtimeNs, atimeNs;
        std::string checksum;
    };
    void Take(const Json& line);
    std::string CutText(std::size_t number) const {
        return "Zeile " + std::to_string(number) +
               " ist unvollständig (ein abgebrochener Lauf) und wird übersprungen";
    }
    std::string NoLineText(std::size_t number) const {
        return "Zeile " + std::to_string(number) + " ist kein Eintrag eines Warolin-Protokolls";
    }

    ProtocolRuns& out_;
    std::size_t number_ = 0;
    std::size_t pendingBad_ = 0; ///< an invalid line that waits for the next one, or 0
    bool started_ = false;
    MovedRun* run_ = nullptr; ///< the run the lines belong to; null in a put-back's lines
    bool copiesExpected_ = false;
    std::map<std::string, Copy> copies_; ///< of the run, by original
};

bool Parser::Line(std::string_view text, bool ended, std::string& error) {
    ++number_;
    if (text.empty())
        return true;
    const auto line = ParseLine(text);
    if (!line) {
        if (pendingBad_ != 0) {
            error = NoLineText(pendingBad_);
            return false;
        }
        if (!ended) {
            // The file's last line, without its line end: a run killed
            // while it wrote it.
            out_.warnings.push_back(CutText(number_));
            return true;
        }
        pendingBad_ = number_;
        return true;
    }
    const std::string action = (*line)["aktion"].get<std::string>();
    if (pendingBad_ != 0) {
        // A line cut short, and the next run's line end after it.
        if (action != "start") {
            error = NoLineText(pendingBad_);
            return false;
        }
        out_.warnings.push_back(CutText(pendingBad_));
        pendingBad_ = 0;
    }
    if (!started_ && action != "start") {
        error = "Kein Warolin-Protokoll: die erste Zeile ist nicht der Start eines Laufs";
        return false;
    }
    started_ = true;
    try {
        Take(*line);
    } catch (const FieldError& missing) {
        error = "Zeile " + std::to_string(number_) + ": das Feld \"" + missing.field +
                "\" fehlt oder ist ungültig";
        return false;
    } catch (const Json::exception&) {
        error = NoLineText(number_);
        return false;
    }
    return true;
}

bool Parser::End(std::string& error) {
    if (pendingBad_ != 0) {
        error = NoLineText(pendingBad_);
        return false;
    }
    if (!started_) {
        error = "Kein Warolin-Protokoll: es enthält keinen Lauf";
        return false;
    }
    return true;
}

void Parser::Take(const Json& line) {
    const std::string action = line["aktion"].get<std::string>();
    const std::string result = line.contains("ergebnis") && line["ergebnis"].is_string()
                                   ? line["ergebnis"].get<std::string>()
                                   : std::string();
    if (action == "start") {
        copies_.clear();
        if (line.contains("zuruecklegen")) {
            run_ = nullptr; // a put-back: its own lines follow
            return;
        }
        MovedRun& run = out_.runs.emplace_back();
        run.sourceRoot = PathField(line, "quelle");
        run.targetRoot = PathField(line, "ziel");
        run_ = &run;
        copiesExpected_ = Flag(line, "alles") && !Flag(line, "nur_loeschen");
        return;
    }
    if (action == "ende") {
        run_ = nullptr;
        copies_.clear();
        return;
    }
    if (action == "zuruecklegen") {
        if (result != "ok")
            return;
        // Put back already: no longer moved.
        const std::string archive = PathField(line, "quelle");
        const std::string source = PathField(line, "ziel");
        for (MovedRun& run : out_.runs)
            std::erase_if(run.files, [&](const MovedFile& file) {
                return !file.problem && file.archive == archive && file.source == source;
            });
        return;
    }
    if (!run_)
        return;
    if (action == "verzeichnis") {
        if (result == "ok")
            run_->madeDirectories.push_back(PathField(line, "quelle"));
        return;
    }
    if (action == "kopie") {
        if (result != "ok" && result != "vorhanden")
            return;
        Copy copy;
        copy.archive = PathField(line, "ziel");
        copy.size = Size(line);
        copy.mtimeNs = Integer(line, "mtime_ns");
        copy.atimeNs = Integer(line, "atime_ns");
        copy.checksum = Checksum(line);
        copies_[PathField(line, "quelle")] = std::move(copy);
        return;
    }
    if (action == "loeschung") {
        if (result != "ok")
            return;
        MovedFile file;
        file.source = PathField(line, "quelle");
        const auto copy = copies_.find(file.source);
        if (copy == copies_.end()) {
            // Deleted without a copy: -L alone does that. In a run of -A
            // the line of its copy must be missing.
            if (!copiesExpected_)
                return;
            file.size = Size(line);
            file.problem = EntryErrc::NoCopyRecorded;
            run_->files.push_back(std::move(file));
            return;
        }
        file.archive = copy->second.archive;
        file.size = copy->second.size;
        file.mtimeNs = copy->second.mtimeNs;
        file.atimeNs = copy->second.atimeNs;
        file.originalMtimeNs = Integer(line, "mtime_ns");
        file.checksum = copy->second.checksum;
        if (file.checksum.empty())
            file.checksum = Checksum(line);
        copies_.erase(copy);
        run_->files.push_back(std::move(file));
        return;
    }
    // Anything else ("auflistung", "hinweis", and what later versions add)
    // says nothing about what was moved.
}

} // namespace

bool DecodeProtocolPath(std::string_view json, std::string& bytes) {
    bool bad = false;
    const std::string masked = MaskByteEscapes("\"" + std::string(json) + "\"", bad);
    if (bad)
        return false;
    const Json value = Json::parse(masked, nullptr, false);
    if (value.is_discarded() || !value.is_string())
        return false;
    bytes = value.get<std::string>();
    return Unmask(bytes);
}

bool ParseProtocol(std::string_view text, ProtocolRuns& out, std::string& error) {
    out = ProtocolRuns();
    Parser parser(out);
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!parser.Line(text.substr(start, ended ? end - start : std::string_view::npos), ended,
                         error))
            return false;
        start = ended ? end + 1 : text.size();
    }
    return parser.End(error);
}

bool ReadProtocol(FileSystem& fs, const std::string& path, ProtocolRuns& out, std::string& error) {
    out = ProtocolRuns();
    const auto failed = [&](std::error_code ec) {
        error = InOutMessage(ErrorCodeOf(ec, ErrorSubject::File));
        return false;
    };
    UniqueFd fd;
    if (const auto ec = fs.OpenPathForReading(path, fd))
        return failed(ec);
    FileInfo info;
    if (const auto ec = fs.StatFd(fd.Get(), info))
        return failed(ec);
    if (info.kind == EntryKind::Directory)
        return failed(std::make_error_code(std::errc::is_a_directory));
    // The protocol says which file goes to which path: one that another
    // user wrote or may change could place files of that user's choosing in
    // any directory the running user may write. Only a protocol of the
    // running user's own, or of root's, that nobody else may change is
    // followed.
    if (info.uid != fs.EffectiveUser() && info.uid != 0) {
        error = "Das Protokoll gehört einem anderen Benutzer und wird nicht befolgt";
        return false;
    }
    if ((info.mode & 022) != 0) {
        error = "Andere Benutzer dürfen das Protokoll ändern; es wird nicht befolgt";
        return false;
    }
    Parser parser(out);
    std::string pending;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        std::size_t got = 0;
        const auto ec = fs.ReadSome(fd.Get(), buffer.data(), buffer.size(), got);
        if (ec == std::errc::interrupted)
            continue;
        if (ec)
            return failed(ec);
        if (got == 0)
            break;
        pending.append(buffer.data(), got);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            if (!parser.Line(std::string_view(pending).substr(start, end - start), true, error))
                return false;
        pending.erase(0, start);
    }
    if (!pending.empty() && !parser.Line(pending, false, error))
        return false;
    return parser.End(error);
}

} // namespace warolin
