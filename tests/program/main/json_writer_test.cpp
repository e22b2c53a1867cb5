// The JSON writer, read back by Python's JSON parser: structure, numbers and
// the escaping of every byte that needs it.
#include "program/main/json_writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/case_name.h"
#include "support/python_tool.h"

namespace {

struct ShapeCase {
  const char* desc;
  std::function<void(JsonWriter&)> write;
  std::string want;        // the exact output
  std::string wantPython;  // repr() of what Python's parser makes of it
};

const ShapeCase ShapeCases[] = {
    {"empty object",
     [](JsonWriter& j) {
       j.BeginObject();
       j.EndObject();
     },
     "{}", "{}"},
    {"empty array",
     [](JsonWriter& j) {
       j.BeginArray();
       j.EndArray();
     },
     "[]", "[]"},
    {"a string alone", [](JsonWriter& j) { j.String("x"); }, "\"x\"", "'x'"},
    {"an empty string", [](JsonWriter& j) { j.String(""); }, "\"\"", "''"},
    {"null alone", [](JsonWriter& j) { j.Null(); }, "null", "None"},
    {"booleans",
     [](JsonWriter& j) {
       j.BeginArray();
       j.Bool(true);
       j.Bool(false);
       j.EndArray();
     },
     "[true,false]", "[True, False]"},
    {"integers at their limits",
     [](JsonWriter& j) {
       j.BeginArray();
       j.Integer(0);
       j.Integer(-1);
       j.Integer(INT64_MIN);
       j.Integer(INT64_MAX);
       j.Unsigned(UINT64_MAX);
       j.Unsigned(0);
       j.EndArray();
     },
     "[0,-1,-9223372036854775808,9223372036854775807,18446744073709551615,0]",
     "[0, -1, -9223372036854775808, 9223372036854775807, 18446744073709551615, 0]"},
    {"an object of every kind of value",
     [](JsonWriter& j) {
       j.BeginObject();
       j.Key("name");
       j.String("READ.ME");
       j.Key("size");
       j.Unsigned(1234);
       j.Key("delta");
       j.Integer(-5);
       j.Key("ok");
       j.Bool(true);
       j.Key("date");
       j.Null();
       j.EndObject();
     },
     "{\"name\":\"READ.ME\",\"size\":1234,\"delta\":-5,\"ok\":true,\"date\":null}",
     "{'name': 'READ.ME', 'size': 1234, 'delta': -5, 'ok': True, 'date': None}"},
    {"an array of objects",
     [](JsonWriter& j) {
       j.BeginArray();
       for (int i = 0; i < 3; ++i) {
         j.BeginObject();
         j.Key("n");
         j.Integer(i);
         j.EndObject();
       }
       j.EndArray();
     },
     "[{\"n\":0},{\"n\":1},{\"n\":2}]", "[{'n': 0}, {'n': 1}, {'n': 2}]"},
    {"containers as values of keys",
     [](JsonWriter& j) {
       j.BeginObject();
       j.Key("members");
       j.BeginArray();
       j.String("A");
       j.BeginArray();
       j.EndArray();
       j.BeginObject();
       j.EndObject();
       j.EndArray();
       j.Key("totals");
       j.BeginObject();
       j.Key("files");
       j.Unsigned(2);
       j.EndObject();
       j.Key("last");
       j.Integer(7);
       j.EndObject();
     },
     "{\"members\":[\"A\",[],{}],\"totals\":{\"files\":2},\"last\":7}",
     "{'members': ['A', [], {}], 'totals': {'files': 2}, 'last': 7}"},
    {"nested empty containers",
     [](JsonWriter& j) {
       j.BeginArray();
       j.BeginArray();
       j.BeginArray();
       j.EndArray();
       j.EndArray();
       j.BeginArray();
       j.EndArray();
       j.EndArray();
     },
     "[[[]],[]]", "[[[]], []]"},
    {"a key is escaped as a string is",
     [](JsonWriter& j) {
       j.BeginObject();
       j.Key("a\"b\\c\n");
       j.Integer(1);
       j.EndObject();
     },
     "{\"a\\\"b\\\\c\\u000a\":1}", "{'a\"b\\\\c\\n': 1}"},
};

class JsonAgainstPython : public NeedsPython {};

// Every document on a line of its own (the writer never writes a raw line
// end), read by Python one line at a time.
TEST_F(JsonAgainstPython, ShapesAreWhatTheyLookLike) {
  std::string input, wantPython;
  for (const ShapeCase& c : ShapeCases) {
    std::string out = "prefix kept:";
    JsonWriter json(out);
    c.write(json);
    EXPECT_EQ(out, "prefix kept:" + c.want) << c.desc;
    input += out.substr(12) + "\n";
    wantPython += c.wantPython + "\n";
  }
  Bytes got = RunPython(
      "import json, sys\n"
      "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
      "    print(repr(json.loads(line)))\n",
      input);
  EXPECT_EQ(got, wantPython);
}

struct TextCase {
  const char* desc;
  std::string text;
  std::string wantEscaped;  // the output between its quotes
  std::string wantParsed;   // what Python's parser gives back, in UTF-8
};

// Python prints each parsed string as its length in UTF-8 bytes, ":", and
// the bytes, so every byte, NUL included, comes back as it was parsed.
std::vector<std::string> ParsedByPython(const std::vector<std::string>& texts) {
  std::string document;
  JsonWriter json(document);
  json.BeginArray();
  for (const std::string& t : texts) json.String(t);
  json.EndArray();
  Bytes out = RunPython(
      "import json, sys\n"
      "for s in json.loads(sys.stdin.buffer.read().decode('utf-8')):\n"
      "    b = s.encode('utf-8')\n"
      "    sys.stdout.buffer.write(b'%d:' % len(b) + b)\n",
      document);
  std::vector<std::string> parsed;
  size_t at = 0;
  while (at < out.size()) {
    size_t colon = out.find(':', at);
    if (colon == std::string::npos) break;
    size_t length = std::stoul(out.substr(at, colon - at));
    parsed.push_back(out.substr(colon + 1, length));
    at = colon + 1 + length;
  }
  return parsed;
}

std::string Escaped(const std::string& text) {
  std::string out;
  JsonWriter json(out);
  json.String(text);
  return out;
}

TEST_F(JsonAgainstPython, EveryControlByteIsEscapedAndReadBack) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::vector<std::string> texts;
  for (int b = 0; b < 0x20; ++b) texts.push_back(std::string(1, static_cast<char>(b)));
  texts.push_back("\x7F");
  for (const std::string& t : texts) {
    unsigned char b = static_cast<unsigned char>(t[0]);
    EXPECT_EQ(Escaped(t), std::string("\"\\u00") + Hex[b >> 4] + Hex[b & 15] + "\"") << int(b);
  }
  EXPECT_EQ(ParsedByPython(texts), texts);
}

const TextCase TextCases[] = {
    {"plain ASCII", "READ.ME", "READ.ME", "READ.ME"},
    {"a quote", "say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
    {"a backslash", "A\\B", "A\\\\B", "A\\B"},
    {"a backslash before a quote", "\\\"", "\\\\\\\"", "\\\""},
    {"a slash needs no escape", "a/b", "a/b", "a/b"},
    {"controls among text", std::string("a\0b\tc\nd\x1B[0m", 11), "a\\u0000b\\u0009c\\u000ad\\u001b[0m",
     std::string("a\0b\tc\nd\x1B[0m", 11)},
    {"two-byte UTF-8", "\xC3\x84PFEL", "\xC3\x84PFEL", "\xC3\x84PFEL"},
    {"three-byte UTF-8", "\xE2\x96\x91\xE2\x82\xAC", "\xE2\x96\x91\xE2\x82\xAC", "\xE2\x96\x91\xE2\x82\xAC"},
    {"four-byte UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"the no-break space", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
    {"a second-set control is escaped", "\xC2\x80|\xC2\x9B|\xC2\x9F", "\\u0080|\\u009b|\\u009f",
     "\xC2\x80|\xC2\x9B|\xC2\x9F"},
    {"a lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz"},
    {"a code page byte that is not UTF-8", "\x8EPFEL", "\xEF\xBF\xBDPFEL", "\xEF\xBF\xBDPFEL"},
    {"a sequence cut by the end", "a\xE2\x96", "a\xEF\xBF\xBD\xEF\xBF\xBD", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"a sequence cut by a quote", "\xC3\"", "\xEF\xBF\xBD\\\"", "\xEF\xBF\xBD\""},
    {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"an overlong three-byte form", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"past the last code point", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"bytes that never begin a sequence", "\xF5\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"a good sequence after a bad byte", "\xFF\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},
};

TEST_F(JsonAgainstPython, TextIsEscapedAndReadBack) {
  std::vector<std::string> texts, wantParsed;
  for (const TextCase& c : TextCases) {
    EXPECT_EQ(Escaped(c.text), "\"" + c.wantEscaped + "\"") << c.desc;
    texts.push_back(c.text);
    wantParsed.push_back(c.wantParsed);
  }
  std::vector<std::string> parsed = ParsedByPython(texts);
  ASSERT_EQ(parsed.size(), wantParsed.size());
  for (size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(parsed[i], wantParsed[i]) << TextCases[i].desc;
}

// Every byte value in every position of a short string: the parser must
// accept the whole document, and each well-formed string comes back as it was.
TEST_F(JsonAgainstPython, EveryByteValueGivesValidJson) {
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    texts.push_back(std::string(1, c));
    texts.push_back(std::string("x") + c + "\"");
  }
  std::vector<std::string> parsed = ParsedByPython(texts);
  ASSERT_EQ(parsed.size(), texts.size());
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(parsed[2 * b], texts[2 * b]) << b;
  for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(parsed[2 * b], "\xEF\xBF\xBD") << b;
}

// Paths of this machine: their bytes outside UTF-8 come back through
// Python's file name convention (os.fsencode), each byte as it was, while
// the UTF-8 in them stays text.
TEST_F(JsonAgainstPython, PathBytesOutsideUtf8ComeBackThroughFsencode) {
  struct PathCase {
    const char* desc;
    std::string path;
    std::string wantEscaped;
  };
  const PathCase cases[] = {
      {"plain ASCII", "dir/DOCS.ARC", "dir/DOCS.ARC"},
      {"the bytes ff fe", "\xFF\xFE.ARC", "\\udcff\\udcfe.ARC"},
      {"a code page byte", "\x8EPFEL.ARC", "\\udc8ePFEL.ARC"},
      {"UTF-8 stays as it is", "\xC3\x84PFEL/\xE2\x82\xAC", "\xC3\x84PFEL/\xE2\x82\xAC"},
      {"a sequence cut by the end", "a\xE2\x96", "a\\udce2\\udc96"},
      {"an overlong slash", "\xC0\xAF", "\\udcc0\\udcaf"},
      {"a surrogate's bytes", "\xED\xA0\x80", "\\udced\\udca0\\udc80"},
      {"a good sequence after a bad byte", "\xFF\xC3\xA9", "\\udcff\xC3\xA9"},
      {"controls are escaped as in any string", std::string("a\x1B[0m\x7F\xC2\x9B", 8), "a\\u001b[0m\\u007f\\u009b"},
      {"a quote and a backslash", "\"\\", "\\\"\\\\"},
  };
  std::string document;
  JsonWriter json(document);
  json.BeginArray();
  for (const PathCase& c : cases) {
    std::string one;
    JsonWriter single(one);
    single.Path(c.path);
    EXPECT_EQ(one, "\"" + c.wantEscaped + "\"") << c.desc;
    json.Path(c.path);
  }
  // Every byte value alone and between letters.
  std::vector<std::string> all;
  for (int b = 1; b < 256; ++b) all.push_back(std::string("x") + static_cast<char>(b) + "y");
  for (const std::string& p : all) json.Path(p);
  json.EndArray();
  Bytes out = RunPython(
      "import json, os, sys\n"
      "for s in json.loads(sys.stdin.buffer.read().decode('utf-8')):\n"
      "    b = os.fsencode(s)\n"
      "    sys.stdout.buffer.write(b'%d:' % len(b) + b)\n",
      document);
  std::vector<std::string> want;
  for (const PathCase& c : cases) want.push_back(c.path);
  want.insert(want.end(), all.begin(), all.end());
  std::vector<std::string> parsed;
  size_t at = 0;
  while (at < out.size()) {
    size_t colon = out.find(':', at);
    if (colon == std::string::npos) break;
    size_t length = std::stoul(out.substr(at, colon - at));
    parsed.push_back(out.substr(colon + 1, length));
    at = colon + 1 + length;
  }
  ASSERT_EQ(parsed.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(parsed[i], want[i]) << i;
}

}  // namespace
