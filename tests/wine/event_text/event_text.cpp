// The texts Event Viewer shows for events, as the tests under Wine see them:
//   brimlock_event_text.exe PROGRAM REQUESTS
// PROGRAM is the file of a message table (pvBrimlock.exe), REQUESTS a UTF-8 file
// with one event a line: its full id in hexadecimal, then each insertion string
// after a tab. For each event it writes the text that FormatMessage makes from
// the program's message table with those strings, in UTF-8, and a NUL after it;
// "error <code>" where FormatMessage fails (317: no message of that id).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], length);
    return result;
}

std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], length, nullptr, nullptr);
    result.resize(static_cast<size_t>(length - 1));
    return result;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        parts.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    parts.push_back(line.substr(start));
    return parts;
}

std::string formatted(HMODULE program, DWORD id, const std::vector<std::wstring>& strings) {
    std::vector<DWORD_PTR> arguments;
    for (const std::wstring& text : strings) arguments.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
    arguments.push_back(0);
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       program, id, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                       reinterpret_cast<va_list*>(arguments.data()));
    if (length == 0) return "error " + std::to_string(GetLastError());
    std::string text = utf8(buffer);
    LocalFree(buffer);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: brimlock_event_text.exe PROGRAM REQUESTS\n");
        return 2;
    }
    const HMODULE program = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (program == nullptr) {
        std::fprintf(stderr, "cannot load %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::ifstream requests(argv[2], std::ios::binary);
    if (!requests) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    std::string line;
    while (std::getline(requests, line)) {
        if (line.empty()) continue;
        std::vector<std::string> parts = split(line);
        const DWORD id = static_cast<DWORD>(std::strtoul(parts[0].c_str(), nullptr, 16));
        std::vector<std::wstring> strings;
        for (size_t i = 1; i < parts.size(); ++i) strings.push_back(wide(parts[i]));
        const std::string text = formatted(program, id, strings);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\0', stdout);
    }
    FreeLibrary(program);
    return 0;
}
