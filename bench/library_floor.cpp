// The least memory any agent built on the agent's libraries can idle in: a program
// that loads libcurl and jsoncpp as pvBrimlock does, initialises libcurl the same
// way, fetches one answer over loopback, parses and writes it with jsoncpp, and
// then sleeps. memory.sh samples it beside the agent, so the difference between
// the two is the agent's own cost.
//
// usage: library_floor URL READY_FILE
// Creates READY_FILE once the transfer is done, then sleeps until it is killed.

#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

size_t collect(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL READY_FILE\n", argv[0]);
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 1;
    std::string body;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return 1;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        std::fprintf(stderr, "library_floor: %s\n", curl_easy_strerror(code));
        return 1;
    }
    Json::Value document;
    Json::Reader reader;
    const std::string text = "{\"returnCode\":0,\"returnData\":[],\"body\":\"" + std::to_string(body.size()) + "\"}";
    if (!reader.parse(text, document, false)) return 1;
    Json::FastWriter writer;
    if (writer.write(document).empty()) return 1;

    std::ofstream(argv[2]) << "ready\n";
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
