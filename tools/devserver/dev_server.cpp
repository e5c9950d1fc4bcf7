/*
 * Answers an agent's requests with canned replies, package files and deliberately broken
 * responses. The constructor lays out the routes, bind() takes the port, and serve() then blocks
 * until stop() is called from elsewhere. A handler builds the normal reply, asks the shared fault
 * table whether to spoil it, records the exchange, and hands the body to answer(), which carries
 * out most fault modes. The control route changes that fault table and the Date settings while the
 * server runs, so later requests see them. The stop flag is shared by waits, streams and the
 * listener, which lets slow or huge answers end early.
 */
#include "dev_server.h"

#include "envelope.h"
#include "json_text.h"
#include "packages.h"
#include "state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

namespace {

constexpr size_t kWorkerThreads = 16;           // slow answers must not starve the others
constexpr size_t kMaxRequestBytes = 16u << 20;  // the agent's envelopes are a few KiB

// An HTTP date (RFC 7231's IMF-fixdate) of seconds since 1970.
std::string httpDate(long long seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r fills the caller's own struct; plain gmtime returns a shared buffer that worker
    // threads formatting dates at once could overwrite.
    gmtime_r(&time, &parts);
    // The names are spelled out because an HTTP date is English in every locale, while strftime
    // would follow the process's locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}
// Upper bound on what one call of the padding stream builds in memory, whatever the size of the
// whole answer.
constexpr size_t kStreamChunk = 64u << 10;
const char* const kJson = "application/json";
const char* const kGarbagePage =
    "<html><head><title>502 Bad Gateway</title></head>\n"
    "<body><h1>Bad Gateway</h1><p>The development server was told to send this page.</p></body></html>\n";

// A refusal travels as an ordinary JSON answer with a nonzero returnCode; the HTTP status is left
// alone, so the client has to read the body to notice it.
Json::Value refusal(const std::string& message) {
    Json::Value answer(Json::objectValue);
    answer["returnCode"] = 1;
    answer["returnMsg"] = message;
    return answer;
}

// Sums up a reply for the log line: a refusal gives its message, a CheckModules success its number
// of entries. Replies without returnData, such as those to SendLogs, give just the code.
std::string outcomeOf(const Json::Value& answer) {
    if (answer["returnCode"].asInt() != 0) return "refused: " + answer["returnMsg"].asString();
    std::string text = "returnCode 0";
    if (answer.isMember("returnData")) text += ", " + std::to_string(answer["returnData"].size()) + " entries";
    return text;
}

std::string faultSuffix(const Fault& fault) {
    return fault.mode == FaultMode::None ? std::string() : " [fault " + describeFault(fault) + "]";
}

void warn(const std::string& text) {
    std::fprintf(stderr, "brimlock-devserver: warning: %s\n", text.c_str());
    std::fflush(stderr);
}

// All doubles as the mark of an unknown interface here: handleEnvelope refuses a name that maps to
// it.
FaultTarget targetOf(const std::string& interfaceName) {
    if (interfaceName == "CheckModules") return FaultTarget::CheckModules;
    if (interfaceName == "SendLogs") return FaultTarget::SendLogs;
    if (interfaceName == "ResetState") return FaultTarget::ResetState;
    return FaultTarget::All;
}

}  // namespace

DevServer::DevServer(const ServerOptions& options, FaultTable& faults, Recorder& recorder)
    : options_(options), faults_(faults), recorder_(recorder) {
    packagesDir_ = options.packagesDir;
    if (packagesDir_.empty() && !options.stateFile.empty()) {
        // With no packages folder given, packages are looked for beside the state file:
        // "conf/state.json" gives "conf". A bare "state.json" has an empty parent, which the next
        // check turns into the current folder.
        packagesDir_ = std::filesystem::path(options.stateFile).parent_path().string();
    }
    if (packagesDir_.empty()) packagesDir_ = ".";
    sendDate_ = options.sendDate;
    dateOffset_ = options.dateOffset;

    using httplib::Request;
    using httplib::Response;
    http_.Get("/latest/meta-data/uuid", [this](const Request& q, Response& r) { handleMetadata(q, r); });
    http_.Get("/packages/(.+)", [this](const Request& q, Response& r) { handlePackage(q, r, true); });
    // The target of the Redirect fault. It passes false so that no package fault applies here;
    // otherwise a standing Redirect fault would send the client round in a loop.
    http_.Get("/redirected/packages/(.+)", [this](const Request& q, Response& r) { handlePackage(q, r, false); });
    http_.Get("/_control", [this](const Request& q, Response& r) { handleControl(q, r); });
    // Has to be registered before the catch-all below, since httplib takes the first pattern that
    // matches in order of registration.
    http_.Post("/_control", [this](const Request& q, Response& r) { handleControl(q, r); });
    // The agent posts to exactly its configured url, so every other path is the
    // control path.
    http_.Post(".*", [this](const Request& q, Response& r) { handleEnvelope(q, r); });
    http_.set_payload_max_length(kMaxRequestBytes);
    http_.new_task_queue = [this]() -> httplib::TaskQueue* {
        // Runs once listening has begun: a stop() that came earlier found nothing to
        // stop, so it is carried out here.
        if (stopping_) http_.stop();
        // httplib takes ownership of the pool and deletes it when listening ends. A Slow fault
        // keeps its thread for the whole wait.
        return new httplib::ThreadPool(kWorkerThreads);
    };
}

// Must succeed before serve(), and before any address is built from port_. The TLS files are
// loaded first, so a bad certificate fails without the port having been taken.
bool DevServer::bind(std::string& error) {
    if (!options_.tlsCert.empty() && !http_.enableTls(options_.tlsCert, options_.tlsKey, options_.clientCa, error)) {
        return false;
    }
    if (!options_.clientCa.empty()) {
        // Reported straight to the recorder rather than through record(): the handshake failed, so
        // there is no handler running and no accepted client certificate to name.
        http_.onRefusal = [this](const std::string& why) {
            Json::Value entry(Json::objectValue);
            entry["interface"] = "tls";
            entry["refusal"] = why;
            recorder_.report("TLS handshake refused: " + why, entry);
        };
    }
    if (options_.port == 0) {
        // Port 0 lets the system choose a free port, and the call returns the one chosen. Both
        // branches leave a value of zero or less in port_ on failure, so one check covers them.
        port_ = http_.bind_to_any_port(options_.host);
    } else {
        port_ = http_.bind_to_port(options_.host, options_.port) ? options_.port : -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on " + options_.host + " port " + std::to_string(options_.port);
        return false;
    }
    return true;
}

// Adds the client's certificate subject to both the log line and the entry when there is one. It
// must run on the handler's own thread, because clientSubject() answers only from inside a
// handler.
void DevServer::record(const std::string& line, Json::Value entry) {
    const std::string subject = ConnectionServer::clientSubject();
    if (subject.empty()) {
        recorder_.report(line, std::move(entry));
        return;
    }
    entry["clientSubject"] = subject;
    recorder_.report(line + " [client " + subject + "]", std::move(entry));
}

std::string DevServer::hostAndPort() const {
    // An IPv6 address needs brackets in a URL to keep its colons apart from the port's: ::1 with
    // port 8080 becomes [::1]:8080.
    std::string host = options_.host == "::1" ? "[::1]" : options_.host;
    return host + ":" + std::to_string(port_);
}

std::string DevServer::ownBase() const {
    return std::string(http_.tlsEnabled() ? "https" : "http") + "://" + hostAndPort();
}

std::string DevServer::packageBase() const { return options_.packageBase.empty() ? ownBase() : options_.packageBase; }

// Blocks while the server listens. A requested stop counts as success, even one made before
// listening began, so false means that listening itself failed.
bool DevServer::serve() {
    if (stopping_) return true;
    return http_.listen_after_bind() || stopping_;
}

void DevServer::stop() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Set under the mutex so that a thread in pause() cannot check the flag, miss the
        // notification and then sleep out its full time. It is also set before http_.stop(), so
        // that a listener just starting up finds it.
        stopping_ = true;
    }
    wake_.notify_all();
    http_.stop();
}

// Returns true when the full time passed and false when stop() cut it short. The predicate also
// covers spurious wakeups and a stop that came before the wait.
bool DevServer::pause(int64_t milliseconds) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_.load(); });
}

// Sends prefix, then paddingBytes of 'x', then suffix, without ever holding the whole body. The
// total is declared up front, and httplib calls the provider with a growing offset until that many
// bytes are written.
void DevServer::streamPadded(httplib::Response& response, const std::string& prefix, int64_t paddingBytes,
                             const std::string& suffix, const std::string& contentType) {
    const size_t padding = static_cast<size_t>(paddingBytes);
    const size_t total = prefix.size() + padding + suffix.size();
    // The strings are captured by value because the provider runs after the handler has returned
    // and its locals are gone.
    response.set_content_provider(total, contentType,
                                  [this, prefix, padding, suffix](size_t offset, size_t length,
                                                                  httplib::DataSink& sink) {
                                      // Returning false makes httplib give up the transfer, so a
                                      // huge answer does not hold up a stop.
                                      if (stopping_) return false;
                                      std::string chunk;
                                      // One call covers [offset, end), which may span all three
                                      // parts. With a 12-byte prefix and 1 MiB of padding, the
                                      // first call ends at 65536 and yields the 12 prefix bytes
                                      // and 65524 x's.
                                      size_t end = offset + std::min(length, kStreamChunk);
                                      for (size_t at = offset; at < end;) {
                                          if (at < prefix.size()) {
                                              size_t n = std::min(end, prefix.size()) - at;
                                              chunk.append(prefix, at, n);
                                              at += n;
                                          } else if (at < prefix.size() + padding) {
                                              size_t n = std::min(end, prefix.size() + padding) - at;
                                              chunk.append(n, 'x');
                                              at += n;
                                          } else {
                                              // Past the padding, the position in the suffix is
                                              // what remains after taking off both earlier parts.
                                              // This branch runs to end, which cannot exceed the
                                              // total.
                                              size_t from = at - prefix.size() - padding;
                                              size_t n = end - at;
                                              chunk.append(suffix, from, n);
                                              at += n;
                                          }
                                      }
                                      return sink.write(chunk.data(), chunk.size());
                                  });
}

// Carries out the fault modes that do not depend on the kind of request. Modes that a caller has
// already worked into the body, such as Refuse, fall to the default and go out as a normal answer.
void DevServer::answer(httplib::Response& response, const Fault& fault, const std::string& body,
                       const std::string& contentType) {
    switch (fault.mode) {
        case FaultMode::Slow:
            // A wait cut short by stop() drops the connection, so the client sees no answer rather
            // than one that came too early.
            if (!pause(fault.argument)) {
                ConnectionServer::abandonConnection();
                return;
            }
            response.set_content(body, contentType);
            return;
        case FaultMode::Garbage:
            response.set_content(kGarbagePage, "text/html");
            return;
        case FaultMode::Empty:
            response.set_content("", contentType);
            return;
        case FaultMode::Error500:
            response.status = 500;
            // The normal body is kept under the 500, so a client that ignores the status would
            // find a reply that looks valid.
            response.set_content(body, contentType);
            return;
        case FaultMode::Close:
            ConnectionServer::abandonConnection();
            return;
        case FaultMode::Huge: {
            // The argument counts MiB: 3 gives 3145728 bytes of padding, on top of the normal body
            // where that is kept.
            int64_t bytes = fault.argument << 20;
            // The opening brace is replaced by the padding member: {"returnCode":0} becomes
            // {"padding":"xxx...","returnCode":0}. Bodies of other kinds are replaced by padding
            // alone.
            if (contentType == kJson && body.size() > 1 && body[0] == '{') {
                // Still a valid answer: a long member in front of the normal ones.
                streamPadded(response, "{\"padding\":\"", bytes, "\"," + body.substr(1), contentType);
            } else {
                streamPadded(response, "", bytes, "", contentType);
            }
            return;
        }
        default:
            response.set_content(body, contentType);
            return;
    }
}

void DevServer::handleMetadata(const httplib::Request& request, httplib::Response& response) {
    // Asked for once, so that the record and the answer speak of the same fault. The record is
    // made before the answer, so a Slow request is logged before its wait begins.
    Fault fault = faults_.faultFor(FaultTarget::Metadata);
    Json::Value entry(Json::objectValue);
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["interface"] = "metadata";
    if (fault.mode != FaultMode::None) entry["fault"] = describeFault(fault);
    record("metadata uuid" + faultSuffix(fault), entry);
    answer(response, fault, options_.uuid + (options_.uuidNewline ? "\n" : ""), "text/plain");
}

void DevServer::handlePackage(const httplib::Request& request, httplib::Response& response, bool faultsApply) {
    const std::string name = request.matches[1];
    const std::string signatureSuffix = ".minisig";
    // Signature requests share the package routes and leave here, before a fault is looked up, so
    // package faults do not touch them. The size test keeps a bare ".minisig" from counting as the
    // signature of a nameless file.
    if (name.size() > signatureSuffix.size() &&
        name.compare(name.size() - signatureSuffix.size(), signatureSuffix.size(), signatureSuffix) == 0) {
        handleSignature(name, response);
        return;
    }
    const std::string installPath = request.has_param("installPath") ? request.get_param_value("installPath") : "";
    Fault fault = faultsApply ? faults_.faultFor(FaultTarget::Package) : Fault{};
    Package package = loadPackage(packagesDir_, name, installPath);

    // These modes build their answer from the file, so a file that cannot be loaded becomes a 404.
    // Redirect, Garbage, Empty, Close and Huge send nothing of it and work even when it does not
    // exist.
    bool needsBytes = fault.mode == FaultMode::None || fault.mode == FaultMode::Slow ||
                      fault.mode == FaultMode::Error500 || fault.mode == FaultMode::Truncated;
    bool missing = needsBytes && !package.ok;
    if (fault.mode == FaultMode::NotFound) missing = true;

    Json::Value entry(Json::objectValue);
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["interface"] = "package";
    entry["package"] = name;
    if (!installPath.empty()) entry["installPath"] = installPath;
    if (fault.mode != FaultMode::None) entry["fault"] = describeFault(fault);
    std::string line = "package " + name;
    if (missing) {
        entry["status"] = 404;
        // The loader's reason is added only when loading failed; a 404 forced by the NotFound
        // fault on a good file stands without one.
        line += " -> 404" + (package.ok ? std::string() : " (" + package.error + ")");
    } else if (needsBytes) {
        entry["status"] = fault.mode == FaultMode::Error500 ? 500 : 200;
        // This is the size of the loaded package, also for Truncated, which sends only half of it.
        entry["bytes"] = Json::UInt64(package.bytes.size());
        line += " -> " + std::to_string(package.bytes.size()) + " bytes";
    }
    record(line + faultSuffix(fault), entry);

    if (missing) {
        response.status = 404;
        response.set_content("<html><body><h1>404 Not Found</h1></body></html>\n", "text/html");
        return;
    }
    switch (fault.mode) {
        case FaultMode::Redirect: {
            // The parameter reached this handler already decoded, so it is encoded again; a blank,
            // an ampersand or a backslash in a Windows path would otherwise damage the new query.
            std::string query = installPath.empty() ? "" : "?installPath=" + percentEncode(installPath);
            response.status = 302;
            response.set_header("Location", ownBase() + "/redirected/packages/" + name + query);
            response.set_content("<html><body><h1>302 Found</h1></body></html>\n", "text/html");
            return;
        }
        case FaultMode::Truncated: {
            // Half of the package, under a Content-Length of all of it; then the
            // connection closes.
            std::string sent = package.bytes.substr(0, package.bytes.size() / 2);
            // Always at least one byte more than is sent, so the transfer falls short even for
            // tiny files: 10 bytes send 5 of 10, 1 byte sends 0 of 1, and an empty file still
            // declares 1.
            size_t declared = std::max(package.bytes.size(), sent.size() + 1);
            response.set_content_provider(declared, "application/octet-stream",
                                          [sent](size_t offset, size_t, httplib::DataSink& sink) {
                                              // Once the half is out, false ends the transfer with
                                              // the declared length unmet, which is what the
                                              // client must detect.
                                              if (offset >= sent.size()) return false;
                                              return sink.write(sent.data() + offset, sent.size() - offset);
                                          });
            return;
        }
        default:
            answer(response, fault, package.bytes, "application/octet-stream");
            return;
    }
}

// Reached from both package routes through handlePackage. A missing signature gives a plain 404,
// recorded with the loader's reason.
void DevServer::handleSignature(const std::string& name, httplib::Response& response) {
    // Never baked: a signature covers the file as it lies beside the package.
    const Package signature = loadPackage(packagesDir_, name, "");
    Json::Value entry(Json::objectValue);
    entry["method"] = "GET";
    entry["path"] = "/packages/" + name;
    entry["interface"] = "signature";
    entry["package"] = name;
    entry["status"] = signature.ok ? 200 : 404;
    std::string line = "signature " + name;
    if (signature.ok) {
        entry["bytes"] = Json::UInt64(signature.bytes.size());
        line += " -> " + std::to_string(signature.bytes.size()) + " bytes";
    } else {
        line += " -> 404 (" + signature.error + ")";
    }
    record(line, entry);
    if (!signature.ok) {
        response.status = 404;
        response.set_content("<html><body><h1>404 Not Found</h1></body></html>\n", "text/html");
        return;
    }
    response.set_content(signature.bytes, "text/plain");
}

// The checks run from the outside in: valid JSON, known interface, password, and only then the
// state file. The first failure decides the refusal.
void DevServer::handleEnvelope(const httplib::Request& request, httplib::Response& response) {
    Envelope envelope = parseEnvelope(request.body);
    const std::string& name = envelope.interfaceName;
    const FaultTarget target = targetOf(name);
    const bool known = target != FaultTarget::All;

    Json::Value reply(Json::objectValue);
    if (!envelope.isJson) {
        reply = refusal("request body is not JSON");
    } else if (!known) {
        reply = refusal("unknown interface: " + name);
    } else if (options_.checkPassword && !passwordMatches(envelope, options_.password)) {
        reply = refusal("invalid password");
    } else if (target == FaultTarget::CheckModules) {
        // Read for each CheckModules request, with the address packages are to be fetched from. A
        // state that cannot be used is both warned about on stderr and returned to the agent as a
        // refusal.
        DesiredState state = readDesiredState(options_.stateFile, packagesDir_, packageBase());
        for (const std::string& warning : state.warnings) warn(warning);
        if (!state.ok) {
            warn(state.error);
            reply = refusal(state.error);
        } else {
            reply["returnCode"] = 0;
            reply["returnData"] = state.returnData;
        }
    } else {
        // SendLogs and ResetState need no data back; their envelope is kept in the record below.
        reply["returnCode"] = 0;
    }

    // Applied after the normal reply is built, so a Refuse fault replaces whatever was decided
    // above, including a refusal for another reason.
    Fault fault = faults_.faultFor(target);
    if (fault.mode == FaultMode::Refuse) reply = refusal(fault.message);

    Json::Value entry(Json::objectValue);
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["interface"] = name;
    if (envelope.isJson) {
        entry["envelope"] = withoutPassword(envelope.document);
    } else {
        // An unparsed body may hold the password anywhere, so only its size is kept.
        entry["bodyBytes"] = Json::UInt64(request.body.size());
    }
    entry["answer"] = reply;
    if (fault.mode != FaultMode::None) entry["fault"] = describeFault(fault);
    record(describeEnvelope(envelope) + " -> " + outcomeOf(reply) + faultSuffix(fault), entry);

    // The offset shifts the server's apparent clock: -3600 makes the answer look an hour old. Only
    // envelope answers get this header here.
    if (sendDate_) response.set_header("Date", httpDate(static_cast<long long>(std::time(nullptr)) + dateOffset_));
    answer(response, fault, compactJson(reply) + "\n", kJson);
}

// GET only reports the faults in force; POST changes settings first and then reports the result in
// the same form.
void DevServer::handleControl(const httplib::Request& request, httplib::Response& response) {
    Json::Value reply(Json::objectValue);
    Json::Value entry(Json::objectValue);
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["interface"] = "control";

    std::string error;
    if (request.method == "POST") {
        Json::Value command;
        if (!parseJsonText(request.body, command, error) || !command.isObject()) {
            // The parser leaves its own message for malformed text; this one serves for valid JSON
            // that is not an object, such as a list.
            if (error.empty()) error = "a control request is a JSON object";
        } else {
            entry["request"] = command;
            // Checked before anything changes, so a bad request changes nothing.
            FaultTable check;
            if (command.isMember("faults")) check.applyAll(command["faults"], error);
            const Json::Value& date = command["dateOffset"];
            if (command.isMember("dateOffset") && !date.isNull() && !date.isInt64()) {
                error = "dateOffset is a number of seconds or null";
            }
            if (error.empty()) {
                if (command.isMember("dateOffset")) {
                    // null: answers carry no Date.
                    sendDate_ = !date.isNull();
                    if (!date.isNull()) dateOffset_ = date.asInt64();
                }
                // Clearing comes before the new faults are applied, so a single request can
                // replace the whole set. The other order would wipe what it had just added.
                if (command["clear"].isBool() && command["clear"].asBool()) faults_.clear();
                if (command.isMember("faults")) faults_.applyAll(command["faults"], error);
            }
        }
    }
    std::string line = "control ";
    if (error.empty()) {
        reply["ok"] = true;
        // Read back from the live table, so the caller sees the faults that now stand and not just
        // those it sent.
        reply["faults"] = faults_.describe();
        line += "faults=" + compactJson(reply["faults"]);
    } else {
        response.status = 400;
        reply["ok"] = false;
        reply["error"] = error;
        line += "refused: " + error;
    }
    entry["answer"] = reply;
    record(line, entry);
    response.set_content(compactJson(reply) + "\n", kJson);
}
