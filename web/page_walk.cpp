#include "page_walk.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>

namespace page {

namespace {

constexpr uint64_t MiB = 1 << 20;

// A memory sink that tells how far through the member it is, once a MiB.
class ProgressSink : public kelpo::MemorySink {
 public:
  ProgressSink(const kelpo::MemberHeader& header, WalkListener& listener)
      : header_(header), listener_(listener) {
    // Room for what the header promises, when that is believable for its
    // packed size, so the bytes are not copied as they grow. A header that
    // claims more than memory holds only loses the head start.
    uint64_t believable = std::min<uint64_t>({header.unpackedSize, 1024 * uint64_t{header.packedSize} + MiB,
                                              256 * MiB});
    try {
      bytes.reserve(believable);
    } catch (const std::bad_alloc&) {
    }
  }
  int Write(const uint8_t* data, size_t count) override {
    int error = 0;
    try {
      error = kelpo::MemorySink::Write(data, count);
    } catch (const std::bad_alloc&) {
      // The walk stops at the next member, having told of this one.
      outOfMemory = true;
      return ENOMEM;
    }
    if (bytes.size() >= reported_ + MiB) {
      reported_ = bytes.size();
      double part = header_.unpackedSize == 0 ? 1.0 : std::min(1.0, double(bytes.size()) / header_.unpackedSize);
      listener_.Progress(header_.offset + header_.Size() + uint64_t(part * header_.packedSize));
    }
    return error;
  }

  bool outOfMemory = false;

 private:
  const kelpo::MemberHeader header_;
  WalkListener& listener_;
  size_t reported_ = 0;
};

std::string Number(uint64_t n) { return std::to_string(n); }

// The page's side of the library's walk: every member decoded into memory
// and reported with the library's verdict, in the page's words where the
// page has words of its own.
class PageListener : public kelpo::WalkListener {
 public:
  PageListener(uint64_t size, bool salvage, page::WalkListener& listener)
      : size_(size), salvage_(salvage), listener_(listener) {}

  kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& m) override {
    // Bytes that do not fit in memory end the walk at the next member.
    if (outOfMemory) return kelpo::MemberAnswer::Stop();
    const std::string where = "the member at offset " + Number(m.header.offset);
    if (m.markerDamaged) listener_.Problem(where + " was found with a damaged marker");
    if (m.overlap > 0) {
      listener_.Problem(where + " starts " + Number(m.overlap) + " bytes inside the data of the member before it");
    }
    sink_.emplace(m.header, listener_);
    return kelpo::MemberAnswer::DecodeInto(*sink_);
  }

  void MemberEnds(const kelpo::MemberResult& r) override {
    if (r.overBudget) {
      listener_.Problem("the member at offset " + Number(r.header.offset) +
                        " was not decoded: it overlaps members already decoded further than salvage allows");
      sink_.reset();
      return;
    }
    MemberReport report;
    report.header = r.header;
    report.verdict = r.verdict;
    report.reason = r.reason;
    report.end = std::min<uint64_t>(r.end, size_);
    if (r.verdict != Verdict::Unsupported) report.bytes = &sink_->bytes;
    if (sink_->outOfMemory) {
      outOfMemory = true;
      report.verdict = Verdict::Damaged;
      report.reason = "not decoded whole: there is not enough memory for it";
    }
    listener_.Member(report);
    listener_.Progress(report.end);
    sink_.reset();
  }

  void PassedOver(const kelpo::Stretch& s) override {
    listener_.PassedOver(s.offset, s.length, s.beforeFirst);
    listener_.Progress(s.offset + s.length);
  }

  WalkEnd EndOf(const kelpo::ArchiveEnd& e) const {
    using How = kelpo::ArchiveEnd::How;
    if (outOfMemory) return {"damaged", "not enough memory for the member's bytes; the rest of the archive was not read"};
    switch (e.how) {
      case How::Marker:
        return {"marker", ""};
      case How::EndOfFile:
        return {"end-of-file", ""};
      case How::NotAnArchive:
        if (!salvage_ && e.outcome == kelpo::Outcome::MissingMarker) {
          return {"damaged", e.reason + " (with Salvage ticked, members further on may be found)"};
        }
        return {"damaged", e.reason};
      case How::Damaged:
        if (!salvage_ && e.outcome == kelpo::Outcome::MissingMarker) return {"damaged", e.reason + " (Salvage may find more)"};
        return {"damaged", e.reason};
      case How::Stopped:
        break;
    }
    return {"damaged", e.reason};
  }

  bool outOfMemory = false;

 private:
  uint64_t size_;
  bool salvage_;
  page::WalkListener& listener_;
  std::optional<ProgressSink> sink_;
};

}  // namespace

WalkEnd Walk(std::string_view archive, bool salvage, WalkListener& listener) {
  kelpo::WalkOptions options;
  options.salvage = salvage;
  kelpo::Walk walk(options);
  PageListener page(archive.size(), salvage, listener);
  return page.EndOf(walk.Run(archive, page));
}

}  // namespace page
