#pragma once
// The rollback's step through the system's own installer. An update package that
// installs through an installer keeping a record of the agent's version (dpkg's
// database, Windows Installer's products) keeps the package of its version
// (update/kept_package.h); a rollback runs the one of the version it goes back
// to, so that the record names the version that runs again, not the one that
// failed.

#include <string>

#include "deploy/package_keys.h"
#include "update/update_record.h"

// Runs the kept package of record.previousVersion with the agent's folder as
// working directory, bounded by record.scriptTimeout; a kept MSI through msiexec,
// allowed below the installed version, its verbose log logs\msiexec-rollback.log.
// Returns what the failure report adds: empty when that package ran with 0, or
// when no package was kept at all (the installer of this host keeps no record of
// the agent's versions); otherwise a sentence that the system's installer still names another version, and why.
// With `keys` pinned (packageKeys names anything), the package runs only when the
// signature kept beside it (its name with ".minisig") verifies against them;
// otherwise it is left, one ERROR line says why, and the sentence added says that
// it was not run and that the known-good executable was restored without it.
std::string reinstallPreviousPackage(const UpdateRecord& record, const PackageKeys& keys);
