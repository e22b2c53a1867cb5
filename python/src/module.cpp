// kelpo._kelpo: the C++ half of the Python module. It opens an archive over a
// file, bytes or a Python file object, walks it once for its members, and
// decodes a member on demand into bytes, a file or a pulled stream, with the
// interpreter lock released while the library works. The Python half
// (kelpo/__init__.py) shapes these calls like zipfile's and raises the
// exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "program/host/host.h"
#include "kelpo/kelpo.h"
#include "kelpo/members.h"
#include "program/main/output_file.h"

namespace py = pybind11;

namespace {

using kelpo::Outcome;
using kelpo::Status;
using kelpo::Verdict;

// A Python binary file object as the archive's source. Its calls run with the
// interpreter lock, taken here since the reader calls from code that let go
// of it. A Python exception is kept, for the caller to raise once the library
// has returned, and read as EIO meanwhile.
class PythonFileSource : public kelpo::ByteSource {
 public:
  explicit PythonFileSource(py::object file) : file_(std::move(file)) {
    seekable_ = file_.attr("seekable")().cast<bool>();
    if (seekable_) {
      start_ = file_.attr("tell")().cast<uint64_t>();
      uint64_t end = file_.attr("seek")(0, 2).cast<uint64_t>();
      file_.attr("seek")(start_);
      size_ = end >= start_ ? end - start_ : 0;
    }
  }
  int Read(uint8_t* destination, size_t count, size_t& got) override {
    py::gil_scoped_acquire gil;
    try {
      py::memoryview view = py::memoryview::from_memory(destination, static_cast<py::ssize_t>(count));
      py::object read = file_.attr("readinto")(view);
      // None: a non-blocking file without bytes now, which a walk cannot wait for.
      if (read.is_none()) return EAGAIN;
      long n = py::int_(read).cast<long>();
      if (n < 0 || static_cast<size_t>(n) > count) return EIO;
      got = static_cast<size_t>(n);
      return 0;
    } catch (py::error_already_set& e) {
      Keep(e);
      return EIO;
    } catch (std::exception&) {
      // readinto gave what is no count of bytes.
      return EIO;
    }
  }
  int Seek(uint64_t offset) override {
    if (!seekable_) return ESPIPE;
    py::gil_scoped_acquire gil;
    try {
      file_.attr("seek")(start_ + offset);
      return 0;
    } catch (py::error_already_set& e) {
      Keep(e);
      return EIO;
    } catch (std::exception&) {
      return EIO;
    }
  }
  bool KnownSize(uint64_t& size) override {
    if (!seekable_) return false;
    size = size_;
    return true;
  }
  // Raises the first exception a call of the file object raised, once.
  void RaiseKept() {
    if (!kept_) return;
    std::unique_ptr<py::error_already_set> kept = std::move(kept_);
    throw std::move(*kept);
  }

 private:
  void Keep(py::error_already_set& e) {
    if (!kept_) kept_ = std::make_unique<py::error_already_set>(std::move(e));
  }
  py::object file_;
  bool seekable_ = false;
  uint64_t start_ = 0;
  uint64_t size_ = 0;
  std::unique_ptr<py::error_already_set> kept_;
};

// Writes to a descriptor that the Python caller owns and closes.
class DescriptorSink : public kelpo::Sink {
 public:
  explicit DescriptorSink(int descriptor) : descriptor_(descriptor) {}
  int Write(const uint8_t* bytes, size_t count) override { return HostWriteAll(descriptor_, bytes, count); }

 private:
  int descriptor_;
};

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "Ok";
    case Outcome::EndOfArchive: return "EndOfArchive";
    case Outcome::MemberEndsEarly: return "MemberEndsEarly";
    case Outcome::MissingMarker: return "MissingMarker";
    case Outcome::TruncatedHeader: return "TruncatedHeader";
    case Outcome::CrcMismatch: return "CrcMismatch";
    case Outcome::InvalidTree: return "InvalidTree";
    case Outcome::BadCodeWidth: return "BadCodeWidth";
    case Outcome::StackOverflow: return "StackOverflow";
    case Outcome::UnknownMethod: return "UnknownMethod";
    case Outcome::ReadFailed: return "ReadFailed";
    case Outcome::SeekFailed: return "SeekFailed";
    case Outcome::WriteFailed: return "WriteFailed";
    case Outcome::LongerThanHeader: return "LongerThanHeader";
    case Outcome::ShorterThanHeader: return "ShorterThanHeader";
    case Outcome::OutOfOrder: return "OutOfOrder";
  }
  return "Unknown";
}

// How one member came out, as the library's walk judged it: its verdict, the
// outcome that decided it and the plain words for it ("" when sound).
py::tuple ToTuple(const kelpo::MemberResult& r) {
  return py::make_tuple(kelpo::VerdictWord(r.verdict), OutcomeName(r.outcome), r.reason);
}

struct Member {
  kelpo::MemberFound found;
  // What a salvage walk found when it decoded the member.
  std::optional<kelpo::MemberResult> result;
};

// Decodes into memory of the member's size, made beforehand.
class IntoBytes : public kelpo::Sink {
 public:
  IntoBytes(uint8_t* to, uint64_t size) : to_(to), size_(size) {}
  int Write(const uint8_t* bytes, size_t count) override {
    if (count > size_ - held) return EOVERFLOW;  // never: the reader stops at the size
    std::memcpy(to_ + held, bytes, count);
    held += count;
    return 0;
  }
  uint64_t held = 0;

 private:
  uint8_t* to_;
  uint64_t size_;
};

// Members whose bytes object is made at its header's size at once, unless
// that size is past 8 times the packed size.
constexpr uint64_t LargestPresized = uint64_t{256} << 20;

class Stream;

// One archive: its source, the library's walk over it, the members the walk
// met and how it ended. Each call holds busy_, so that two threads that
// share an archive object get an error rather than a walk torn between them.
class Archive {
 public:
  Archive(std::unique_ptr<kelpo::ByteSource> source, py::object keep, bool salvage)
      : keep_(std::move(keep)), source_(std::move(source)), walk_(Options(salvage)), salvaging_(salvage) {
    if (!walk_.Allocated()) throw std::bad_alloc();
    {
      py::gil_scoped_release free;
      Scan();
    }
    RaiseKept();
  }

  py::list Members() const {
    py::list out;
    for (const Member& m : members_) {
      const kelpo::MemberHeader& h = m.found.header;
      py::object result = m.result ? py::object(ToTuple(*m.result)) : py::none();
      out.append(py::make_tuple(py::bytes(std::string(h.Name())), h.method, h.packedSize, h.unpackedSize,
                                h.date, h.time, h.crc, h.offset, m.found.searched, m.found.markerDamaged,
                                m.found.overlap, result));
    }
    return out;
  }
  py::list Stretches() const {
    py::list out;
    for (const kelpo::Stretch& s : stretches_) out.append(py::make_tuple(s.offset, s.length, s.beforeFirst));
    return out;
  }
  // (end, error, not an archive, outcome): end "marker", "end-of-file" or
  // "damaged", error None or why the archive ended early, outcome what
  // ended it.
  py::tuple End() const {
    using How = kelpo::ArchiveEnd::How;
    const char* word = end_.how == How::Marker      ? "marker"
                       : end_.how == How::EndOfFile ? "end-of-file"
                                                    : "damaged";
    py::object error = end_.reason.empty() ? py::object(py::none()) : py::object(py::str(end_.reason));
    return py::make_tuple(word, error, end_.how == How::NotAnArchive, OutcomeName(end_.outcome));
  }

  py::tuple Read(size_t index) {
    Busy busy(*this);
    const Member& m = At(index);
    // No member yields more than its header's size: the bytes object is
    // made that large at once and decoded into, without a copy. A size past
    // what any sound member of its packed size could need is grown to only
    // as the bytes come.
    const uint64_t claimed = m.found.header.unpackedSize;
    if (claimed > LargestPresized && claimed / 8 > m.found.header.packedSize) {
      kelpo::MemorySink sink;
      kelpo::MemberResult result;
      {
        py::gil_scoped_release free;
        result = DecodeMember(index, sink);
      }
      RaiseKept();
      return py::make_tuple(py::bytes(sink.bytes), ToTuple(result));
    }
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(claimed));
    if (bytes == nullptr) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(bytes);
    IntoBytes sink(reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes)), claimed);
    kelpo::MemberResult result;
    {
      py::gil_scoped_release free;
      result = DecodeMember(index, sink);
    }
    RaiseKept();
    if (sink.held < claimed) {
      owner.release();
      if (_PyBytes_Resize(&bytes, static_cast<py::ssize_t>(sink.held)) != 0) throw py::error_already_set();
      owner = py::reinterpret_steal<py::object>(bytes);
    }
    return py::make_tuple(owner, ToTuple(result));
  }
  py::tuple Test(size_t index) {
    Busy busy(*this);
    kelpo::CrcOnlySink sink;
    kelpo::MemberResult result;
    {
      py::gil_scoped_release free;
      result = DecodeMember(index, sink);
    }
    RaiseKept();
    return ToTuple(result);
  }
  // Decodes into the open file `descriptor` and gives it the member's date.
  py::tuple Extract(size_t index, int descriptor) {
    Busy busy(*this);
    DescriptorSink sink(descriptor);
    kelpo::MemberResult result;
    {
      py::gil_scoped_release free;
      result = DecodeMember(index, sink);
      DateOutputFile(descriptor, At(index).found.header);
    }
    RaiseKept();
    return ToTuple(result);
  }

  std::unique_ptr<Stream> Open(size_t index);

 private:
  friend class Stream;
  struct Busy {
    explicit Busy(Archive& a) : lock(a.busy_, std::try_to_lock) {
      if (!lock.owns_lock()) throw std::runtime_error("the archive is in use by another thread");
      if (a.streaming_) throw std::runtime_error("a stream of this archive is open; close it first");
    }
    std::unique_lock<std::mutex> lock;
  };

  static kelpo::WalkOptions Options(bool salvage) {
    kelpo::WalkOptions o;
    o.salvage = salvage;
    return o;
  }

  const Member& At(size_t index) const {
    if (index >= members_.size()) throw py::index_error("no such member");
    return members_[index];
  }

  void RaiseKept() {
    if (auto* python = dynamic_cast<PythonFileSource*>(source_.get())) python->RaiseKept();
  }

  // The first walk: every member met, and how the archive ended. A salvage
  // walk decodes each member, since where it goes on depends on whether the
  // member was sound; a plain one reads the headers only.
  void Scan() {
    struct Lister : kelpo::WalkListener {
      Archive& a;
      kelpo::CrcOnlySink sink;
      explicit Lister(Archive& archive) : a(archive) {}
      kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& found) override {
        a.members_.push_back(Member{found, std::nullopt});
        return a.salvaging_ ? kelpo::MemberAnswer::DecodeInto(sink) : kelpo::MemberAnswer::Skip();
      }
      void MemberEnds(const kelpo::MemberResult& result) override { a.members_.back().result = result; }
      void PassedOver(const kelpo::Stretch& stretch) override { a.stretches_.push_back(stretch); }
    } lister(*this);
    end_ = walk_.Run(*source_, lister);
  }

  // Decodes member `index` again, alone, into `sink`: the library puts it
  // where the first walk met it, with what the members before it carry into
  // it, and gives its verdict as that walk would.
  kelpo::MemberResult DecodeMember(size_t index, kelpo::Sink& sink) {
    return walk_.Decode(*source_, At(index).found, sink);
  }

  py::object keep_;
  std::unique_ptr<kelpo::ByteSource> source_;
  kelpo::Walk walk_;
  bool salvaging_;
  std::vector<Member> members_;
  std::vector<kelpo::Stretch> stretches_;
  kelpo::ArchiveEnd end_;
  std::mutex busy_;
  // Set while a Stream decodes a member: the walk is its decoder's.
  std::atomic<bool> streaming_{false};
};

// A member read by pulling: the library's MemberReader, put where the
// first walk met the member, decodes a few blocks at a time as reads ask for
// them, in the reading thread, so memory stays bounded however long the
// member is. While it is open the archive's source is its own.
class Stream {
 public:
  Stream(Archive& archive, size_t index)
      : archive_(archive), reader_(Archive::Options(archive.salvaging_)) {
    const Member& m = archive.At(index);
    {
      py::gil_scoped_release free;
      reader_.Open(*archive_.source_, m.found);
    }
    // A failure of the file object is raised before the stream counts as
    // open: no stream is made then.
    archive_.RaiseKept();
    archive_.streaming_ = true;
  }
  ~Stream() { Close(); }

  // Up to `n` bytes (all that are left for a negative n); b"" at the end.
  py::bytes Read(py::ssize_t n) {
    if (n < 0) {
      std::string all;
      for (;;) {
        py::bytes piece = Read(py::ssize_t{1} << 20);
        if (PyBytes_GET_SIZE(piece.ptr()) == 0) return py::bytes(all);
        all.append(PyBytes_AS_STRING(piece.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(piece.ptr())));
      }
    }
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, n);
    if (bytes == nullptr) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(bytes);
    size_t got;
    {
      py::gil_scoped_release free;
      got = Take(reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes)), static_cast<size_t>(n));
    }
    archive_.RaiseKept();
    owner.release();
    if (got < static_cast<size_t>(n) && _PyBytes_Resize(&bytes, static_cast<py::ssize_t>(got)) != 0) {
      throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(bytes);
  }

  // Up to len(buffer) bytes into it; 0 at the end.
  size_t ReadInto(py::buffer buffer) {
    py::buffer_info info = buffer.request(true);
    uint8_t* to = static_cast<uint8_t*>(info.ptr);
    const size_t want = static_cast<size_t>(info.size * info.itemsize);
    size_t got;
    {
      py::gil_scoped_release free;
      got = Take(to, want);
    }
    archive_.RaiseKept();
    return got;
  }

  // The member's verdict once its bytes are all read, else None.
  py::object Result() {
    if (closed_ || !reader_.Done()) return py::none();
    return ToTuple(reader_.Result());
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    archive_.streaming_ = false;
  }

 private:
  size_t Take(uint8_t* to, size_t want) {
    if (want == 0 || closed_) return 0;
    return reader_.Read(to, want);
  }

  Archive& archive_;
  kelpo::MemberReader reader_;
  bool closed_ = false;
};

std::unique_ptr<Stream> Archive::Open(size_t index) {
  Busy busy(*this);
  return std::make_unique<Stream>(*this, index);
}

std::unique_ptr<Archive> OpenPath(const std::string& path, bool salvage) {
  auto source = std::make_unique<kelpo::FileSource>();
  int error;
  {
    py::gil_scoped_release free;
    error = source->Open(path);
  }
  if (error != 0) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  return std::make_unique<Archive>(std::move(source), py::none(), salvage);
}

std::unique_ptr<Archive> OpenBytes(py::bytes bytes, bool salvage) {
  std::string_view view(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  return std::make_unique<Archive>(std::make_unique<kelpo::MemorySource>(view), bytes, salvage);
}

std::unique_ptr<Archive> OpenFile(py::object file, bool salvage) {
  return std::make_unique<Archive>(std::make_unique<PythonFileSource>(file), file, salvage);
}

std::string Cp437(py::bytes raw) { return kelpo::Cp437ToUtf8(std::string(raw)); }

// The name a member's file gets, or None when its name names no file.
py::object FileName(py::bytes raw) {
  const kelpo::SafeName named = kelpo::MemberFileName(std::string(raw), kelpo::FileNameRules::Cp437);
  if (!kelpo::IsFileName(named.name)) return py::none();
  return py::str(named.name);
}

py::object DateTime(uint16_t date, uint16_t time) {
  std::optional<kelpo::DosDateTime> m = kelpo::DecodeDosDateTime(date, time);
  if (!m) return py::none();
  return py::make_tuple(m->year, m->month, m->day, m->hour, m->minute, m->second);
}

bool StartsLikeArchive(py::bytes start, uint64_t size) { return kelpo::StartsLikeArchive(std::string(start), size); }

}  // namespace

PYBIND11_MODULE(_kelpo, m) {
  m.doc() = "The C++ half of kelpo; use the kelpo module.";
  m.attr("version") = kelpo::Version();
  m.attr("archive_start_bytes") = kelpo::ArchiveStartBytes;
  py::class_<Archive>(m, "Archive")
      .def("members", &Archive::Members)
      .def("stretches", &Archive::Stretches)
      .def("end", &Archive::End)
      .def("read", &Archive::Read)
      .def("test", &Archive::Test)
      .def("extract", &Archive::Extract)
      .def("open", &Archive::Open, py::keep_alive<0, 1>());
  py::class_<Stream>(m, "Stream")
      .def("read", &Stream::Read)
      .def("readinto", &Stream::ReadInto)
      .def("result", &Stream::Result)
      .def("close", &Stream::Close);
  m.def("open_path", &OpenPath);
  m.def("open_bytes", &OpenBytes);
  m.def("open_file", &OpenFile);
  m.def("cp437", &Cp437);
  m.def("file_name", &FileName);
  m.def("date_time", &DateTime);
  m.def("method_name", &kelpo::MethodName);
  m.def("starts_like_archive", &StartsLikeArchive);
}
