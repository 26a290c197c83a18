// warolin: the program with its windows.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include "ActionProtocol.h"
#include "Application.h"
#include "Ascii.h"
#include "CommandLine.h"
#include "Diagnostic.h"
#include "Errors.h"
#include "Look.h"
#include "ParameterSettings.h"
#include "ReadingAhead.h"
#include "Usage.h"
#include "WindowDialogs.h"
#include "Windows.h"

namespace {

bool Unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

// The items of a list such as PATH, separated by `separator`, empty ones
// included.
std::vector<std::string> Items(const std::string& list, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(separator, start), list.size());
        items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// True when Qt would look for an X or Wayland display and none is named: Qt
// would then abort the program. Its platform comes from QT_QPA_PLATFORM, a
// list of names separated by ";" (each with its own ":options"), and is xcb
// or wayland when that is not set.
bool NoDisplayToOpen() {
    if (!Unset("DISPLAY") || !Unset("WAYLAND_DISPLAY"))
        return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr)
        return true;
    for (const std::string& entry : Items(platform, ';')) {
        const std::string name = entry.substr(0, entry.find(':'));
        if (!name.empty() && name != "xcb" && name.rfind("wayland", 0) != 0)
            return false; // offscreen, minimal, vnc, eglfs, ...: no display needed
    }
    return true;
}

bool ExecutableOnPath(const std::string& name) {
    // Searched as execvp searches, which is how the bus library looks.
    const char* path = std::getenv("PATH");
    for (const std::string& dir : Items(path ? path : "/bin:/usr/bin", ':'))
        if (access(((dir.empty() ? "." : dir) + '/' + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Qt's screen-reader bridge asks for the session bus as the windows start.
// Where none is named, the bus library looks for the one of the user's
// runtime directory, and then forks the program to start one with
// dbus-launch. Where that tool is not installed, as on many servers whose
// administrators open the windows over X forwarding, the fork and its
// failing search of PATH cost a hundredth of a second at every start and
// can find no bus; the library is told at once that there is none. Where a
// bus or the tool exists, nothing changes, so that a screen reader finds
// the windows as before.
void SkipBusStartThatCannotSucceed() {
    if (!Unset("DBUS_SESSION_BUS_ADDRESS"))
        return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat bus {};
        if (stat((std::string(runtime) + "/bus").c_str(), &bus) == 0)
            return;
    }
    if (access("/usr/bin/dbus-launch", X_OK) == 0 || ExecutableOnPath("dbus-launch"))
        return;
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// An unattended run knows from its parameters what it will read, and its
// windows take about a tenth of a second to appear: the reading begins now,
// beside their start, and the control-lists window takes it when its
// reading comes, if the main window's controls then hold the same settings
// (otherwise it is stopped and the reading done anew). Null when the run is
// not unattended, would be refused, or its directories are held by another
// run. Applying the parameters enters their directories; the main window
// applies them once more, from the directory the program was started in,
// so that is entered again. `lost` tells that it could not be.
std::unique_ptr<warolin::ReadingAhead> ReadAhead(const std::vector<std::string>& args,
                                                 std::error_code& lost) {
    warolin::FileSystem& fs = warolin::DefaultFileSystem();
    const int start = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0)
        return nullptr;
    std::optional<warolin::ReadingRequest> request;
    try {
        warolin::ParameterSettings settings(fs);
        warolin::CommandLine commandLine;
        for (const auto& arg : args)
            commandLine.DoParam(settings, arg);
        if ((commandLine.AutoAll || commandLine.AutoDelete) &&
            commandLine.UnattendedRefusal(settings.CurrentSettings(), fs).empty())
            request = warolin::ReadingRequest{settings.CurrentSettings(), commandLine.OneFileSystem,
                                              commandLine.KeepGoing, commandLine.Omitted};
    } catch (const warolin::Failure&) {
        // The main window applies the parameters again and says what failed.
    }
    if (fchdir(start) != 0)
        lost = std::error_code(errno, std::generic_category());
    close(start);
    if (lost || !request)
        return nullptr;
    return warolin::ReadingAhead::Begin(fs, std::move(*request));
}

} // namespace

int main(int argc, char** argv) {
    // Wide and deep trees need descriptors; take what the system allows.
    warolin::DefaultFileSystem().RaiseDescriptorLimit();
    std::vector<std::string> args(argv + 1, argv + argc);

    // --help and --version need no display: they are answered before Qt
    // looks for one.
    for (const auto& arg : args) {
        const std::string lower = warolin::AsciiLower(arg);
        if (lower == "--help" || lower == "--version") {
            std::cout << (lower == "--help" ? warolin::WindowsHelpText() : warolin::VersionText())
                      << std::flush;
            return std::cout.good() ? 0 : 2;
        }
    }

    // --protokoll DATEI is taken out before Qt and the parameters see the
    // command line. Its name counts from the directory the program was
    // started in, and the file is opened before any window exists: an
    // unattended run never starts without the record it was asked to keep.
    std::string error;
    const auto protocolName = warolin::TakeProtocolOption(args, error);
    if (!error.empty()) {
        std::cerr << warolin::Diagnostic(error) << '\n';
        return 2;
    }
    // Without a display the windows cannot open: a plain word and the way
    // to go on, instead of Qt's abort, and before a protocol is begun.
    if (NoDisplayToOpen()) {
        std::cerr << "Warolin: Keine grafische Anzeige gefunden (DISPLAY ist nicht gesetzt). "
                     "Für den Betrieb ohne Anzeige gibt es warolin-cli.\n";
        return 2;
    }
    warolin::ProtocolWriter protocol;
    if (protocolName) {
        const std::string path = warolin::ProtocolPath(warolin::DefaultFileSystem(), *protocolName);
        if (auto ec = protocol.Open(path)) {
            std::cerr << warolin::Diagnostic(path, warolin::EntryMessage(ec)) << '\n';
            return 2;
        }
    }
    // The environment is changed here, before the reading's thread exists,
    // which reads it; nothing of the program changes it later.
    SkipBusStartThatCannotSucceed();
    std::error_code lost;
    std::unique_ptr<warolin::ReadingAhead> ahead = ReadAhead(args, lost);
    if (lost) {
        std::cerr << warolin::Diagnostic("Das Verzeichnis, in dem das Programm gestartet wurde, "
                                         "ist nicht mehr erreichbar (" +
                                         warolin::EntryMessage(lost) + ")")
                  << '\n';
        return 2;
    }
    // Every parameter after the program's name is Warolin's, also those that
    // Qt would take for its own options (-style, -platform, -title, ...):
    // Qt sees the program's name alone, and takes its platform from
    // QT_QPA_PLATFORM.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    warolin::SetUpApplication(app);
    warolin::ApplyLook(app);

    warolin::MessageBoxDialogs dialogs;
    warolin::Windows windows = warolin::CreateWindows(args, dialogs);
    windows.ListenForm->Engine().TakeReadingAhead(std::move(ahead));
    const std::int64_t pid = warolin::DefaultFileSystem().ProcessId();
    // The failures the protocol names, which its last line counts.
    warolin::FailureCount failures;
    if (protocol.IsOpen()) {
        windows.MainForm->AddActionLog(&failures);
        windows.MainForm->AddActionLog(&protocol);
        const warolin::CommandLine& flags = windows.MainForm->Flags();
        protocol.RecordStart({"warolin", windows.MainForm->CurrentSettings(), flags.AutoAll,
                              flags.AutoDelete, pid, flags.KeepGoing, flags.Omitted.Patterns()});
        if (const auto ec = protocol.Error()) {
            std::cerr << warolin::Diagnostic(protocol.Path(), warolin::EntryMessage(ec)) << '\n';
            return 2;
        }
    }
    const int status = warolin::RunWindows(windows);
    if (protocol.IsOpen()) {
        const warolin::Settings settings = windows.MainForm->CurrentSettings();
        const warolin::ControlListState& state = windows.ListenForm->Engine().State();
        protocol.RecordEnd({settings.SourceDir, settings.TargetDir, state.DirsMade,
                            state.FilesCopied, state.FilesDeleted, failures.Count(), status, pid});
    }
    // A protocol that lost entries must not pass for a complete record.
    if (const auto ec = protocol.Error()) {
        std::cerr << warolin::Diagnostic(protocol.Path(), warolin::EntryMessage(ec)) << '\n';
        return 2;
    }
    return status;
}
