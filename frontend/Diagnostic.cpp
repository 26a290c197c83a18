/*
 * Builds the text of failure lines: a fixed prefix, up to two paths passed through Quoted, and the
 * reason unchanged. Quoted asks NeedsQuotes first and returns a plain name as it is. Otherwise it
 * walks the bytes once, with Escaped spelling the control characters between the quoted runs.
 */
#include "Diagnostic.h"

#include <algorithm>
#include <cstdio>

namespace warolin {

namespace {

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool NeedsQuotes(std::string_view name) {
    return name.empty() || std::any_of(name.begin(), name.end(), [](char ch) {
               // Where char is signed, the bytes of an umlaut are negative and would pass as
               // control characters below 0x20.
               const auto c = static_cast<unsigned char>(ch);
               return IsControl(c) || c == ' ' || c == '\'' || c == '"' || c == '\\';
           });
}

/// $'\n' and the like for one control character.
std::string Escaped(unsigned char c) {
    switch (c) {
    case '\n':
        return "$'\\n'";
    case '\t':
        return "$'\\t'";
    case '\r':
        return "$'\\r'";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "$'\\%03o'", c);
        return text;
    }
    }
}

} // namespace

std::string Quoted(std::string_view name) {
    if (!NeedsQuotes(name))
        return std::string(name);
    // Runs of ordinary characters go in single quotes; between them stand the
    // escaped quotes and control characters.
    std::string quoted;
    bool open = false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Such a character must stand outside the quotes, so an open run is closed first: a'b c
        // becomes 'a'\''b c'.
        if (c == '\'' || IsControl(c)) {
            if (open)
                quoted += '\'';
            open = false;
            quoted += c == '\'' ? std::string("\\'") : Escaped(c);
            continue;
        }
        if (!open)
            quoted += '\'';
        open = true;
        quoted += ch;
    }
    if (open)
        quoted += '\'';
    // Nothing was written only for an empty name; '' keeps it visible.
    return quoted.empty() ? "''" : quoted;
}

std::string Diagnostic(std::string_view reason) {
    return "Warolin: " + std::string(reason);
}

std::string Diagnostic(std::string_view path, std::string_view reason) {
    return "Warolin: " + Quoted(path) + ": " + std::string(reason);
}

std::string Diagnostic(std::string_view source, std::string_view target, std::string_view reason) {
    return "Warolin: " + Quoted(source) + " -> " + Quoted(target) + ": " + std::string(reason);
}

} // namespace warolin
