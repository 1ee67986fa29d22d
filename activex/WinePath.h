// The page, the dialogs and the drops of this host name files by Windows
// paths (Z:\home\..., C:\...), and records keep them as written. The rule
// installed here turns such a path into the native one where it reaches
// the OS (platform/HostPaths): the drive letter through Wine's mapping of
// drives as it stands when the rule is installed, then each component
// ("\" and "/" both separate them), where no entry has the exact name one
// whose name differs only in the case of ASCII letters, as Wine finds
// them. A path without a drive letter passes unchanged; a drive that Wine
// does not map names nothing.
//
// installWinePaths() runs on a Wine thread (it asks Wine for the drives),
// once per process; the rule itself calls only the C library, so job
// threads use it too.
#pragma once

void installWinePaths();
