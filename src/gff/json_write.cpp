// Writing the JSON document form: one pass over the document straight into
// the output text.
#include "base/base64.hpp"
#include "base/format.hpp"
#include "base/utf8.hpp"
#include "base/windows1252.hpp"
#include "gff/json.hpp"

namespace kilncraft::gff {
namespace {

using base::Errorf;
using base::Fail;
using base::Status;

Status writeStruct(jsonio::Writer& w, const Struct& s);

// A text (a CExoString, a language entry of a CExoLocString): its bytes as
// they are when they are UTF-8, else read as Windows-1252, the game's code
// page; true for the latter, whose object then says so in "encoding".
bool writeText(jsonio::Writer& w, std::string_view bytes) {
  if (base::utf8::Valid(bytes)) {
    w.String(bytes);
    return false;
  }
  w.String(base::windows1252::ToUTF8(bytes));
  return true;
}

void writeEncoding(jsonio::Writer& w) {
  w.Key(kTextEncodingKey);
  w.String(kWindows1252Encoding);
}

Status writeFloats(jsonio::Writer& w, std::initializer_list<std::pair<const char*, float>> members) {
  w.BeginObject();
  for (const auto& [key, v] : members) {
    w.Key(key);
    if (auto st = w.Float32(v); !st) return st;
  }
  w.EndObject();
  return {};
}

// The JSON value of one value, by its kind. `windows1252` is set for a
// CExoString written from Windows-1252.
Status marshalValue(jsonio::Writer& w, const Value& value, bool& windows1252) {
  struct Visitor {
    jsonio::Writer& w;
    bool& windows1252;
    Status operator()(const std::monostate&) { return Fail(Errorf("unsupported value type %T", nullptr)); }
    Status operator()(const ByteValue& v) { return w.Uint(v.value), Status{}; }
    Status operator()(const CharValue& v) { return w.Int(v.value), Status{}; }
    Status operator()(const WordValue& v) { return w.Uint(v.value), Status{}; }
    Status operator()(const ShortValue& v) { return w.Int(v.value), Status{}; }
    Status operator()(const DWordValue& v) { return w.Uint(v.value), Status{}; }
    Status operator()(const IntValue& v) { return w.Int(v.value), Status{}; }
    Status operator()(const DWord64Value& v) { return w.Uint(v.value), Status{}; }
    Status operator()(const Int64Value& v) { return w.Int(v.value), Status{}; }
    Status operator()(const FloatValue& v) { return w.Float32(v.value); }
    Status operator()(const DoubleValue& v) { return w.Float64(v.value); }
    Status operator()(const StringValue& v) { return windows1252 = writeText(w, v.value), Status{}; }
    Status operator()(const ResRefValue& v) { return w.String(v.value), Status{}; }
    Status operator()(const VoidValue& v) {
      // Base64 needs no escaping: the text goes out as it is.
      std::string& out = w.out();
      w.String("");
      out.pop_back();
      base::AppendBase64(out, v.value);
      out.push_back('"');
      return {};
    }
    Status operator()(const LocString& v) {
      w.BeginObject();
      w.Key("string_ref");
      w.Uint(v.StringRef);
      w.Key("entries");
      if (v.EntriesNull && v.Entries.empty()) {
        w.Null();
      } else {
        w.BeginArray();
        for (const LocStringEntry& e : v.Entries) {
          w.BeginObject();
          w.Key("id");
          w.Uint(e.ID);
          w.Key("value");
          if (writeText(w, e.Value)) writeEncoding(w);
          w.EndObject();
        }
        w.EndArray();
      }
      w.EndObject();
      return {};
    }
    Status operator()(const Struct& v) { return writeStruct(w, v); }
    Status operator()(const ListValue& v) {
      w.BeginArray();
      for (const Struct& s : v.value) {
        if (auto st = writeStruct(w, s); !st) return st;
      }
      w.EndArray();
      return {};
    }
    Status operator()(const Orientation& v) { return writeFloats(w, {{"x", v.X}, {"y", v.Y}, {"z", v.Z}, {"w", v.W}}); }
    Status operator()(const Vector& v) { return writeFloats(w, {{"x", v.X}, {"y", v.Y}, {"z", v.Z}}); }
  };
  return std::visit(Visitor{w, windows1252}, value);
}

// The struct object; a failure inside a field gets that field's prefix.
Status writeStruct(jsonio::Writer& w, const Struct& s) {
  w.BeginObject();
  w.Key("struct_type");
  w.Uint(s.Type);
  w.Key("fields");
  w.BeginArray();
  for (const Field& f : s.Fields) {
    w.BeginObject();
    w.Key("label");
    w.String(f.Label);
    w.Key("type");
    w.String(String(f.Type));
    w.Key("value");
    bool windows1252 = false;
    if (auto st = marshalValue(w, f.Value, windows1252); !st) {
      return Fail(Errorf("marshal field %q: %w", f.Label, st.error()));
    }
    if (windows1252) writeEncoding(w);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return {};
}

template <class T>
base::Result<std::string> marshal(const T& v, int indent) {
  std::string out;
  jsonio::Writer w(out, indent);
  if (auto st = WriteJSON(w, v); !st) return Fail(st.error());
  if (!w.ok()) return Fail(w.status().error());
  return out;
}

}  // namespace

Status WriteJSON(jsonio::Writer& w, const Struct& s) { return writeStruct(w, s); }

Status WriteJSON(jsonio::Writer& w, const Document& doc) {
  w.BeginObject();
  w.Key("file_type");
  w.String(doc.FileType);
  w.Key("file_version");
  w.String(doc.FileVersion);
  w.Key("root");
  if (auto st = writeStruct(w, doc.Root); !st) return st;
  w.EndObject();
  return {};
}

base::Result<std::string> MarshalJSON(const Document& doc, int indent) { return marshal(doc, indent); }
base::Result<std::string> MarshalJSON(const Struct& s, int indent) { return marshal(s, indent); }

}  // namespace kilncraft::gff
