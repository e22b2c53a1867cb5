// The members' and the archives' pieces of the --json document.
#include "program/main/modern_json.h"

#include <algorithm>
#include <string_view>

#include "program/main/console_text.h"
#include "kelpo/members.h"

void WriteJsonMember(JsonWriter& json, const kelpo::MemberHeader& h, const kelpo::Verdict* verdict, bool salvage,
                     bool markerDamaged) {
  json.BeginObject();
  json.Key("name");
  json.String(kelpo::Cp437ToUtf8(h.Name()));
  // Past ASCII the name shown is not the name's bytes: they come too.
  const std::string_view bytes = h.Name();
  if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    json.Key("name_bytes");
    json.String(Base64(bytes));
  }
  json.Key("method");
  json.Unsigned(h.method);
  json.Key("packed_size");
  json.Unsigned(h.packedSize);
  json.Key("size");
  json.Unsigned(h.unpackedSize);
  json.Key("crc");
  json.Unsigned(h.crc);
  json.Key("dos_date");
  json.Unsigned(h.date);
  json.Key("dos_time");
  json.Unsigned(h.time);
  json.Key("date");
  if (auto moment = kelpo::DecodeDosDateTime(h.date, h.time)) {
    json.String(kelpo::FormatIsoDateTime(*moment));
  } else {
    json.Null();
  }
  json.Key("offset");
  json.Unsigned(h.offset);
  if (salvage) {
    json.Key("marker");
    json.String(markerDamaged ? "damaged" : "sound");
  }
  if (verdict != nullptr) {
    json.Key("status");
    json.String(kelpo::VerdictWord(*verdict));
  }
}

void WriteJsonArchiveEnd(JsonWriter& json, const char* end, const std::string& error, bool salvage, uint64_t stub,
                         const std::vector<std::pair<uint64_t, uint64_t>>& skipped) {
  json.EndArray();
  if (salvage) {
    json.Key("stub");
    json.Unsigned(stub);
    json.Key("skipped");
    json.BeginArray();
    for (const auto& [offset, length] : skipped) {
      json.BeginObject();
      json.Key("offset");
      json.Unsigned(offset);
      json.Key("length");
      json.Unsigned(length);
      json.EndObject();
    }
    json.EndArray();
  }
  json.Key("end");
  json.String(end);
  json.Key("error");
  if (error.empty()) {
    json.Null();
  } else {
    json.String(error);
  }
  json.EndObject();
}
