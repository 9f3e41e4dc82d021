// File names with a drive: "C:\folder\file.gif" names a file under the root folder of drive C,
// with backslashes (or slashes) between folders. On this system drive C's root folder is a folder
// the caller chooses; any other name, other drives' included, is a plain path and is kept as it is.
#pragma once

#include <filesystem>
#include <string_view>

std::filesystem::path resolveDrivePath(std::string_view name,
                                       const std::filesystem::path& driveCRoot);
