// warolin-cli: Warolin without windows, for scripts and timers.
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Console.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return warolin::RunConsole(args, std::cout, std::cerr, std::cin, ::isatty(STDIN_FILENO) != 0);
}
