// The console front end: the program's parameters, a reading, the actions
// the flags ask for, and a report on stdout.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "ControlListDisplay.h"
#include "ControlListState.h"
#include "Platform.h"

namespace warolin {

/// Status texts go to `err` as "Status: <text>" lines.
class ConsoleDisplay : public ControlListDisplay {
public:
    explicit ConsoleDisplay(std::ostream& err) : err_(err) {}
    void ShowRoots(const std::string&, const std::string&) override {}
    void ShowStatusLine(const std::string& text) override;
    void ShowCounts(const Counts&) override {}
    void RepaintNow() override {}
    void SetBusyCursor(bool) override {}

private:
    std::ostream& err_;
};

/// Messages go to `err`; a question is asked only when `interactive`, and
/// only "j" or "J" answers Yes. The end of input answers No.
class ConsoleDialogs : public Dialogs {
public:
    ConsoleDialogs(std::ostream& err, std::istream& in, bool interactive)
        : err_(err), in_(in), interactive_(interactive) {}
    void Information(const std::string& text) override;
    bool Question(const std::string& caption, const std::string& text) override;

private:
    std::ostream& err_;
    std::istream& in_;
    bool interactive_;
};

/// Writes the three lists and the four counters in the report's fixed form.
void WriteReport(std::ostream& out, const ControlListState& state);

/// Runs the console with the parameters after the program's name. Returns
/// the exit status: 0 when everything listed was done, 1 when entries could
/// not be copied or deleted, 2 when a failure ended the reading or an action.
int RunConsole(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               std::istream& in, bool interactive, FileSystem& fs = DefaultFileSystem());

/// The German summary of every parameter that --help prints.
std::string HelpText();

} // namespace warolin
