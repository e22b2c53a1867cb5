// What kelpo.wasm offers the page's worker: a buffer for the archive's bytes,
// and the walk over them, which hands each member to the worker's script as
// it is decoded. Pointers and sizes reach the script as unsigned numbers.
#include <emscripten.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "kelpo/members.h"
#include "page_walk.h"

// Each member: its header's fields, its name as shown and as a file's
// (null when it names no file), its method's name, its date as a calendar
// value and as a listing shows it (null when the fields make no real date),
// its verdict and why, where it ends, and its bytes (has == 0 when it was
// not decoded). The script copies the bytes out before the call returns,
// and is told how long the copy took.
EM_JS(void, PageMember,
      (const uint8_t* name, int nameLength, const char* shownName, const char* fileName, int method,
       const char* methodName, double packedSize, double size, int crc, int dosDate, int dosTime, const int* moment,
       const char* momentText, double offset, double end, const char* verdict, const char* reason, const uint8_t* bytes,
       double byteCount, int has),
      {
        var heap = HEAPU8;
        var at = bytes >>> 0;
        var from = performance.now();
        var copy = has ? heap.slice(at, at + byteCount) : null;
        var when = moment ? HEAP32.subarray(moment >>> 2, (moment >>> 2) + 6) : null;
        Module['onMember']({
          'name' : heap.slice(name >>> 0, (name >>> 0) + nameLength),
          'shown_name' : UTF8ToString(shownName),
          'file_name' : fileName ? UTF8ToString(fileName) : null,
          'method' : method,
          'method_name' : UTF8ToString(methodName),
          'packed_size' : packedSize,
          'size' : size,
          'crc' : crc,
          'dos_date' : dosDate,
          'dos_time' : dosTime,
          'date_time' : when ? {
            'year' : when[0], 'month' : when[1], 'day' : when[2],
            'hour' : when[3], 'minute' : when[4], 'second' : when[5], 'text' : UTF8ToString(momentText)
          } : null,
          'offset' : offset,
          'end' : end,
          'status' : UTF8ToString(verdict),
          'reason' : UTF8ToString(reason)
        }, copy, performance.now() - from);
      });

// Bytes 0x80 to 0xFF read as code page 437, for the page's view of a
// member's bytes as DOS text.
EM_JS(void, PageCodePage, (const char* upperHalf), { Module['onCodePage'](UTF8ToString(upperHalf)); });

EM_JS(void, PagePassedOver, (double offset, double length, int stub),
      { Module['onPassedOver'](offset, length, stub != 0); });

EM_JS(void, PageProblem, (const char* text), { Module['onProblem'](UTF8ToString(text)); });

EM_JS(void, PageProgress, (double position), { Module['onProgress'](position); });

EM_JS(void, PageEnd, (const char* end, const char* error),
      { Module['onEnd'](UTF8ToString(end), UTF8ToString(error)); });

namespace {

class ScriptListener : public page::WalkListener {
 public:
  void Member(const page::MemberReport& m) override {
    const kelpo::MemberHeader& h = m.header;
    std::string_view name = h.Name();
    const std::string shown = kelpo::Cp437ToShownName(name);
    // The page's files are named as the program names them with --cp437: a
    // browser saves names in Unicode.
    const kelpo::SafeName file = kelpo::MemberFileName(name, kelpo::FileNameRules::Cp437);
    const std::string method = kelpo::MethodName(h.method);
    int moment[6] = {};
    const std::optional<kelpo::DosDateTime> when = kelpo::DecodeDosDateTime(h.date, h.time);
    const std::string text = when ? kelpo::FormatDateTime(*when) : std::string();
    if (when) {
      moment[0] = when->year;
      moment[1] = when->month;
      moment[2] = when->day;
      moment[3] = when->hour;
      moment[4] = when->minute;
      moment[5] = when->second;
    }
    PageMember(reinterpret_cast<const uint8_t*>(name.data()), static_cast<int>(name.size()), shown.c_str(),
               kelpo::IsFileName(file.name) ? file.name.c_str() : nullptr, h.method, method.c_str(), h.packedSize,
               h.unpackedSize, h.crc, h.date, h.time, when ? moment : nullptr, text.c_str(),
               static_cast<double>(h.offset), static_cast<double>(m.end), kelpo::VerdictWord(m.verdict), m.reason.c_str(),
               m.bytes != nullptr ? reinterpret_cast<const uint8_t*>(m.bytes->data()) : nullptr,
               m.bytes != nullptr ? static_cast<double>(m.bytes->size()) : 0, m.bytes != nullptr);
  }
  void PassedOver(uint64_t offset, uint64_t length, bool stub) override {
    PagePassedOver(static_cast<double>(offset), static_cast<double>(length), stub);
  }
  void Problem(const std::string& text) override { PageProblem(text.c_str()); }
  void Progress(uint64_t position) override { PageProgress(static_cast<double>(position)); }
};

uint8_t* archive = nullptr;
size_t archiveSize = 0;

}  // namespace

extern "C" {

// Room for an archive of `size` bytes, in place of the last one; null when
// there is not enough memory.
EMSCRIPTEN_KEEPALIVE uint8_t* PageArchiveBuffer(size_t size) {
  std::free(archive);
  archive = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  archiveSize = archive != nullptr ? size : 0;
  return archive;
}

// Walks the archive in the buffer; with `salvage`, finding members after
// damage and behind a stub. The buffer is given back at the end.
EMSCRIPTEN_KEEPALIVE void PageWalkArchive(int salvage) {
  std::string upperHalf;
  for (int byte = 0x80; byte <= 0xFF; ++byte) upperHalf += kelpo::Cp437ToUtf8(std::string(1, static_cast<char>(byte)));
  PageCodePage(upperHalf.c_str());
  ScriptListener listener;
  page::WalkEnd end = page::Walk(std::string_view(reinterpret_cast<const char*>(archive), archiveSize),
                                 salvage != 0, listener);
  PageArchiveBuffer(0);
  PageEnd(end.end.c_str(), end.error.c_str());
}
}
