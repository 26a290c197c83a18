// The program's version record, as both executables carry it.
#pragma once

namespace warolin::version {

// Compile-time constants with no code behind them: being inline, each is one object shared by all
// translation units that include the header. FileVersion and ProductVersion are separate literals,
// so a new version number has to be entered in both.
inline constexpr const char* FileDescription = "Gleicht Verzeichnisse ab";
inline constexpr const char* FileVersion = "0.9.0.0";
inline constexpr const char* InternalName = "Kastrell";
inline constexpr const char* LegalTrademarks = "";
inline constexpr const char* OriginalFilename = "kastrell.exe";
inline constexpr const char* ProductName = "Kastrell";
inline constexpr const char* ProductVersion = "0.9";
inline constexpr const char* Comments = "Betatest Stadium";
inline constexpr const char* CompanyName = "Warolin-Entwickler";
inline constexpr const char* LegalCopyright = "Freie Software, ohne jede Gewähr";
inline constexpr bool PreRelease = true;

} // namespace warolin::version
