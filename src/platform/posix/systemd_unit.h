#pragma once
// The text of the agent's systemd unit: how a service's settings are written into
// it, and how single keys are changed later, keeping every other line as it is.

#include <optional>
#include <string>
#include <vector>

namespace platform::posix {

// A unit file as its lines, edited key by key within "[Section]" groups.
class UnitFile {
public:
    explicit UnitFile(const std::string& text);
    std::string text() const;

    // The value of the first "key=" line of the section, raw as written.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    // Replaces the key's line, or adds it at the end of the section (the section
    // is appended when missing).
    void set(const std::string& section, const std::string& key, const std::string& value);
    // Removes every line of the key in the section.
    void remove(const std::string& section, const std::string& key);

private:
    // The index of the section's header line and the end of its lines.
    bool findSection(const std::string& section, size_t& header, size_t& end) const;
    std::vector<std::string> lines_;
};

// A new service unit: a notify-type service run as root from execStart, wanted by
// multi-user.target. KillMode=process stops only the agent: the programs that it
// started for its modules keep running, as they do when a Windows service stops.
// The display name is the unit's Description (what systemctl and the journal show)
// and is kept on its own as X-DisplayName, which systemd ignores, so that a
// description set later can be joined to it. Both values are already in unit form
// (unitText, execStartValue).
std::string serviceUnitText(const std::string& displayName, const std::string& execStart);

// The Description of a unit with this display name and service description, both in
// unit form: "<display name>: <description>", or the one that is not empty. systemd
// has a single free-text field, so both names live in it and both stay visible.
std::string unitDescription(const std::string& displayName, const std::string& description);

// A free text as a unit value: '%' doubled so that systemd expands no specifier.
// Nothing for a text with a control character (a newline would start a new key).
std::optional<std::string> unitText(const std::string& text);

// The ExecStart value for a binary path given as the executable's path in double
// quotes (or without them): the path quoted, with '\\', '%' and '$' escaped, no
// arguments. Nothing when the path is not absolute, holds a quote inside or a
// control character.
std::optional<std::string> execStartValue(const std::string& binaryPath);

// RestartSec for a delay in milliseconds: whole seconds as a bare number ("60"),
// anything else with its unit ("1500ms").
std::string restartSecValue(unsigned delayMs);

}  // namespace platform::posix
