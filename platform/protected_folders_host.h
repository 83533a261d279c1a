// What the rule of protected folders (protected_folders.cpp) takes from each
// back end: the system's own folders and how two names of a host path are
// compared.
#pragma once

#include <filesystem>
#include <vector>

namespace platform::protected_folders::host {

// Every drive's root and what else the system keeps beside the folders that
// both back ends share, as host paths with links resolved.
void AddSystemFolders(std::vector<std::filesystem::path>& out);

// Whether two names of host paths name the same folder.
bool SameName(const std::filesystem::path& a, const std::filesystem::path& b);

// The host path a link or ".." leads to; empty when there is none.
std::filesystem::path RealPath(const std::filesystem::path& host);

// A profile folder with the folders in it that hold the user's own files.
void AddProfile(std::vector<std::filesystem::path>& out, const std::filesystem::path& profile);

}  // namespace platform::protected_folders::host
