// brimlock-update-installer: the installer of the agent's own update package for
// Windows (scripts/update-package.sh windows appends the new executable and its MSI to it).

#include "platform/permissions.h"
#include "platform/system_info.h"
#include "update/update_installer.h"

int main() {
    platform::restrictFileCreationMask();
    return runUpdateInstaller(platform::executablePath());
}
