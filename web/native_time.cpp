// The native side of the page's speed test: walks an archive in memory with
// the page's own walk over the native library, as the page's worker does
// over kelpo.wasm, several times, and prints the best time as JSON:
//   web_native_time ARCHIVE RUNS
//   {"best_ms": 23.1, "members": 1, "sound": 1, "bytes": 16777216}
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "page_walk.h"

namespace {

// Counts what came out, so that a walk that decoded nothing cannot pass for
// a fast one.
class Tally : public page::WalkListener {
 public:
  void Member(const page::MemberReport& member) override {
    ++members;
    if (member.verdict == page::Verdict::Ok) ++sound;
    if (member.bytes != nullptr) bytes += member.bytes->size();
  }
  void PassedOver(uint64_t, uint64_t, bool) override {}
  void Problem(const std::string&) override {}
  void Progress(uint64_t) override {}

  int members = 0;
  int sound = 0;
  uint64_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: web_native_time ARCHIVE RUNS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "web_native_time: cannot read %s\n", argv[1]);
    return 1;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  double best = 1e30;
  Tally last;
  for (int i = 0; i < runs; ++i) {
    Tally tally;
    auto start = std::chrono::steady_clock::now();
    page::Walk(archive, false, tally);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    last = tally;
  }
  std::printf("{\"best_ms\": %.3f, \"members\": %d, \"sound\": %d, \"bytes\": %llu}\n", best, last.members,
              last.sound, static_cast<unsigned long long>(last.bytes));
  return 0;
}
