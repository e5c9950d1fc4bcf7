// A loopback HTTP server that hands out the files of one folder as fast as the
// socket takes them: GET /<name> answers 200 with the file, read in 1 MiB blocks.
// Both sides of the download benchmark fetch from it in the same run, so its own
// cost touches them alike.
//
// usage: file_server --root DIR [--port-file FILE]
// The first line on standard output is "listening on 127.0.0.1:PORT"; the port
// file, when asked for, is written after it with the port and a line feed.

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20;

// Plain file names only, so a request cannot leave the folder.
bool isPlainName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

struct OpenFile {
    std::FILE* file = nullptr;
    std::vector<char> block = std::vector<char>(kBlock);
    ~OpenFile() {
        if (file != nullptr) std::fclose(file);
    }
};

int usage() {
    std::fprintf(stderr, "usage: file_server --root DIR [--port-file FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--root") {
            root = argv[++i];
        } else if (arg == "--port-file") {
            portFile = argv[++i];
        } else {
            return usage();
        }
    }
    if (root.empty()) return usage();

    httplib::Server server;
    server.Get(R"(/([^/]+))", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        const std::filesystem::path path = std::filesystem::path(root) / name;
        std::error_code ec;
        if (!isPlainName(name) || !std::filesystem::is_regular_file(path, ec)) {
            response.status = 404;
            return;
        }
        const size_t size = static_cast<size_t>(std::filesystem::file_size(path, ec));
        auto open = std::make_shared<OpenFile>();
        open->file = std::fopen(path.c_str(), "rb");
        if (ec || open->file == nullptr) {
            response.status = 500;
            return;
        }
        // Reads follow the sink's offsets, which advance in order.
        response.set_content_provider(size, "application/octet-stream",
                                      [open](size_t offset, size_t length, httplib::DataSink& sink) {
                                          size_t want = length < kBlock ? length : kBlock;
                                          if (std::fseek(open->file, static_cast<long>(offset), SEEK_SET) != 0)
                                              return false;
                                          size_t got = std::fread(open->block.data(), 1, want, open->file);
                                          if (got == 0) return false;
                                          return sink.write(open->block.data(), got);
                                      });
    });

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "file_server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    if (!portFile.empty()) {
        // Written whole under another name and renamed, so a reader never sees half.
        const std::string partial = portFile + ".partial";
        std::ofstream(partial) << port << "\n";
        std::error_code ec;
        std::filesystem::rename(partial, portFile, ec);
        if (ec) {
            std::fprintf(stderr, "file_server: cannot write %s\n", portFile.c_str());
            return 1;
        }
    }
    return server.listen_after_bind() ? 0 : 1;
}
