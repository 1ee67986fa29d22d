// The page of this host names files by Windows paths (Z:\home\... or a
// mapped drive) and the engine by native ones: the conversion at the
// boundary, both ways, through Wine's own mapping of drives. A path that
// cannot be converted is passed on unchanged. Wine threads only.
#pragma once

#include <string>

std::wstring toNativePath(const std::wstring& windowsPath);
std::wstring toWindowsPath(const std::wstring& nativePath);
