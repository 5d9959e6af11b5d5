// Encoding and decoding of full scans on the Zeva wire, 1081 steps a scan.
//
// Reports bytes per second of wire text, then a line per run with the ratio to its reference
// rate: 1 GB/s of encoded output, 500 MB/s of decoded input (a ratio of 1 or more meets it).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/devices/zeva/zeva_decoders.h"

namespace {

using namespace kv::devices;
using namespace kv::devices::zeva;

// Times the encoder and decoder on one generated scan per kind of data, built before the timed
// loop so that only the codec is measured. The kind arrives as the benchmark argument and picks
// the scan's contents and the matching encoder or decoder path. The decode runs take their input
// from encode_stream_frame, so a change to the encoder's output changes what they measure. Each
// run ends in report(), which stores the reference rate as a counter, and RatioReporter later
// divides the measured rate by it.
constexpr std::size_t kSteps = 1081;
constexpr double kEncodeTarget = 1e9;
constexpr double kDecodeTarget = 500e6;

// The values are the arguments 0 to 2 that kinds() registers and each run casts back, so
// reordering the enumerators changes what an argument selects.
enum class Kind { kDistance, kDistanceIntensity, kThreeEchoIntensity };

// The fixed seed gives the same scan on every call with one kind. Distances still differ between
// kinds, because all values come from one generator in turn: step 1's distance is the second value
// drawn for kDistance but the third for kDistanceIntensity.
ScanResult make_scan(Kind kind) {
  std::mt19937 rng(1081);
  std::uniform_int_distribution<int> distance(20, 30000);
  std::uniform_int_distribution<int> intensity(0, 12000);
  ScanResult scan;
  scan.timestamp_ns = 123'456'789'000;
  for (std::size_t i = 0; i < kSteps; ++i) {
    scan.distances.push_back(static_cast<std::uint16_t>(distance(rng)));
    if (kind != Kind::kDistance)
      scan.intensities.push_back(static_cast<std::uint16_t>(intensity(rng)));
    // Echo values are drawn on their own, so the first echo does not repeat the step's entry in
    // distances.
    if (kind == Kind::kThreeEchoIntensity) {
      EchoRecord record;
      record.count = 3;
      for (std::size_t k = 0; k < 3; ++k) {
        record.distance[k] = static_cast<std::uint16_t>(distance(rng));
        record.intensity[k] = static_cast<std::uint16_t>(intensity(rng));
      }
      scan.echoes.push_back(record);
    }
  }
  return scan;
}

StreamKind kind_bytes(Kind kind) {
  switch (kind) {
    case Kind::kDistance:
      return {1, 0, 0, 0};
    case Kind::kDistanceIntensity:
      return {1, 0, 1, 0};
    case Kind::kThreeEchoIntensity:
      return {1, 1, 1, 0};
  }
  // Reached only by a value outside the enumerators, which then counts as plain distance.
  return {1, 0, 0, 0};
}

// Call it after the timed loop, when the iteration count is final. The library turns the byte
// total into the bytes_per_second counter; RatioReporter looks up target_Bps by name, so both
// places must agree on it.
void report(benchmark::State& state, std::size_t bytes_per_iteration, double target) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes_per_iteration) * state.iterations());
  state.counters["target_Bps"] = target;
}

// The whole streamed frame, as the stream hub sends it: one allocation per frame.
void BM_EncodeStreamFrame(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const ScanResult scan = make_scan(kind);
  std::size_t size = 0;
  for (auto _ : state) {
    auto frame =
        encode_stream_frame(kind_bytes(kind), "MD0000108001000", scan, false, IoFrame{}, false);
    // The frame is gone when the iteration ends, so its size is kept for the report.
    size = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  report(state, size, kEncodeTarget);
}

// The data block alone into a reused buffer: no allocation at all once warm.
void BM_EncodeBlock(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const ScanResult scan = make_scan(kind);
  Buffer buffer;
  buffer.reserve(64 * 1024);
  for (auto _ : state) {
    // Clearing at the start of an iteration leaves the last block in place after the loop, so
    // buffer.size() then gives the bytes of one iteration.
    buffer.clear();
    switch (kind) {
      case Kind::kDistance:
        encode_distance_block(buffer, scan.distances);
        break;
      case Kind::kDistanceIntensity:
        encode_distance_intensity_block(buffer, scan.distances, scan.intensities);
        break;
      case Kind::kThreeEchoIntensity:
        encode_multiecho_intensity_block(buffer, scan.echoes);
        break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  report(state, buffer.size(), kEncodeTarget);
}

// Decodes each reply with the decoder for its kind and overwrites the previous result, while
// malformed adds up over the whole run.
class Sink final : public IZevaClientHandler {
 public:
  explicit Sink(Kind kind) : kind_(kind) {}
  void on_reply(const ZevaReply& reply) override {
    switch (kind_) {
      case Kind::kDistance:
        decoded = decode_distance_reply(reply);
        break;
      case Kind::kDistanceIntensity:
        decoded = decode_distance_intensity_reply(reply);
        break;
      case Kind::kThreeEchoIntensity:
        decoded = decode_multiecho_intensity_reply(reply);
        break;
    }
  }
  void on_malformed(std::string_view, std::string_view) override { ++malformed; }
  std::optional<DecodedScan> decoded;
  int malformed = 0;

 private:
  Kind kind_;
};

// The client half end to end: lines assembled and checked, then decoded into steps.
void BM_DecodeFrame(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const auto bytes = encode_stream_frame(kind_bytes(kind), "MD0000108001000", make_scan(kind),
                                         false, IoFrame{}, false);
  const std::string_view text(bytes.data(), bytes.size());
  auto sink = std::make_shared<Sink>(kind);
  ZevaClient client(sink);
  for (auto _ : state) {
    std::size_t start = 0;
    while (start < text.size()) {
      // Each line is passed with its line feed: for "ab\ncd\n" the calls get 3 bytes from 0, then
      // 3 from 3. The text must end in a line feed, since npos + 1 wraps to 0 and the loop would
      // start over.
      const std::size_t lf = text.find('\n', start);
      client.feed_line(text.substr(start, lf - start + 1));
      start = lf + 1;
    }
    benchmark::DoNotOptimize(sink->decoded);
  }
  // Checked once, outside the timing: the malformed count covers every iteration, the step count
  // only the last decoded scan.
  if (sink->malformed != 0 || !sink->decoded || sink->decoded->ranges.size() != kSteps) {
    state.SkipWithError("frame did not decode");
  }
  report(state, bytes.size(), kDecodeTarget);
}

// The decoder alone on an assembled reply.
void BM_DecodeReply(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const auto bytes = encode_stream_frame(kind_bytes(kind), "MD0000108001000", make_scan(kind),
                                         false, IoFrame{}, false);
  auto sink = std::make_shared<Sink>(kind);
  ZevaClient client(sink);
  ZevaReply reply;
  {
    // Copies the reply out through a pointer, so the line assembly happens once here and stays out
    // of the timed loop.
    struct Capture final : IZevaClientHandler {
      ZevaReply* out;
      explicit Capture(ZevaReply* o) : out(o) {}
      void on_reply(const ZevaReply& r) override { *out = r; }
      void on_malformed(std::string_view, std::string_view) override {}
    };
    ZevaClient capture(std::make_shared<Capture>(&reply));
    const std::string_view text(bytes.data(), bytes.size());
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t lf = text.find('\n', start);
      capture.feed_line(text.substr(start, lf - start + 1));
      start = lf + 1;
    }
  }
  for (auto _ : state) {
    sink->on_reply(reply);
    benchmark::DoNotOptimize(sink->decoded);
  }
  // Counts the whole frame's bytes, as BM_DecodeFrame does, so the two rates can be compared
  // directly.
  report(state, bytes.size(), kDecodeTarget);
}

void kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("kind");  // 0 distance, 1 distance+intensity, 2 three echoes with intensity
  for (int k = 0; k < 3; ++k) b->Arg(k);
}

BENCHMARK(BM_EncodeStreamFrame)->Apply(kinds);
BENCHMARK(BM_EncodeBlock)->Apply(kinds);
BENCHMARK(BM_DecodeFrame)->Apply(kinds);
BENCHMARK(BM_DecodeReply)->Apply(kinds);

// The console output plus, for each run, its rate as a multiple of the reference.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Runs without both counters get no ratio line, and a zero target is skipped before the
  // division. A rate of 2.5e9 against 1e9 prints 2500 MB/s = 2.5x the 1000 MB/s target.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      const auto target = run.counters.find("target_Bps");
      if (rate == run.counters.end() || target == run.counters.end() || target->second.value <= 0) {
        continue;
      }
      GetOutputStream() << "  " << run.benchmark_name() << ": " << rate->second.value / 1e6
                        << " MB/s = " << rate->second.value / target->second.value << "x the "
                        << target->second.value / 1e6 << " MB/s target\n";
    }
  }
};

}  // namespace

// Written out because BENCHMARK_MAIN() would not use RatioReporter. Initialize must come first: it
// removes the flags it knows, and whatever remains is reported as unrecognized and ends the
// program with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
