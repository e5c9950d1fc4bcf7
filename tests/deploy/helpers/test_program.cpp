// A program for the deployment tests to run directly (not through a shell):
//   test_program exit N             ends with exit code N
//   test_program args FILE WORD...  writes each WORD on a line of FILE, ends with 0
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "exit" && argc == 3) return std::atoi(argv[2]);
    if (command == "args" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::trunc);
        for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
        return out ? 0 : 1;
    }
    return 99;
}
