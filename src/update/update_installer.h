#pragma once
// The installer of an update package made by scripts/update-package.sh windows:
// an executable with the agent's new executable, its MSI and a trailer appended.
// The agent's update watcher runs it in the agent's folder. It lays out the module
// folder (admin\trystart.bat, which passes while the service runs,
// admin\stop.bat, which does nothing, and version.txt with its version), then:
// - where Windows Installer has the agent installed in this folder (the product of
//   the agent's upgrade code whose program is this pvBrimlock.exe), keeps the MSI
//   as the kept package of its version, with its signature beside it when the
//   package carries one, and runs it through msiexec, silently and
//   allowed below the installed version; the product's upgrade replaces the old
//   one, keeps the settings and restarts the service, and Windows' record names
//   the version that runs;
// - elsewhere (a copy from the zip, or a package without an MSI), writes the new
//   executable beside the agent's, swaps it in (the running one is renamed aside,
//   never written over) and restarts the service through the service manager
//   (stop, wait, start).

#include <string>

// The package's layout, from its end: this text, the size of the MSI's signature,
// before it the size of the carried MSI and before that the size of the carried
// executable, each as 8 little-endian bytes; the MSI's signature (minisign's
// file, none for size 0), before it the MSI (none for size 0), before it the
// executable, and before that the install path: kUpdatePathMarker, the path, one
// NUL. The path stands in front of what is carried, not in the trailer, so a path
// whose length changes (the development server fills its placeholder in) moves
// nothing that is found from the end.
inline constexpr const char* kUpdateMagic = "BRIMLOCKUPDATE4";
// No Windows path can hold '<' or '>', so the marker cannot be part of one.
inline constexpr const char* kUpdatePathMarker = "<BRIMLOCK-INSTALL-PATH>";
// The longest install path a package carries, in bytes.
inline constexpr size_t kUpdatePathMaxBytes = 1023;

// Runs the update from the package file `self` in the working directory. Returns
// the process's exit code: 0 when msiexec installed the MSI, or when the new
// executable is in place and the service was asked to restart; 2 when the package
// carries nothing readable; 3 when the MSI or the executable could not be written,
// msiexec failed, or the executable could not be swapped in.
int runUpdateInstaller(const std::string& self);
