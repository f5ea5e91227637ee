// Scratch projects for the validator tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "project/project.hpp"
#include "validator/validator.hpp"

namespace kilncraft::validator {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// Diagnostic. Moved into testing, it would no longer be picked up and failed comparisons would
// lose this readable form.
inline void PrintTo(const Diagnostic& d, std::ostream* os) {
  *os << "{" << d.Severity << " " << d.Path << ": " << d.Message << "}";
}
}  // namespace kilncraft::validator

namespace kilncraft::validator::testing {

// The JSON text of one GFF field object.
inline std::string Field(const std::string& label, const std::string& type, const std::string& valueJSON) {
  // valueJSON is pasted in as it stands: a number goes in bare, a string must bring its own
  // quotes, and a list or struct must already be JSON.
  return R"({"label":")" + label + R"(","type":")" + type + R"(","value":)" + valueJSON + "}";
}
inline std::string Str(const std::string& label, const std::string& value) {
  // Adds the quotes but escapes nothing, so a quote or backslash in value must arrive already
  // escaped.
  return Field(label, "CExoString", "\"" + value + "\"");
}
inline std::string Ref(const std::string& label, const std::string& value) {
  return Field(label, "ResRef", "\"" + value + "\"");
}
inline std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  // The comma goes before every part but the first, so an empty list gives "" and StructJSON then
  // writes an empty fields array.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}
// A struct object holding the fields.
inline std::string StructJSON(const std::vector<std::string>& fields, unsigned type = 0) {
  return R"({"struct_type":)" + std::to_string(type) + R"(,"fields":[)" + Join(fields) + "]}";
}
// A GFF JSON document.
inline std::string Doc(const std::string& fileType, const std::vector<std::string>& fields) {
  // The root gets the largest 32-bit unsigned value as its struct type, while StructJSON defaults
  // to 0 for other structs.
  return R"({"file_type":")" + fileType + R"(","file_version":"V3.2","root":)" + StructJSON(fields, 4294967295u) + "}";
}

// A project on disk: modbench.yaml with module dusk/dusk and the trees
// "src" and "assets", plus whatever the test writes.
class ScratchModule {
 public:
  explicit ScratchModule(const std::string& extraYAML = "") {
    // extraYAML lands right after the indented assets line: text indented by two spaces extends
    // paths, text at column zero opens a new top-level key.
    dir_.Write("modbench.yaml",
               "module:\n  name: Dusk\n  resref: dusk\npaths:\n  source: src\n  assets: assets\n" + extraYAML);
  }
  void Source(const std::string& rel, const std::string& text) const { dir_.Write("src/" + rel, text); }
  void Asset(const std::string& rel, const std::string& data) const { dir_.Write("assets/" + rel, data); }
  const std::string& root() const { return dir_.path(); }

  // Loads, scans and validates.
  Report Validate(const ValidateOptions& options = {}) const {
    // The project is loaded from disk on every call, so files written between two calls are seen
    // by the second. ADD_FAILURE is used because the ASSERT macros cannot return from a function
    // with a result; the test is marked failed and goes on with an empty Report.
    auto proj = project::Load(dir_.path());
    if (!proj) {
      ADD_FAILURE() << proj.error().text();
      return {};
    }
    if (auto st = proj->Scan(); !st) {
      ADD_FAILURE() << st.error().text();
      return {};
    }
    return ValidateProject(*proj, options);
  }

 private:
  testkit::TempDir dir_;
};

inline Diagnostic Err(std::string path, std::string message) {
  return Diagnostic{"error", std::move(path), std::move(message)};
}
inline Diagnostic Warn(std::string path, std::string message) {
  return Diagnostic{"warning", std::move(path), std::move(message)};
}

}  // namespace kilncraft::validator::testing
