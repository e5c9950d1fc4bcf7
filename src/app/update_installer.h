#pragma once
// The installer of an update package made by scripts/update-package.sh windows:
// an executable with the agent's new executable and a trailer appended. The
// agent's update watcher runs it in the agent's folder. It lays out the module
// folder (admin\trystart.bat, which passes while the service runs, and
// admin\stop.bat, which does nothing), writes the new executable beside the
// agent's, swaps it in (the running one is renamed aside, never written over) and
// restarts the service through the service manager (stop, wait, start).

#include <string>

// The package's layout, from its end: this text, the size of the carried
// executable as 8 little-endian bytes, the executable, and before it the install
// path: kUpdatePathMarker, the path, one NUL. The path stands in front of the
// executable, not in the trailer, so a path whose length changes (the development
// server fills its placeholder in) moves nothing that is found from the end.
inline constexpr const char* kUpdateMagic = "BRIMLOCKUPDATE2";
// No Windows path can hold '<' or '>', so the marker cannot be part of one.
inline constexpr const char* kUpdatePathMarker = "<BRIMLOCK-INSTALL-PATH>";
// The longest install path a package carries, in bytes.
inline constexpr size_t kUpdatePathMaxBytes = 1023;

// Runs the update from the package file `self` in the working directory. Returns
// the process's exit code: 0 when the new executable is in place and the service
// was asked to restart; 2 when the package carries nothing readable; 3 when the
// executable could not be written or swapped in (the old one then stays).
int runUpdateInstaller(const std::string& self);
