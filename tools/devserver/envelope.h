#pragma once
// Reading the agent's request envelopes: which interface they call, whether
// their password is right, and how they are shown without the password.

#include <json/json.h>

#include <string>

struct Envelope {
    bool isJson = false;        // the body parsed as JSON
    Json::Value document;       // the parsed body (null when !isJson)
    std::string interfaceName;  // interface.interfaceName; empty when missing or not a text
};

// Parses a request body. Never fails: a body that is not JSON, or JSON without
// the expected members, gives an Envelope that says so.
Envelope parseEnvelope(const std::string& body);

// The document with the value of a top-level "password" member replaced by an
// empty text; everything else unchanged.
Json::Value withoutPassword(const Json::Value& document);

// True when the envelope carries the password as a text equal to `expected`.
bool passwordMatches(const Envelope& envelope, const std::string& expected);

// One readable line about the request, never with the password:
//   SendLogs module=6 file=12 status=0 msg="blagent starting."
//   CheckModules installed=[1,2] uninstalled=[]
//   ResetState uuid="..." mac="..."
std::string describeEnvelope(const Envelope& envelope);
