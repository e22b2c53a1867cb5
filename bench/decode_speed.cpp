// The decoders' own speed, in process: for each method 1 to 9 and each size,
// one member packed in memory by the tests' own encoders, decoded again and
// again through kelpo::ArchiveReader from a MemorySource into a CrcOnlySink,
// so that neither the start of a process nor a file system takes part.
//   decode_speed [--sizes 64K,1M,16M] [--methods 1-9] [--data text,random]
//                [--runs 5] [--min-time 0.2] [--wall]
// A run decodes the member as many times as it takes to fill --min-time
// seconds (at least once); the figure is the median of --runs runs, in MB/s
// of decoded bytes (10^6 bytes a second), beside the fastest and slowest run.
// The time is the CPU time of the decoding thread, so that on a shared
// machine the time that other work takes the core away does not count (the
// decoding never waits: its source and sink are memory); --wall times by the
// clock instead.
// Every decode must end Ok with the header's CRC; else the row shows FAILED
// and the program exits 1.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelpo/kelpo.h"
#include "support/arc_writer.h"
#include "support/member_encodings.h"

namespace {

clockid_t Clock = CLOCK_THREAD_CPUTIME_ID;

double Now() {
  timespec ts;
  clock_gettime(Clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Options {
  std::vector<size_t> sizes = {size_t{64} << 10, size_t{1} << 20, size_t{16} << 20};
  std::vector<int> methods = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<std::string> data = {"text"};
  int runs = 5;
  double minTime = 0.2;
  bool wall = false;
};

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// "64K", "1M", "16M" or a plain count of bytes; 0 when it is none of these.
size_t ParseSize(const std::string& text) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  std::string unit(end);
  if (unit == "K" || unit == "k") return static_cast<size_t>(value) << 10;
  if (unit == "M" || unit == "m") return static_cast<size_t>(value) << 20;
  if (unit.empty()) return static_cast<size_t>(value);
  return 0;
}

std::string SizeText(size_t size) {
  char text[32];
  if (size >= (size_t{1} << 20) && size % (size_t{1} << 20) == 0) {
    std::snprintf(text, sizeof text, "%zu MiB", size >> 20);
  } else if (size >= 1024 && size % 1024 == 0) {
    std::snprintf(text, sizeof text, "%zu KiB", size >> 10);
  } else {
    std::snprintf(text, sizeof text, "%zu B", size);
  }
  return text;
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--wall") {
      options.wall = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--sizes") {
      options.sizes.clear();
      for (const std::string& item : Split(value)) {
        size_t size = ParseSize(item);
        if (size == 0) return false;
        options.sizes.push_back(size);
      }
    } else if (flag == "--methods") {
      options.methods.clear();
      for (const std::string& item : Split(value)) {
        int first = 0, last = 0;
        int fields = std::sscanf(item.c_str(), "%d-%d", &first, &last);
        if (fields == 1) last = first;
        if (fields < 1) return false;
        if (first < 1 || last > 9 || first > last) return false;
        for (int m = first; m <= last; ++m) options.methods.push_back(m);
      }
    } else if (flag == "--data") {
      options.data = Split(value);
      for (const std::string& kind : options.data) {
        if (kind != "text" && kind != "random") return false;
      }
    } else if (flag == "--runs") {
      options.runs = std::atoi(value.c_str());
      if (options.runs < 1) return false;
    } else if (flag == "--min-time") {
      options.minTime = std::atof(value.c_str());
      if (!(options.minTime > 0)) return false;
    } else {
      return false;
    }
  }
  return !options.sizes.empty() && !options.methods.empty() && !options.data.empty();
}

// The tests' own encoding of a method (never the one through compress).
const Encoding& EncodingOf(int method) {
  for (const Encoding& e : Encodings()) {
    if (e.method == method && !e.usesCompress) return e;
  }
  std::abort();
}

// One whole walk of the one-member archive: open, header, decode, finish.
// False unless the member decodes to its size and the header's CRC.
bool DecodeOnce(kelpo::ArchiveReader& reader, const Bytes& archive, size_t size) {
  kelpo::MemorySource source(archive);
  kelpo::MemberHeader header;
  kelpo::CrcOnlySink sink;
  if (!reader.Open(source).ok() || !reader.NextHeader(header).ok()) return false;
  if (!reader.Decode(sink).ok() || !reader.FinishMember().ok()) return false;
  return reader.MemberCrc() == header.crc && header.unpackedSize == size;
}

struct Figures {
  bool ok = true;
  double median = 0, fastest = 0, slowest = 0;  // MB/s
  long decodes = 0;
};

Figures Measure(kelpo::ArchiveReader& reader, const Bytes& archive, size_t size, const Options& options) {
  Figures figures;
  // One decode first, untimed: it checks the member and warms the tables.
  if (!DecodeOnce(reader, archive, size)) {
    figures.ok = false;
    return figures;
  }
  std::vector<double> rates;
  for (int run = 0; run < options.runs; ++run) {
    long count = 0;
    double started = Now(), elapsed = 0;
    do {
      if (!DecodeOnce(reader, archive, size)) {
        figures.ok = false;
        return figures;
      }
      ++count;
      elapsed = Now() - started;
    } while (elapsed < options.minTime);
    figures.decodes += count;
    rates.push_back(static_cast<double>(size) * static_cast<double>(count) / elapsed / 1e6);
  }
  std::sort(rates.begin(), rates.end());
  figures.median = rates.size() % 2 ? rates[rates.size() / 2]
                                    : (rates[rates.size() / 2 - 1] + rates[rates.size() / 2]) / 2;
  figures.slowest = rates.front();
  figures.fastest = rates.back();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: decode_speed [--sizes 64K,1M,16M] [--methods 1-9] [--data text,random]\n"
                 "                    [--runs 5] [--min-time 0.2] [--wall]\n");
    return 2;
  }
  if (options.wall) Clock = CLOCK_MONOTONIC;
  kelpo::ArchiveReader reader;
  if (!reader.Allocated()) {
    std::fprintf(stderr, "decode_speed: no memory for the reader\n");
    return 1;
  }
  std::printf("In-process decoding, MemorySource to CrcOnlySink: MB/s of decoded bytes, median of %d runs"
              " of at least %.2f s of %s each (fastest, slowest)\n",
              options.runs, options.minTime, options.wall ? "wall time" : "thread CPU time");
  std::printf("%-38s %-7s %-8s %10s %8s %10s %10s %8s\n", "method", "data", "size", "packed", "ratio", "MB/s",
              "fastest", "slowest");
  bool allOk = true;
  for (const std::string& kind : options.data) {
    for (int method : options.methods) {
      const Encoding& encoding = EncodingOf(method);
      for (size_t size : options.sizes) {
        Bytes raw = kind == "text" ? TextBytes(size, 7) : RandomBytes(size, 7);
        ArcMember member = EncodedMember(encoding, "BENCH.DAT", raw);
        const size_t packed = member.packed.size();
        const Bytes archive = ArchiveBytes({member});
        raw.clear();
        raw.shrink_to_fit();
        Figures f = Measure(reader, archive, size, options);
        std::printf("%-38s %-7s %-8s %10zu %8.3f ", encoding.desc.c_str(), kind.c_str(), SizeText(size).c_str(),
                    packed, static_cast<double>(packed) / static_cast<double>(size));
        if (f.ok) {
          std::printf("%10.1f %10.1f %8.1f\n", f.median, f.fastest, f.slowest);
        } else {
          std::printf("%10s\n", "FAILED");
          allOk = false;
        }
        std::fflush(stdout);
      }
    }
  }
  return allOk ? 0 : 1;
}
