#pragma once
// The process's secrets, the password (and a client key's password), and their masking. The agent's own texts
// never hold it; a text that came from outside the agent (a server's answer, a
// server-given name or path, a request that a server quotes back) may, so such a
// text passes maskSecret before it joins a log line, a console line or StatusMessage.
// The agent's own fixed texts are never masked, so they read the same whatever the
// password is.

#include <string>
#include <vector>

// Sets the secret; an empty one masks nothing.
void setSecret(const std::string& secret);
// Adds a second secret, masked in every form as the first; an empty one adds nothing.
void addSecret(const std::string& secret);

// Every form in which the secret can show up in a text: as is, as UTF-8, and each
// of those as a JSON string writes it (the agent's writer with \u escapes for
// everything above ASCII, a writer that keeps UTF-8 as it is, and both with "/"
// written as "\/"). Empty without a secret.
const std::vector<std::string>& secretForms();

// What stands in for a masked run: "***", or "[masked]" for a secret made of
// asterisks only, which "***" would show again (with two secrets, the first of
// "***", "[masked]", "###", "~~~" that shows neither).
const std::string& secretMarker();

// The text with every run of bytes covered by a form of the secret (overlapping
// ones joined, widened to whole UTF-8 characters) replaced by secretMarker(),
// repeated until no form is left.
std::string maskSecret(std::string text);
