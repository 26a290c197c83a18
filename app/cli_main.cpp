// warolin-cli: Warolin without windows, for scripts and timers.
#include <iostream>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include "Console.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    warolin::ConsoleTerminal terminal;
    // Input and error stream are tested, not stdout, so redirecting the report to a file changes
    // neither result.
    terminal.inputIsTerminal = ::isatty(STDIN_FILENO) != 0;
    terminal.errorIsTerminal = ::isatty(STDERR_FILENO) != 0;
    winsize size{};
    // If the size query fails or reports zero columns, terminal.width keeps its initial value.
    if (terminal.errorIsTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0)
        terminal.width = size.ws_col;
    return warolin::RunConsole(args, std::cout, std::cerr, std::cin, terminal);
}
