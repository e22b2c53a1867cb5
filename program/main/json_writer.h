// A small JSON writer for the reports of --json. It appends to a string
// that the caller owns, with no white space, and puts the commas itself.
//
//   std::string out;
//   JsonWriter json(out);
//   json.BeginObject();
//   json.Key("name");
//   json.String("READ.ME");
//   json.Key("size");
//   json.Unsigned(1234);
//   json.EndObject();            // out is {"name":"READ.ME","size":1234}
//
// Inside an object every value follows its Key; inside an array values come
// without one. The writer trusts its caller to nest and key the calls so:
// only calls made that way give JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  // Text is taken as UTF-8. Each byte that does not belong to a well-formed
  // UTF-8 sequence is written as U+FFFD, so the output is valid JSON whatever
  // the bytes. The controls U+0000 to U+001F, U+007F and U+0080 to U+009F are
  // written as \u00XX, so none of them reaches a terminal that shows the
  // output.
  void String(std::string_view text);
  // A path of this machine, whose bytes need not be UTF-8: as String, but
  // each byte that does not belong to a well-formed UTF-8 sequence (0x80 to
  // 0xFF) is written as the escape \udc80 to \udcff, as Python's
  // surrogateescape reads file names, so the reader gets the bytes back
  // (os.fsencode).
  void Path(std::string_view path);
  void Integer(int64_t value);
  void Unsigned(uint64_t value);
  void Bool(bool value);
  void Null();
  // A whole value that another writer wrote, taken as it is.
  void Raw(std::string_view json);

 private:
  // Called before every value and key: the comma that separates it from the
  // one before, unless it is a value that follows its key.
  void Separate();
  // `escapeBytes`: a byte outside UTF-8 is written as \udcXX, not U+FFFD.
  void AppendQuoted(std::string_view text, bool escapeBytes = false);

  std::string& out_;
  // One entry per open object or array: whether something was written in it.
  std::vector<bool> open_;
  bool afterKey_ = false;  // a key was written and its value not yet
};
