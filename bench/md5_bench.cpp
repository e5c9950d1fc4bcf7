// Throughput of our Md5 beside OpenSSL's MD5 on the same buffers, in one run.
// Each size runs ours, then OpenSSL's, so drift of the machine's speed touches
// both alike; the last lines give the ratio ours/OpenSSL per size (from the
// median when --benchmark_repetitions is given).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "deploy/md5.h"

namespace {

// Fills a buffer the first time its size is asked for and hands out the same one afterwards. The
// seed is the size itself, so both hashes read identical bytes and a later run repeats them.
// Adding a size to the map does not move the earlier buffers, so references already returned stay
// valid.
const std::vector<unsigned char>& bufferOfSize(size_t size) {
    static std::map<size_t, std::vector<unsigned char>> buffers;
    std::vector<unsigned char>& buffer = buffers[size];
    if (buffer.size() != size) {
        std::mt19937 random(static_cast<uint32_t>(size));
        buffer.resize(size);
        for (unsigned char& byte : buffer) {
            byte = static_cast<unsigned char>(random());
        }
    }
    return buffer;
}

// The data is fetched before the loop, so filling it is not timed. Each iteration hashes the whole
// buffer with a new Md5. The length is narrowed to 32 bits, so a registered size must stay below 4
// GiB.
void hashOurs(benchmark::State& state) {
    const std::vector<unsigned char>& data = bufferOfSize(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Md5 md5;
        md5.update(data.data(), static_cast<uint32_t>(data.size()));
        benchmark::DoNotOptimize(md5.finish());
    }
    // Gives rise to the bytes_per_second counter, without which RatioReporter ignores the run.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void hashOpenSsl(benchmark::State& state) {
    const std::vector<unsigned char>& data = bufferOfSize(static_cast<size_t>(state.range(0)));
    // Fetched once, so the figure is the digest's and not the provider lookup's.
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (md5 == nullptr || context == nullptr) {
        // After this the loop below runs no iterations, and both free calls accept null, so no
        // early return is needed.
        state.SkipWithError("OpenSSL has no MD5");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // Starts the digest afresh, which lets one context serve every iteration.
        EVP_DigestInit_ex(context, md5, nullptr);
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    EVP_MD_CTX_free(context);
    EVP_MD_free(md5);
}

// The console table as usual, then the ratio ours/OpenSSL of each size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end()) {
                continue;
            }
            Figure& figure = figures_[{run.run_name.args, run.run_name.function_name}];
            // With repetitions, the mean and deviation arrive as aggregates too. Only the median
            // is kept, and none of them may enter the sum of single runs.
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    figure.median = rate->second.value;
                }
            } else {
                figure.sum += rate->second.value;
                ++figure.runs;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        // The keys of figures_ sort as text, which would put 1048576 before 65536.
        std::map<size_t, std::string> sizes;  // numeric order
        for (const auto& entry : figures_) {
            sizes[std::stoull(entry.first.first)] = entry.first.first;
        }
        for (const auto& size : sizes) {
            const auto ours = figures_.find({size.second, "ours"});
            const auto openssl = figures_.find({size.second, "openssl"});
            // A filter or a failed benchmark can leave a size with one side only, and then there
            // is no ratio to print.
            if (ours == figures_.end() || openssl == figures_.end()) {
                continue;
            }
            const double oursRate = ours->second.rate();
            const double opensslRate = openssl->second.rate();
            char line[160];
            // A ratio above 1 means ours is faster: 300 MiB/s against 600 MiB/s prints 0.500.
            std::snprintf(line, sizeof line,
                          "md5 %9zu bytes: ours %8.1f MiB/s, OpenSSL %8.1f MiB/s, ours/OpenSSL %.3f\n", size.first,
                          oursRate / 1048576.0, opensslRate / 1048576.0, oursRate / opensslRate);
            GetOutputStream() << line;
        }
        GetOutputStream().flush();
    }

private:
    struct Figure {
        double median = 0;
        double sum = 0;
        int runs = 0;
        // Without a median this is the mean of the single runs: 500 and 700 give 600.
        double rate() const { return median > 0 ? median : runs > 0 ? sum / runs : 0; }
    };
    std::map<std::pair<std::string, std::string>, Figure> figures_;  // (size, implementation)
};

}  // namespace

int main(int argc, char** argv) {
    // 65536, 1048576 and 67108864 bytes. The two names registered here are the ones Finalize looks
    // up, so they must change together.
    for (const int64_t size : {int64_t{64} << 10, int64_t{1} << 20, int64_t{64} << 20}) {
        benchmark::RegisterBenchmark("ours", hashOurs)->Arg(size);
        benchmark::RegisterBenchmark("openssl", hashOpenSsl)->Arg(size);
    }
    // Removes the flags it knows from argv, so whatever remains is reported as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
