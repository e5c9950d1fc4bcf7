#pragma once
// The settings that the Windows installer writes into a new etc\base.conf: each
// setting of the shipped defaults can be given as a property of the same name in
// upper case. Portable text work only; the installer's custom actions
// (msi_actions.cpp) read the properties and write the file.

#include <optional>
#include <string>
#include <vector>

namespace msi_actions {

struct GivenSetting {
    std::string name;   // as the defaults spell it: useCA, metadataHost
    std::string value;  // as given, never empty
};

// The setting names of the commented defaults: every ";name=" line of section
// [All], in the order of the file.
std::vector<std::string> settingNames(const std::string& defaults);

// The installer property of a setting: its name in upper case (useCA: USECA).
std::string propertyName(const std::string& settingName);

// The properties of the settings that can hold a credential (the hidden rows of
// the settings table, agent/setting_table.h), in the table's order: emptied once
// read and listed in the package's MsiHiddenProperties.
std::vector<std::string> hiddenProperties();

// The defaults with each given setting's commented line ";name=default" made
// "name=value", line ends CR LF. A value with a line break, or longer than the
// 1023 characters that the agent reads, cannot be written: nothing then, and
// error names the property.
std::optional<std::string> renderSettings(const std::string& defaults, const std::vector<GivenSetting>& given,
                                          std::string& error);

// The texts of a custom action's data, each in hexadecimal and ended by '.', so
// that any character of a value passes unchanged and the data holds only [0-9a-f.]:
// the installer writes a deferred action's data as "[data<=>...]Name" in its
// verbose log and takes the action's name after the first ']', so a ']' in the
// data would put the rest of it, secrets included, into the log.
std::string packFields(const std::vector<std::string>& fields);
// The fields of packFields, or nothing for a text that packFields did not make.
std::optional<std::vector<std::string>> unpackFields(const std::string& packed);

// The files that a purge removes, relative to the agent's folder: what the agent
// writes beside itself (settings, status, lock, package). The plain files of
// logs\, modules\ and journal\ go too (purgedFolders).
const std::vector<std::string>& purgedFiles();
const std::vector<std::string>& purgedFolders();

// What an update of the agent leaves in its folder, relative to it: the executable
// that a swap renamed aside, msiexec's logs of an update and of a rollback, and the
// folder of the known-good copy and the kept packages (its plain files, then the
// folder itself when empty). Every removal takes them, with or without a
// purge; an upgrade's removal of the older version leaves them to the update.
const std::vector<std::string>& updateLeftoverFiles();

}  // namespace msi_actions
