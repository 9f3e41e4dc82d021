/*
 * Matches a drive C prefix, then joins what follows it to the caller's root.
 */
#include "platform/drivePath.h"

#include <algorithm>
#include <string>

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The separator is required, so "C:file.gif" and a bare "C:" stay plain paths.
bool namesDriveC(std::string_view name) {
    return name.size() >= 3 && (name[0] == 'C' || name[0] == 'c') && name[1] == ':' &&
           isSeparator(name[2]);
}

}  // namespace

std::filesystem::path resolveDrivePath(std::string_view name,
                                       const std::filesystem::path& driveCRoot) {
    if (!namesDriveC(name)) return std::filesystem::path(name);
    // "C:\a\b.gif" leaves "a\b.gif" here.
    std::string relative(name.substr(3));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return driveCRoot / relative;
}
