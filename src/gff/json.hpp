// The JSON document form of GFF: the canonical text form of the project's
// GFF sources. Compact output is also the form documents are compared in.
//
//   {"file_type":"UTC ","file_version":"V3.2","root":{"struct_type":4294967295,
//    "fields":[{"label":"Tag","type":"CExoString","value":"goblin"}]}}
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "gff/types.hpp"
#include "jsonio/writer.hpp"

namespace kilncraft::gff {

// Text (a CExoString, a language entry of a CExoLocString) is held as the
// bytes the game stores. Bytes that are valid UTF-8 are written as they are.
// Any other bytes are the game's code page, Windows-1252: they are written
// as the UTF-8 text they read as, and the object of that text (the field
// object, or the language entry's object) gets "encoding": "windows-1252".
// Reading such an object encodes its text back to Windows-1252, so the bytes
// survive; a character the code page lacks fails the read.
inline constexpr std::string_view kTextEncodingKey = "encoding";
inline constexpr std::string_view kWindows1252Encoding = "windows-1252";

// The document's JSON text: compact with indent 0, else one member or
// element per line indented by `indent` spaces per level (no final newline).
// Fails for a field without a value and for NaN or infinite floats, with one
// "marshal field %q: " prefix per enclosing field.
base::Result<std::string> MarshalJSON(const Document& doc, int indent = 0);
// The struct object of one struct.
base::Result<std::string> MarshalJSON(const Struct& s, int indent = 0);
// Writes the document or struct object as the writer's next value (for
// records that hold one). On failure the writer's output is incomplete.
base::Status WriteJSON(jsonio::Writer& w, const Document& doc);
base::Status WriteJSON(jsonio::Writer& w, const Struct& s);

// Reads a document from its JSON text. Keys match in any letter case,
// unknown keys are ignored, missing ones leave zero values; a bad value fails
// with one "field %q: " prefix per enclosing field (and "entry %d (id %d): "
// for a language entry). On failure `target` is left unchanged.
base::Status UnmarshalJSON(std::string_view text, Document* target);
base::Status UnmarshalJSON(std::string_view text, Struct* target);
// The same from text, returning the value.
base::Result<Document> DocumentFromJSON(std::string_view text);

// The same from an already parsed JSON value (for records that hold a
// document or a struct). Strings are moved out of `value`. Parse the text
// with jsonio::ParseOptions::exact_float32 so that every float value reads
// back as the float32 its text means.
base::Result<Document> DocumentFromJSON(nlohmann::json& value);
base::Result<Struct> StructFromJSON(nlohmann::json& value);

}  // namespace kilncraft::gff
