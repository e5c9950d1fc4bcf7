#pragma once
// The places that belong to the operating system and its package manager, where no
// module may be installed: moving one aside for a backup, or replacing it with a
// package, breaks the host whoever signed the package.

#include <string>
#include <vector>

namespace platform {

struct SystemPlace {
    std::string path;  // an absolute path in the normalised form of normalisedAbsolutePath
    // True: the folder and everything inside it belong to the system. False: only the
    // folder itself does (it holds the folders of other software: /opt, C:\Program
    // Files); a place inside it is not the system's, even when a later row holds it.
    bool withInside = true;
};

// The system's places, a place always before any place that holds it, so that the
// first row that is or holds a path decides for it (/usr/local before /usr). POSIX:
// a fixed table; Windows: the Windows folder, the program folders, the common
// application data folder and the folder of the users' profiles as this host names
// them (a folder that cannot be had is left out). File-system roots are not listed:
// they are refused as such.
std::vector<SystemPlace> systemPlaces();

}  // namespace platform
