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
// with one "field %q: " prefix per enclosing field. On failure `target` is
// left unchanged.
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
