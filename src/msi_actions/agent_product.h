#pragma once
// The agent's product as its Windows installer (packaging/msi/brimlock-agent.wxs)
// registers it: the upgrade code shared by every version, and the component that
// installs pvBrimlock.exe. The update installer finds through them whether, and
// where, Windows Installer has the agent installed.

inline constexpr const char* kAgentUpgradeCode = "{5C0F5F9E-2D3A-4C61-9A5E-7B1E3F0D8A41}";
inline constexpr const char* kAgentProgramComponent = "{8D7F2F52-4B8E-4F0E-A3C9-0F5D6E1B2C01}";
