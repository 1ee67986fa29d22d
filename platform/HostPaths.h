// How the paths of a host that is not this system are written and reach
// the OS. The COM control's page, dialogs and drops name files by Windows
// paths ("C:\dir\file"), which its records keep as written: the rule
// installed here turns such a path into the native one at the moment a
// path crosses to the OS (osPath()), and "\" then separates a path's
// components as "/" does. Without a rule (every other host) paths are
// native and "\" is an ordinary character.
//
// Install once, before any path crosses to the OS; the rule is called on
// any thread (job threads included), so it may call the C library only.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// The native (UTF-8) form of `path`; false when it names nothing here.
using NativePathRule = std::function<bool(const std::wstring& path, std::string* native)>;

void setHostPaths(NativePathRule rule, bool backslashSeparates);

// The installed rule, or null.
std::shared_ptr<const NativePathRule> hostPathRule();
// "/", and "\" where the host's paths are Windows paths.
bool isPathSeparator(wchar_t c);
// The separator that joins a folder and a name: "\" where the host's paths
// are Windows paths, else "/".
wchar_t joiningSeparator();

}  // namespace platform
