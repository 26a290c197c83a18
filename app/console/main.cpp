// warolin-cli: Warolin without windows, for scripts and timers.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include "Console.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

/// The first SIGINT or SIGTERM asks the running action to stop after the
/// entry at hand, so that the report and the protocol stay whole; a second
/// one ends the program at once.
extern "C" void RequestStop(int) {
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    // The second signal takes its default action; system calls under way go on.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Wide and deep trees need descriptors; take what the system allows.
    warolin::DefaultFileSystem().RaiseDescriptorLimit();
    std::vector<std::string> args(argv + 1, argv + argc);
    warolin::ConsoleTerminal terminal;
    terminal.inputIsTerminal = ::isatty(STDIN_FILENO) != 0;
    terminal.errorIsTerminal = ::isatty(STDERR_FILENO) != 0;
    winsize size{};
    if (terminal.errorIsTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0)
        terminal.width = size.ws_col;
    terminal.interrupted = [] { return stopRequested != 0; };
    return warolin::RunConsole(args, std::cout, std::cerr, std::cin, terminal);
}
