// Times the CRC alone, every path that this CPU offers and UpdateCrcBlock
// itself, over one buffer of random bytes:
//   crc_speed BUFFER_BYTES CALL_BYTES RUNS
// A run walks the buffer in calls of CALL_BYTES (the last one shorter),
// each call going on from the CRC of the one before, and walks it again
// until it has covered at least 256 MiB, so that runs over a small buffer,
// which stays in the cache, take long enough to time. Prints one line per
// path: its name, the bytes of one run, and the median, fastest and slowest
// time of a run in seconds; "name unavailable" for a path this CPU lacks;
// and last "chosen NAME", the path that UpdateCrcBlock takes for long blocks
// on this CPU. The paths take turns run by run.
// Exits 1 when the paths disagree on the buffer's CRC.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "library/output/crc_fold.h"
#include "library/output/crc_table.h"

using namespace kelpo;

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint16_t Walk(CrcBlockFunction update, const std::vector<uint8_t>& buffer, size_t call) {
  uint16_t crc = 0;
  for (size_t at = 0; at < buffer.size(); at += call) {
    crc = update(crc, buffer.data() + at, std::min(call, buffer.size() - at));
  }
  return crc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: crc_speed BUFFER_BYTES CALL_BYTES RUNS\n");
    return 2;
  }
  const size_t size = std::strtoull(argv[1], nullptr, 10);
  const size_t call = std::strtoull(argv[2], nullptr, 10);
  const int runs = std::atoi(argv[3]);
  if (size == 0 || call == 0 || runs < 1) {
    std::fprintf(stderr, "crc_speed: sizes and runs must be positive\n");
    return 2;
  }
  std::vector<uint8_t> buffer(size);
  std::mt19937_64 random(1);
  for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
  const size_t walks = std::max<size_t>(1, ((size_t{256} << 20) + size - 1) / size);

  struct Timed {
    const char* name;
    CrcBlockFunction update;
    std::vector<double> seconds;
  };
  std::vector<Timed> timed = {{"UpdateCrcBlock", UpdateCrcBlock, {}}};
  for (CrcPath path : AllCrcPaths) timed.push_back({CrcPathName(path), CrcPathFunction(path), {}});

  const uint16_t expected = Walk(UpdateCrcBlockPortable, buffer, call);
  int status = 0;
  for (const Timed& t : timed) {
    if (t.update != nullptr && Walk(t.update, buffer, call) != expected) {  // also warms the caches
      std::fprintf(stderr, "crc_speed: %s disagrees with the portable path\n", t.name);
      status = 1;
    }
  }
  // The paths take turns, run by run, so that the machine's drift hits all
  // of them alike.
  for (int run = 0; run < runs; ++run) {
    for (Timed& t : timed) {
      if (t.update == nullptr) continue;
      double start = Now();
      uint16_t crc = 0;
      for (size_t w = 0; w < walks; ++w) crc ^= Walk(t.update, buffer, call);
      t.seconds.push_back(Now() - start);
      if (crc != (walks % 2 ? expected : 0)) status = 1;
    }
  }
  for (Timed& t : timed) {
    if (t.update == nullptr) {
      std::printf("%s unavailable\n", t.name);
      continue;
    }
    std::sort(t.seconds.begin(), t.seconds.end());
    std::printf("%s %zu %.6f %.6f %.6f\n", t.name, walks * size, t.seconds[t.seconds.size() / 2],
                t.seconds.front(), t.seconds.back());
  }
  std::printf("chosen %s\n", CrcPathName(ChosenCrcPath()));
  return status;
}
