// The layout of a JSON file the compiler keeps in the source tree (the
// lockfiles), as the project's .editorconfig files ask for it.
//
//   auto f = resolveJSONFileFormatting("topdata/data/feat/lock.json");
//   // f->Indent "  " or "\t", f->Newline "\n", "\r\n" or "\r", f->FinalNewline
//
// The dialect: `root`, and per section `indent_style`, `indent_size`,
// `end_of_line` and `insert_final_newline`; section globs with "*", "**",
// "?", brace alternatives "{a,b}" and numeric ranges "{1..3}" (square
// brackets are literal). Files from the file's directory up to the first
// root file apply, outermost first; later sections win property by property.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::topdata {

// The layout of one JSON file: indentation of one level, newline text, and
// whether the file ends with a newline.
struct jsonFileFormatting {
  std::string Indent = "  ";
  std::string Newline = "\n";
  bool FinalNewline = true;
  friend bool operator==(const jsonFileFormatting&, const jsonFileFormatting&) = default;
};

struct editorConfigSection {
  std::string Pattern;                            // the glob between the brackets, trimmed
  std::map<std::string, std::string> Properties;  // lower-cased name -> trimmed value
};

struct editorConfigDocument {
  std::string Dir;  // the directory holding the file
  bool Root = false;
  std::vector<editorConfigSection> Sections;
};

// The formatting of the JSON file at `path`. Errors: "read PATH: WHY"
// (base::ReadFailure, the path said once), the
// parse errors below, "resolve editorconfig path for %s relative to %s: %w",
// "DIR/.editorconfig section [PATTERN]: CAUSE".
base::Result<jsonFileFormatting> resolveJSONFileFormatting(const std::string& path);

// The documents that apply to `path`, outermost first (up to and including
// the innermost root document).
base::Result<std::vector<editorConfigDocument>> editorConfigDocumentsForPath(const std::string& path);

// Parses an .editorconfig file (`path` names it in errors; Dir is left
// empty). Errors: "PATH:LINE: malformed section header", "PATH:LINE:
// expected key/value property", "scan PATH: ..." for a line over 64 KiB.
base::Result<editorConfigDocument> parseEditorConfig(const std::string& path, std::string_view data);

// `current` with one section's properties applied, or the first property
// error ("unsupported indent_style %q", "indent_size must be a positive
// integer, got %q", "unsupported end_of_line %q", "insert_final_newline must
// be true or false, got %q").
base::Result<jsonFileFormatting> applyEditorConfigProperties(const jsonFileFormatting& current,
                                                             const std::map<std::string, std::string>& properties);

// Whether section `pattern` matches `rel`, the file's path relative to the
// document's directory with "/" separators. Errors are those of
// editorConfigGlobRegexp.
base::Result<bool> editorConfigPatternMatches(std::string_view pattern, std::string_view rel);

// A compiled section glob, matched against a whole text in time linear in
// the text's length (times the pattern's size), whatever the pattern.
class editorConfigGlob {
 public:
  struct Node;
  struct Program;
  bool Matches(std::string_view text) const;

 private:
  friend base::Result<editorConfigGlob> editorConfigGlobRegexp(std::string_view pattern);
  std::shared_ptr<const Program> program_;
};

// Compiles a glob (already trimmed, "/"-separated). Fails with "editorconfig
// numeric range {%s} is too large" for a range of more than 65,536 integers,
// and on a pattern that is not UTF-8 or nests braces too deeply.
base::Result<editorConfigGlob> editorConfigGlobRegexp(std::string_view pattern);

}  // namespace kilncraft::topdata
