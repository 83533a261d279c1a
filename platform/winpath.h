// Windows path texts as the suite handles them: drive letters, backslashes,
// trailing separators on folder names. Pure text operations; nothing here
// touches the disk (see paths.h for the mapping to host paths).
#pragma once

#include <string>
#include <string_view>

namespace platform {

bool IsPathDelimiter(char c);  // '\\' or '/'
std::string IncludeTrailingBackslash(std::string_view path);
std::string ExcludeTrailingBackslash(std::string_view path);
// "C:\a\b.txt" -> "C:\a\" ; "b.txt" -> ""
std::string ExtractFilePath(std::string_view path);
// "C:\a\b.txt" -> "C:\a"
std::string ExtractFileDir(std::string_view path);
// "C:\a\b.txt" -> "b.txt"
std::string ExtractFileName(std::string_view path);
// "C:\a\b.txt" -> ".txt" (with the dot; empty when none)
std::string ExtractFileExt(std::string_view path);
// "C:\a\b.txt" -> "C:" ; "\\server\share\x" -> "\\server\share"
std::string ExtractFileDrive(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// Joins with exactly one backslash between the parts.
std::string JoinPath(std::string_view dir, std::string_view name);
// Drive letter of an absolute "X:..." path, upper-cased, or 0.
char DriveLetterOf(std::string_view path);
bool IsAbsoluteWindowsPath(std::string_view path);
// Normalises separators to '\', folds "." and ".." components; keeps case.
std::string NormalizeWindowsPath(std::string_view path);
// True when a relative entry name would stay inside its folder: no drive, no
// leading separator, no ".." component.
bool IsSafeRelativePath(std::string_view name);

}  // namespace platform
