#pragma once
// The request envelope that wraps every exchange's payload for the control server.

#include <json/value.h>

#include <string>

// The current time in seconds since 1970-01-01 UTC as a JSON integer, 64-bit so that
// it stays right past January 2038; its text is the same as a 32-bit one's until then.
Json::Value currentTimeValue();

// The envelope document: callee, caller, password, eventId and timestamp (two clock
// readings, eventId's first), and interface with the interface name and a copy of
// the payload as para, every text of it, like the password, converted to UTF-8
// (platform::toUtf8).
Json::Value makeEnvelope(const std::string& interfaceName, const Json::Value& payload, const std::string& password);

// The request body: makeEnvelope written compactly, line feed at the end.
std::string buildEnvelope(const std::string& interfaceName, const Json::Value& payload, const std::string& password);

// The body of an envelope as it may be logged: written exactly as sent, except that
// the password member holds an empty text and the payload's uuid, if any, has the
// secret masked.
std::string loggableBody(const Json::Value& envelope);
