#pragma once
// The installer of an update package made by scripts/update-package.sh windows:
// an executable with the agent's new executable and a trailer appended. The
// agent's update watcher runs it in the agent's folder. It lays out the module
// folder (admin\trystart.bat, which passes while the service runs, and
// admin\stop.bat, which does nothing), writes the new executable beside the
// agent's, swaps it in (the running one is renamed aside, never written over) and
// restarts the service through the service manager (stop, wait, start).

#include <string>

// The trailer's last bytes: the install path NUL-padded to kUpdatePathBytes, the
// size of the carried executable as 8 little-endian bytes, then this text.
inline constexpr const char* kUpdateMagic = "BRIMLOCKUPDATE1";
inline constexpr size_t kUpdatePathBytes = 260;

// Runs the update from the package file `self` in the working directory. Returns
// the process's exit code: 0 when the new executable is in place and the service
// was asked to restart; 2 when the package carries nothing readable; 3 when the
// executable could not be written or swapped in (the old one then stays).
int runUpdateInstaller(const std::string& self);
