// The transition function's table as docs/architecture.md shows it, computed from
// updateTransition itself: one row per event and case, one column per state of
// the record (and one for no record), each cell the step and, where it moves, the
// next state. The doc keeps the table between two marker lines; this program
// prints it, checks the doc's copy, or writes it there.
//
//   update_transition_table                prints the table
//   update_transition_table --check DOC    0 when DOC holds exactly this table
//   update_transition_table --write DOC    puts this table between DOC's markers

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "transition_cases.h"
#include "update/update_transition.h"

namespace {

using namespace transition_cases;

using K = UpdateEventKind;
using R = UpdateRole;
using S = UpdateState;

const char* const kBeginMarker = "<!-- update-transitions:begin (written by update_transition_table) -->\n";
const char* const kEndMarker = "<!-- update-transitions:end -->\n";

// No default: a new step without a name here fails the build.
const char* stepName(UpdateStep step) {
    switch (step) {
        case UpdateStep::Nothing:
            return "Nothing";
        case UpdateStep::Begin:
            return "Begin";
        case UpdateStep::RefuseByHost:
            return "RefuseByHost";
        case UpdateStep::RefuseUnreadable:
            return "RefuseUnreadable";
        case UpdateStep::SkipInProgress:
            return "SkipInProgress";
        case UpdateStep::ReportAgain:
            return "ReportAgain";
        case UpdateStep::WaitForWatcher:
            return "WaitForWatcher";
        case UpdateStep::Report:
            return "Report";
        case UpdateStep::KeepWatcher:
            return "KeepWatcher";
        case UpdateStep::CountStart:
            return "CountStart";
        case UpdateStep::WaitForInstaller:
            return "WaitForInstaller";
        case UpdateStep::AskRestart:
            return "AskRestart";
        case UpdateStep::RunProbes:
            return "RunProbes";
        case UpdateStep::ProbesFailed:
            return "ProbesFailed";
        case UpdateStep::AwaitExchange:
            return "AwaitExchange";
        case UpdateStep::Committed:
            return "Committed";
        case UpdateStep::CommitRefused:
            return "CommitRefused";
        case UpdateStep::Install:
            return "Install";
        case UpdateStep::RunInstaller:
            return "RunInstaller";
        case UpdateStep::AwaitGrace:
            return "AwaitGrace";
        case UpdateStep::Watch:
            return "Watch";
        case UpdateStep::RestartService:
            return "RestartService";
        case UpdateStep::RollBack:
            return "RollBack";
        case UpdateStep::StartService:
            return "StartService";
        case UpdateStep::Leave:
            return "Leave";
        case UpdateStep::OtherUpdate:
            return "OtherUpdate";
        case UpdateStep::InstallThroughMsi:
            return "InstallThroughMsi";
        case UpdateStep::SwapExecutable:
            return "SwapExecutable";
        case UpdateStep::AwaitsCommit:
            return "AwaitsCommit";
        case UpdateStep::OwnsPlace:
            return "OwnsPlace";
    }
    return "?";
}

const char* eventName(UpdateEventKind kind) {
    switch (kind) {
        case K::EntryArrives:
            return "EntryArrives";
        case K::UpdateBegins:
            return "UpdateBegins";
        case K::AgentStarts:
            return "AgentStarts";
        case K::AgentLoops:
            return "AgentLoops";
        case K::ProbesEnded:
            return "ProbesEnded";
        case K::WatcherNotStarted:
            return "WatcherNotStarted";
        case K::ReportAccepted:
            return "ReportAccepted";
        case K::WatcherStarts:
            return "WatcherStarts";
        case K::WatcherAsks:
            return "WatcherAsks";
        case K::FolderBackedUp:
            return "FolderBackedUp";
        case K::StepFailed:
            return "StepFailed";
        case K::InstallerStarts:
            return "InstallerStarts";
        case K::InstallerRuns:
            return "InstallerRuns";
        case K::InstallerEnded:
            return "InstallerEnded";
        case K::GraceEnded:
            return "GraceEnded";
        case K::RollbackBegins:
            return "RollbackBegins";
        case K::RollbackEnded:
            return "RollbackEnded";
        case K::ServiceStartFailed:
            return "ServiceStartFailed";
        case K::PackageRuns:
            return "PackageRuns";
        case K::StatusAsked:
            return "StatusAsked";
        case K::PlaceAsked:
            return "PlaceAsked";
    }
    return "?";
}

struct Row {
    const char* when;
    UpdateEvent event;
    bool pastDeadline = false;   // the record's deadline is now, not ahead
    bool restartWanted = false;  // the record asks the watcher for a restart
    bool noRecordOnly = false;   // a case that only a missing record can have
};

std::vector<Row> rows() {
    return {
        {"another package", with(ev(K::EntryArrives), [](UpdateEvent& e) { e.md5 = "other"; })},
        {"the same package", ev(K::EntryArrives)},
        {"another package, the last watcher still runs", with(ev(K::EntryArrives),
                                                              [](UpdateEvent& e) {
                                                                  e.md5 = "other";
                                                                  e.watcherRuns = true;
                                                              })},
        {"agentUpdates=0", with(ev(K::EntryArrives), [](UpdateEvent& e) { e.updatesRefused = true; })},
        {"a record file that cannot be read",
         with(ev(K::EntryArrives), [](UpdateEvent& e) { e.recordFileExists = true; }), false, false, true},
        {"", ev(K::UpdateBegins)},
        {"an agent process starts", ev(K::AgentStarts, R::AgentAtStart)},
        {"a process not counted at its start", with(newVersion(true), [](UpdateEvent& e) { e.startCounted = false; })},
        {"the new version, before its probes", newVersion(false)},
        {"the new version, probes passed, exchange accepted", newVersion(true)},
        {"the same, this iteration's exchange failed",
         with(newVersion(true), [](UpdateEvent& e) { e.exchangeAccepted = false; })},
        {"the same, no exchange ever accepted", with(newVersion(true),
                                                     [](UpdateEvent& e) {
                                                         e.exchangeAccepted = false;
                                                         e.anyExchangeAccepted = false;
                                                     })},
        {"the new version, past the deadline", newVersion(true), true},
        {"after its last pause for the installer's end",
         with(newVersion(true), [](UpdateEvent& e) { e.installerWaits = kInstallerEndChecks; })},
        {"a process that runs the replaced executable",
         with(newVersion(false), [](UpdateEvent& e) { e.executable = kExecutable + std::string(" (deleted)"); })},
        {"the same, restart asked before", with(newVersion(false),
                                                [](UpdateEvent& e) {
                                                    e.executable = kExecutable + std::string(" (deleted)");
                                                    e.restartAsked = true;
                                                })},
        {"failed", with(ev(K::ProbesEnded), [](UpdateEvent& e) { e.passed = false; })},
        {"passed, an exchange accepted", with(ev(K::ProbesEnded),
                                              [](UpdateEvent& e) {
                                                  e.passed = true;
                                                  e.anyExchangeAccepted = true;
                                              })},
        {"", ev(K::WatcherNotStarted)},
        {"", ev(K::ReportAccepted)},
        {"", ev(K::WatcherStarts)},
        {"the first watcher", ev(K::WatcherAsks, R::FirstWatcher)},
        {"a later watcher", ev(K::WatcherAsks, R::LaterWatcher)},
        {"the first watcher, a restart wanted", ev(K::WatcherAsks, R::FirstWatcher), false, true},
        {"a later watcher, at the deadline", ev(K::WatcherAsks, R::LaterWatcher), true},
        {"a watcher of another update",
         with(ev(K::WatcherAsks, R::FirstWatcher), [](UpdateEvent& e) { e.fileId = 1; })},
        {"", ev(K::FolderBackedUp)},
        {"the backup failed", with(ev(K::StepFailed), [](UpdateEvent& e) { e.text = "mvdir failed."; })},
        {"", ev(K::InstallerStarts)},
        {"", ev(K::InstallerRuns)},
        {"result 0", with(ev(K::InstallerEnded), [](UpdateEvent& e) { e.result = 0; })},
        {"result 3", with(ev(K::InstallerEnded), [](UpdateEvent& e) { e.result = 3; })},
        {"the old agent still runs", with(ev(K::GraceEnded), [](UpdateEvent& e) { e.passed = true; })},
        {"the old agent is gone", with(ev(K::GraceEnded), [](UpdateEvent& e) { e.passed = false; })},
        {"", with(ev(K::RollbackBegins), [](UpdateEvent& e) { e.text = "why"; })},
        {"", ev(K::RollbackEnded)},
        {"", ev(K::ServiceStartFailed)},
        {"the agent's product here, an MSI carried", with(ev(K::PackageRuns),
                                                          [](UpdateEvent& e) {
                                                              e.passed = true;
                                                              e.carriesMsi = true;
                                                          })},
        {"no product of the agent here", with(ev(K::PackageRuns), [](UpdateEvent& e) { e.carriesMsi = true; })},
        {"before the deadline", ev(K::StatusAsked)},
        {"at the deadline", ev(K::StatusAsked), true},
        {"", ev(K::PlaceAsked)},
    };
}

UpdateRecord recordIn(S state, const Row& row) {
    return transition_cases::recordIn(state, row.pastDeadline, row.restartWanted);
}

// "Step", "→ state: Step" when the state moves, "Step (written)" when only other
// fields of the record change; "-" for Nothing that changes nothing.
std::string cell(const std::optional<UpdateRecord>& before, const UpdateTransition& t) {
    const bool moved = before && t.record && t.record->state != before->state;
    if (moved) return std::string("→ ") + updateStateName(t.record->state) + ": " + stepName(t.step);
    if (t.changed) return std::string(stepName(t.step)) + " (written)";
    return t.step == UpdateStep::Nothing ? "-" : stepName(t.step);
}

bool everyEventHasARow(const std::vector<Row>& table) {
    bool all = true;
    for (int kind = 0; kind <= static_cast<int>(K::PlaceAsked); ++kind) {
        bool found = false;
        for (const Row& row : table) found = found || static_cast<int>(row.event.kind) == kind;
        if (!found) std::fprintf(stderr, "update_transition_table: no row for event %d\n", kind);
        all = all && found;
    }
    return all;
}

std::string table() {
    std::ostringstream out;
    out << "| event | case | no record |";
    for (int column = 0; column < kStates; ++column) out << ' ' << updateStateName(static_cast<S>(column)) << " |";
    out << "\n|---|---|---|";
    for (int column = 0; column < kStates; ++column) out << "---|";
    out << '\n';
    for (const Row& row : rows()) {
        out << "| " << eventName(row.event.kind) << " | " << row.when << " | "
            << cell(std::nullopt, updateTransition(std::nullopt, row.event)) << " |";
        for (int column = 0; column < kStates; ++column) {
            const UpdateRecord record = recordIn(static_cast<S>(column), row);
            out << ' ' << (row.noRecordOnly ? "" : cell(record, updateTransition(record, row.event))) << " |";
        }
        out << '\n';
    }
    return out.str();
}

bool readText(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The offsets of the text between the markers: after the begin line, up to the end line.
bool findSection(const std::string& doc, size_t& begin, size_t& end) {
    const size_t first = doc.find(kBeginMarker);
    if (first == std::string::npos) return false;
    begin = first + std::strlen(kBeginMarker);
    end = doc.find(kEndMarker, begin);
    return end != std::string::npos;
}

int check(const char* path, const std::string& expected) {
    std::string doc;
    size_t begin = 0;
    size_t end = 0;
    if (!readText(path, doc) || !findSection(doc, begin, end)) {
        std::fprintf(stderr, "update_transition_table: %s has no table between the markers\n", path);
        return 1;
    }
    const std::string actual = doc.substr(begin, end - begin);
    if (actual == expected) return 0;
    std::istringstream want(expected);
    std::istringstream have(actual);
    std::string wantLine;
    std::string haveLine;
    for (int line = 1;; ++line) {
        const bool moreWanted = static_cast<bool>(std::getline(want, wantLine));
        const bool moreHad = static_cast<bool>(std::getline(have, haveLine));
        if (!moreWanted && !moreHad) break;
        if (moreWanted && moreHad && wantLine == haveLine) continue;
        std::fprintf(stderr,
                     "update_transition_table: %s differs from updateTransition at line %d of its table:\n"
                     "  doc:  %s\n  code: %s\n"
                     "`cmake --build --preset ci --target transition-table` writes the table again\n",
                     path, line, moreHad ? haveLine.c_str() : "(none)", moreWanted ? wantLine.c_str() : "(none)");
        break;
    }
    return 1;
}

int write(const char* path, const std::string& expected) {
    std::string doc;
    size_t begin = 0;
    size_t end = 0;
    if (!readText(path, doc) || !findSection(doc, begin, end)) {
        std::fprintf(stderr, "update_transition_table: %s has no markers for the table\n", path);
        return 1;
    }
    doc.replace(begin, end - begin, expected);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << doc;
    out.close();
    if (out) return 0;
    std::fprintf(stderr, "update_transition_table: %s cannot be written\n", path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!everyEventHasARow(rows())) return 1;
    const std::string text = table();
    if (argc == 1) {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2], text);
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return write(argv[2], text);
    std::fprintf(stderr, "usage: update_transition_table [--check DOC | --write DOC]\n");
    return 2;
}
