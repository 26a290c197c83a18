// The one form of every line the programs write about a failure:
// "Warolin: <path>: <reason>", the path quoted where it would otherwise be
// ambiguous.
#pragma once

#include <string>
#include <string_view>

namespace warolin {

/// `name` as it is when it holds no blank, quote, backslash or control
/// character; otherwise quoted as a shell reads it back: in single quotes,
/// a single quote as '\'', a control character as $'\n' or $'\ooo'.
/// Bytes of UTF-8 (umlauts) are left as they are.
std::string Quoted(std::string_view name);

/// "Warolin: <reason>".
std::string Diagnostic(std::string_view reason);
/// "Warolin: <path>: <reason>", the path quoted where needed.
std::string Diagnostic(std::string_view path, std::string_view reason);
/// "Warolin: <source> -> <target>: <reason>", both quoted where needed.
std::string Diagnostic(std::string_view source, std::string_view target, std::string_view reason);

} // namespace warolin
