#pragma once
// The process's one secret, the password. Every text the agent writes to its log,
// its console or StatusMessage has each occurrence of it removed, whatever the text
// came from (a server may quote the request it refused back in its answer).

#include <string>

// Sets the secret; an empty one hides nothing.
void setSecret(const std::string& secret);

// The text with every occurrence of the secret removed.
std::string withoutSecret(std::string text);
