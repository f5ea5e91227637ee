// Reading the JSON document form: the text is parsed by the platform JSON
// reader, then each struct's label and type words are decoded before its
// values are converted by kind.
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/windows1252.hpp"
#include "gff/json.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::gff {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;
using base::Status;
using J = nlohmann::json;

// Float values are 32-bit: keep the text of the numbers whose double alone
// does not tell which float32 they mean.
constexpr jsonio::ParseOptions kParseOptions{.exact_float32 = true};

// Members are looked up without regard to case; the tree is ours, so its
// strings may be moved out.
J* member(J& obj, std::string_view name) { return const_cast<J*>(jsonio::Member(obj, name)); }

std::unexpected<base::Error> typeError(const J& v, std::string_view type_name, std::string_view field = {}) {
  return Fail(jsonio::TypeError(jsonio::KindWord(v), type_name, field));
}

// A string, moved out of the tree; null leaves `out` as it is.
Status takeString(J& v, std::string& out, std::string_view field = {}) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(typeError(v, "string", field).error());
  out = std::move(v.get_ref<std::string&>());
  return {};
}

// The `encoding` member of a text's object (null when it has none). Other
// members are found the way every reader finds them (an exact name first);
// two members of this name that differ in case alone would leave one of
// them unread, so a second one is refused.
Result<const J*> encodingMember(J& obj) {
  const J* found = nullptr;
  std::string_view first;
  if (!obj.is_object()) return found;
  for (const auto& [k, v] : obj.get_ref<const J::object_t&>()) {
    if (!jsonio::NameFoldEqual(k, kTextEncodingKey)) continue;
    if (found != nullptr) return Fail(Errorf("a second %q member: %q and %q", kTextEncodingKey, first, k));
    found = &v;
    first = k;
  }
  return found;
}

// The bytes of a text whose object holds `encoding` (null when it has no
// such member): the text as it is, or encoded as Windows-1252.
Status encodeText(const J* encoding, std::string& text, std::string_view field) {
  if (encoding == nullptr || encoding->is_null()) return {};
  if (!encoding->is_string()) return Fail(typeError(*encoding, "string", field).error());
  const std::string& name = encoding->get_ref<const std::string&>();
  if (!base::EqualFold(name, kWindows1252Encoding)) return Fail(Errorf("unknown text encoding %q", name));
  auto bytes = base::windows1252::FromUTF8(text);
  if (!bytes) return Fail(bytes.error());
  text = std::move(*bytes);
  return {};
}

// `path` is the dotted member path of the struct object inside the record
// being decoded ("root." for a document's root, else empty): the reader's
// type errors name the innermost record type and the whole member path.
Result<Struct> decodeStruct(J& v, int depth, std::string_view path = {});

template <class T, class Get>
Result<Value> number(const J& v, Get get) {
  T out{};
  if (auto st = get(v, out.value, std::string_view{}); !st) return Fail(st.error());
  return Value(std::move(out));
}

Result<Value> decodeLocString(J& v) {
  LocString ls;
  if (v.is_null()) {
    ls.EntriesNull = true;
    return Value(std::move(ls));
  }
  if (!v.is_object()) return typeError(v, "gff.jsonLocString");
  if (J* ref = member(v, "string_ref")) {
    if (auto st = jsonio::GetUint32(*ref, ls.StringRef, "jsonLocString.string_ref"); !st) return Fail(st.error());
  }
  J* entries = member(v, "entries");
  if (entries == nullptr || entries->is_null()) {
    ls.EntriesNull = true;
    return Value(std::move(ls));
  }
  if (!entries->is_array()) return typeError(*entries, "[]gff.LocStringEntry", "jsonLocString.entries");
  for (J& e : *entries) {
    LocStringEntry entry;
    const size_t index = ls.Entries.size();
    if (!e.is_null()) {
      if (!e.is_object()) return typeError(e, "gff.LocStringEntry", "jsonLocString.entries");
      if (J* id = member(e, "id")) {
        if (auto st = jsonio::GetUint32(*id, entry.ID, "LocStringEntry.entries.id"); !st) return Fail(st.error());
      }
      if (J* text = member(e, "value")) {
        if (auto st = takeString(*text, entry.Value, "LocStringEntry.entries.value"); !st) return Fail(st.error());
      }
      auto encoding = encodingMember(e);
      if (!encoding) return Fail(Errorf("entry %d (id %d): %w", index, entry.ID, encoding.error()));
      if (auto st = encodeText(*encoding, entry.Value, "LocStringEntry.entries.encoding"); !st) {
        return Fail(Errorf("entry %d (id %d): %w", index, entry.ID, st.error()));
      }
    }
    ls.Entries.push_back(std::move(entry));
  }
  return Value(std::move(ls));
}

// Vector and Orientation: an object of 32-bit numbers.
template <class T>
Result<Value> decodeFloats(const J& v, std::string_view type_name, std::initializer_list<std::pair<const char*, float T::*>> members) {
  T out{};
  if (v.is_null()) return Value(out);
  if (!v.is_object()) return typeError(v, type_name);
  for (const auto& [key, ptr] : members) {
    if (const J* m = jsonio::Member(v, key)) {
      if (auto st = jsonio::GetFloat32(*m, out.*ptr, std::string(type_name.substr(4)) + "." + key); !st) return Fail(st.error());
    }
  }
  return Value(out);
}

// The value of a field of type `code`; `raw` is null when the field object
// has no "value" member, `encoding` when it has no "encoding" member.
Result<Value> unmarshalValue(FieldType code, J* raw, const J* encoding, int depth) {
  if (raw == nullptr) return Fail("unexpected end of JSON input");
  J& v = *raw;
  if (encoding != nullptr && !encoding->is_null() && code != FieldType::CExoString) {
    return Fail(Errorf("%q belongs to CExoString fields and CExoLocString entries, not %s", kTextEncodingKey,
                       String(code)));
  }
  switch (code) {
    case FieldType::Byte: return number<ByteValue>(v, jsonio::GetUint8<J>);
    case FieldType::Char: return number<CharValue>(v, jsonio::GetInt8<J>);
    case FieldType::Word: return number<WordValue>(v, jsonio::GetUint16<J>);
    case FieldType::Short: return number<ShortValue>(v, jsonio::GetInt16<J>);
    case FieldType::DWord: return number<DWordValue>(v, jsonio::GetUint32<J>);
    case FieldType::Int: return number<IntValue>(v, jsonio::GetInt32<J>);
    case FieldType::DWord64: return number<DWord64Value>(v, jsonio::GetUint64<J>);
    case FieldType::Int64: return number<Int64Value>(v, jsonio::GetInt64<J>);
    case FieldType::Float: {
      FloatValue f;
      if (auto st = jsonio::GetFloat32(v, f.value); !st) return Fail(st.error());
      return Value(f);
    }
    case FieldType::Double: return number<DoubleValue>(v, jsonio::GetFloat64<J>);
    case FieldType::CExoString: {
      StringValue s;
      if (auto st = takeString(v, s.value); !st) return Fail(st.error());
      if (auto st = encodeText(encoding, s.value, "jsonField.encoding"); !st) return Fail(st.error());
      return Value(std::move(s));
    }
    case FieldType::ResRef: {
      ResRefValue s;
      if (auto st = takeString(v, s.value); !st) return Fail(st.error());
      return Value(std::move(s));
    }
    case FieldType::CExoLocString: return decodeLocString(v);
    case FieldType::Void: {
      std::string text;
      if (auto st = takeString(v, text); !st) return Fail(st.error());
      auto bytes = base::DecodeBase64(text);
      if (!bytes) return Fail(Errorf("decode base64 void: %w", bytes.error()));
      return Value(VoidValue{std::move(*bytes)});
    }
    case FieldType::Struct: {
      auto s = decodeStruct(v, depth + 1);
      if (!s) return Fail(s.error());
      return Value(std::move(*s));
    }
    case FieldType::List: {
      ListValue list;
      if (v.is_null()) return Value(std::move(list));
      if (!v.is_array()) return typeError(v, "[]gff.jsonStruct");
      for (J& element : v) {
        auto s = decodeStruct(element, depth + 1);
        if (!s) return Fail(s.error());
        list.value.push_back(std::move(*s));
      }
      return Value(std::move(list));
    }
    case FieldType::Orientation:
      return decodeFloats<Orientation>(v, "gff.Orientation", {{"x", &Orientation::X}, {"y", &Orientation::Y},
                                                             {"z", &Orientation::Z}, {"w", &Orientation::W}});
    case FieldType::Vector:
      return decodeFloats<Vector>(v, "gff.Vector", {{"x", &Vector::X}, {"y", &Vector::Y}, {"z", &Vector::Z}});
  }
  return Fail(Errorf("unknown field type %q", String(code)));
}

// One struct object. Its own words (struct type, labels, type names) are
// decoded first, as one record; then each value by its type, in order.
Result<Struct> decodeStruct(J& v, int depth, std::string_view path) {
  const std::string at(path);
  Struct out;
  if (v.is_null()) return out;
  if (!v.is_object()) return typeError(v, "gff.jsonStruct");
  if (depth > kMaxNestingDepth) return Fail(Errorf("struct nested deeper than %d levels", kMaxNestingDepth));
  if (J* t = member(v, "struct_type")) {
    if (auto st = jsonio::GetUint32(*t, out.Type, "jsonStruct." + at + "struct_type"); !st) return Fail(st.error());
  }
  J* fields = member(v, "fields");
  if (fields == nullptr || fields->is_null()) return out;
  if (!fields->is_array()) return typeError(*fields, "[]gff.jsonField", "jsonStruct." + at + "fields");

  struct Words {
    std::string label, type;
    J* value = nullptr;
    const J* encoding = nullptr;
  };
  std::vector<Words> words;
  for (J& f : *fields) {
    Words w;
    if (!f.is_null()) {
      if (!f.is_object()) return typeError(f, "gff.jsonField", "jsonStruct." + at + "fields");
      if (J* label = member(f, "label")) {
        if (auto st = takeString(*label, w.label, "jsonField." + at + "fields.label"); !st) return Fail(st.error());
      }
      if (J* type = member(f, "type")) {
        if (auto st = takeString(*type, w.type, "jsonField." + at + "fields.type"); !st) return Fail(st.error());
      }
      w.value = member(f, "value");
      auto encoding = encodingMember(f);
      if (!encoding) return Fail(Errorf("field %q: %w", w.label, encoding.error()));
      w.encoding = *encoding;
    }
    words.push_back(std::move(w));
  }

  for (Words& w : words) {
    FieldType code;
    if (!FieldTypeForName(w.type, &code)) {
      return Fail(Errorf("field %q: %w", w.label, Errorf("unknown field type %q", w.type)));
    }
    auto value = unmarshalValue(code, w.value, w.encoding, depth);
    if (!value) return Fail(Errorf("field %q: %w", w.label, value.error()));
    Field f;
    f.Label = std::move(w.label);
    f.Type = code;
    f.Value = std::move(*value);
    out.Fields.push_back(std::move(f));
  }
  return out;
}

}  // namespace

Result<Document> DocumentFromJSON(nlohmann::json& v) {
  Document doc;
  if (v.is_null()) return doc;
  if (!v.is_object()) return typeError(v, "gff.jsonDocument");
  if (J* t = member(v, "file_type")) {
    if (auto st = takeString(*t, doc.FileType, "jsonDocument.file_type"); !st) return Fail(st.error());
  }
  if (J* t = member(v, "file_version")) {
    if (auto st = takeString(*t, doc.FileVersion, "jsonDocument.file_version"); !st) return Fail(st.error());
  }
  if (J* root = member(v, "root")) {
    if (!root->is_null() && !root->is_object()) return typeError(*root, "gff.jsonStruct", "jsonDocument.root");
    auto s = decodeStruct(*root, 0, "root.");
    if (!s) return Fail(s.error());
    doc.Root = std::move(*s);
  }
  return doc;
}

Result<Struct> StructFromJSON(nlohmann::json& v) { return decodeStruct(v, 0); }

Result<Document> DocumentFromJSON(std::string_view text) {
  auto tree = jsonio::Parse(text, kParseOptions);
  if (!tree) return Fail(tree.error());
  return DocumentFromJSON(*tree);
}

Status UnmarshalJSON(std::string_view text, Document* target) {
  auto doc = DocumentFromJSON(text);
  if (!doc) return Fail(doc.error());
  *target = std::move(*doc);
  return {};
}

Status UnmarshalJSON(std::string_view text, Struct* target) {
  auto tree = jsonio::Parse(text, kParseOptions);
  if (!tree) return Fail(tree.error());
  auto s = StructFromJSON(*tree);
  if (!s) return Fail(s.error());
  *target = std::move(*s);
  return {};
}

}  // namespace kilncraft::gff
