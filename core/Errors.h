// Failures that end a reading or an action, and the texts the user sees for them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace warolin {

/// A failure that ends the running reading or action. what() is the German
/// message without the closing full stop; ReportText() adds it.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Entering or creating a directory failed. Carries the system error code
/// (the Windows numbering the messages are keyed by, see ErrorCodes.h).
class EInOutError : public Failure {
public:
    explicit EInOutError(int code);
    int ErrorCode() const { return code_; }

private:
    int code_;
};

/// A visible list could take no further entry, for instance because memory ran out.
class EListError : public Failure {
public:
    EListError();
};

/// The message that belongs to an I/O error code; unknown codes give "I/O-Fehler <code>".
std::string InOutMessage(int code);

/// The text of the failure report: the message, followed by a full stop when
/// its last character has a higher code than "." (so "?" and letters get one,
/// ".", ")" and "!" do not). Bytes of UTF-8 sequences count as high.
std::string ReportText(std::string_view message);

} // namespace warolin
