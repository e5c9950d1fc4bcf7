#pragma once
// The base.conf files that ship, made from the settings table: every setting under
// its comment, commented out with its default, so that the file lists them all.

#include <string>
#include <utility>
#include <vector>

// A base.conf: the header's lines as comments, section [All], then each row of the
// table after a blank line and its comment, as ";name=default" or, when `given`
// names it, "name=value". Line ends LF.
std::string settingsFileText(const std::string& header, const std::vector<std::pair<std::string, std::string>>& given);

// packaging/base.conf: the defaults that every package and the installer ship.
std::string shippedSettingsFile();

// etc/base.conf.example: the defaults with the few settings of a development
// control server on loopback.
std::string exampleSettingsFile();
