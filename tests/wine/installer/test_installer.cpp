// A Windows installer for the agent's tests under Wine. The agent runs a package
// as installer.exe with no arguments, so what this one does is read from text
// appended to the program file (Windows ignores bytes after the image):
//   @@target=<module folder>   (the development server writes the installPath in)
//   @@exit=<status>            the installer's exit status (default 0)
//   @@version=<text>           written to <module folder>\version.txt
//   @@hang=1                   sleeps for ever before it lays anything out
// It lays out the module folder with the three scripts the agent runs, and copies
// itself to bin\helper.exe, which the probe runs when the test asks it to hang:
//   admin\trystart.bat   exit 1 (running); 0 once the file "failing" exists; its
//                        first command runs "helper.exe hang" while the file
//                        "hang" exists
//   admin\stop.bat       appends to stops.log, exit 0
//   admin\uninstall.bat  removes bin\ and version.txt, exit 0
// Every script appends one line to the folder's calls.log. "helper.exe hang" sleeps
// for ever, appending its process id to hung.log first.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string readOwnFile() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length == sizeof path) return "";
    std::string text;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return "";
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    std::fclose(file);
    return text;
}

// The value of the last "@@key=" line of the appended text, or the fallback.
std::string setting(const std::string& text, const std::string& key, const std::string& fallback) {
    const std::string marker = "\n@@" + key + "=";
    const size_t at = text.rfind(marker);
    if (at == std::string::npos) return fallback;
    const size_t begin = at + marker.size();
    const size_t end = text.find_first_of("\r\n", begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool writeText(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

int hang(const std::string& folder) {
    FILE* file = std::fopen((folder + "\\hung.log").c_str(), "ab");
    if (file != nullptr) {
        std::fprintf(file, "%lu\r\n", GetCurrentProcessId());
        std::fclose(file);
    }
    for (;;) Sleep(1000);
}

const char* const kTrystart =
    "@echo off\r\n"
    "if exist \"%~dp0..\\hang\" \"%~dp0..\\bin\\helper.exe\" hang\r\n"
    "echo trystart>>\"%~dp0..\\calls.log\"\r\n"
    "if exist \"%~dp0..\\failing\" exit /b 0\r\n"
    "exit /b 1\r\n";
const char* const kStop =
    "@echo off\r\n"
    "echo stop>>\"%~dp0..\\calls.log\"\r\n"
    "exit /b 0\r\n";
// Removes what it can: Wine's cmd keeps the running batch file open, so the script
// cannot remove its own folder there.
std::string uninstallScript(const std::string& target) {
    return "@echo off\r\n"
           "echo uninstall>>\"" +
           target +
           "\\..\\uninstalled.log\"\r\n"
           "rmdir /s /q \"" +
           target +
           "\\bin\"\r\n"
           "del /q \"" +
           target +
           "\\version.txt\"\r\n"
           "exit /b 0\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    char own[MAX_PATH];
    GetModuleFileNameA(nullptr, own, sizeof own);
    if (argc == 2 && std::string(argv[1]) == "hang") {
        std::string folder(own);
        folder = folder.substr(0, folder.find_last_of('\\'));  // bin
        return hang(folder.substr(0, folder.find_last_of('\\')));
    }
    const std::string text = readOwnFile();
    const std::string target = setting(text, "target", "");
    if (target.size() < 3 || target[1] != ':') {
        std::fprintf(stderr, "test installer: no install path was written in\n");
        return 2;
    }
    if (setting(text, "hang", "0") == "1") {
        for (;;) Sleep(1000);
    }
    const int status = std::atoi(setting(text, "exit", "0").c_str());
    CreateDirectoryA(target.c_str(), nullptr);
    CreateDirectoryA((target + "\\admin").c_str(), nullptr);
    CreateDirectoryA((target + "\\bin").c_str(), nullptr);
    const bool laidOut = writeText(target + "\\admin\\trystart.bat", kTrystart) &&
                         writeText(target + "\\admin\\stop.bat", kStop) &&
                         writeText(target + "\\admin\\uninstall.bat", uninstallScript(target)) &&
                         writeText(target + "\\version.txt", setting(text, "version", "1")) &&
                         CopyFileA(own, (target + "\\bin\\helper.exe").c_str(), FALSE);
    if (!laidOut) {
        std::fprintf(stderr, "test installer: cannot write %s\n", target.c_str());
        return 3;
    }
    std::printf("test installer: version %s in %s, exit %d\n", setting(text, "version", "1").c_str(), target.c_str(),
                status);
    return status;
}
