// Reading one big zip entry whole, as an OpenRaster layer is read: an
// archive in memory with one entry of 267 MB (just under the picture file
// limit), stored, deflated and Zstandard-compressed, read by
// ZipReader::read with the picture file limit. Figures: wall and processor
// time per read, the rate, and the minor page faults of one read.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>

#include "../tests/support/zip_writer.hpp"
#include "archive/zip_reader.hpp"
#include "renderer_core/base/image_limits.hpp"

namespace {

using test_support::make_zip;
using test_support::ZipMethod;

constexpr std::size_t kEntryBytes = 267'000'000;

// Like the rows of a picture: runs of slowly changing bytes with a little
// noise, so deflate has work to do without taking long to write it.
const std::vector<std::uint8_t>& content() {
  static const auto bytes = [] {
    std::vector<std::uint8_t> v(kEntryBytes);
    std::minstd_rand rng(3);
    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i] = static_cast<std::uint8_t>(((i >> 6) & 0xff) + ((rng() >> 13) & 3));
    }
    return v;
  }();
  return bytes;
}

const std::vector<std::uint8_t>& archive_with(ZipMethod method) {
  static std::vector<std::uint8_t> zips[3];
  auto& z = zips[static_cast<int>(method == ZipMethod::Stored ? 0 : method == ZipMethod::Deflate ? 1 : 2)];
  if (z.empty()) z = make_zip({{"data/layer.png", content(), method}});
  return z;
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void BM_read_entry(benchmark::State& state, ZipMethod method) {
  const auto& zip_bytes = archive_with(method);
  auto zip = archive::ZipReader::open_bytes(zip_bytes);
  if (!zip.ok()) {
    state.SkipWithError(zip.error().message.c_str());
    return;
  }
  long faults = 0;
  for (auto _ : state) {
    const long before = minor_faults();
    auto data = zip->read("data/layer.png", renderer_core::kMaxImageFileBytes);
    faults = minor_faults() - before;
    if (!data.ok() || data->size() != kEntryBytes) {
      state.SkipWithError(data.ok() ? "short read" : data.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(data->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntryBytes));
  state.counters["page_faults"] = static_cast<double>(faults);
}

BENCHMARK_CAPTURE(BM_read_entry, stored, ZipMethod::Stored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_read_entry, deflate, ZipMethod::Deflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_read_entry, zstd, ZipMethod::Zstd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
