// The convert command: 2DA text tables to topdata JSON and back.
//
//   std::ostringstream out;
//   auto st = RunConvertCommand({"2da-to-json", "--namespace", "feat", "feat.2da", "feat.json"}, out);
//   auto st = RunConvertCommand({"2da-to-module", "--namespace", "feat", "--name", "Epic Feats", "epic.2da"}, out);
//   auto st = RunConvertCommand({"json-to-2da", "feat.json", "feat.2da"}, out);
//
// Three shapes of topdata JSON come out of a 2DA table:
//   canonical rows  {"columns": [...], "rows": [{"id": 0, "key": "feat:x", "LABEL": "X", ...}]}
//   module entries  {"entries": {"feat:x": {"LABEL": "X", ...}}}      (null cells and ids left out)
//   override rows   {"overrides": [{"id": 0, "LABEL": "X", ...}]}     (null cells left out)
// and canonical rows go back to a 2DA table sorted by id. Row keys are the
// dataset namespace, a colon and a name made from the row's own cells.
//
// The command looks for a project from the working directory only for the
// convert template configuration (topdata/templates/config.yaml) and for the
// place of a module file written without an output path; outside a project
// every conversion still runs from the command line alone.
//
// Every output is written through a sibling temporary file renamed over the
// target, so a failed conversion leaves an existing output as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "project/project.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// ---- the command line

// The parsed flags of 2da-to-json and 2da-to-module.
struct convertOptions {
  std::string Namespace;               // prefixes row keys; places module files
  std::vector<std::string> KeyFields;  // the columns row keys are built from, in order
  std::string Collision;               // "suffix" or "error"
  std::string BaseDialog;              // kept; no conversion reads it
  std::string ModuleType = "entries";  // "entries" or "override" (2da-to-module only)
  std::string Name;                    // the module name of an inferred file name
  std::map<std::string, std::string> FilenamePrefixes;  // module type -> file-name prefix
};

// Runs one convert subcommand. `args` follow the command word; the only text
// written to `out` is usage text and the count line of 2da-to-module. A 2DA
// input with cells that are not UTF-8 gives one warning line to `warn`.
base::Status RunConvertCommand(const std::vector<std::string>& args, std::ostream& out,
                               const std::function<void(std::string_view)>& warn = {});

// Writes the usage text of the convert command.
void printConvertUsage(std::ostream& out);

// What parseConvertArgs gives: the options and the two paths (the output
// inferred for 2da-to-module without an output argument).
struct convertArgs {
  convertOptions Options;
  std::string Input;
  std::string Output;
};

// Parses the arguments after `subcommand` ("2da-to-json" or
// "2da-to-module"), fills them in from the project found from the working
// directory and, for 2da-to-module, checks them and infers the output path.
// No input is read.
base::Result<convertArgs> parseConvertArgs(std::string_view subcommand, const std::vector<std::string>& args,
                                           bool moduleFlags, std::string_view defaultCollision);

// The value of `arg` when it is `flag` followed by "=", trimmed.
std::optional<std::string> parseInlineFlagValue(std::string_view arg, std::string_view flag);

// ---- the convert template configuration

struct convertTemplateTable {
  static constexpr std::string_view kTypeName = "topdata.convertTemplateTable";
  std::string Namespace;
  std::vector<std::string> KeyFields;
};
template <class V, base::RecordOf<convertTemplateTable> R>
void Fields(V& v, R& r) {
  v("namespace", r.Namespace);
  v("key_fields", r.KeyFields);
}

struct convertModuleOutputConfig {
  static constexpr std::string_view kTypeName = "topdata.convertModuleOutputConfig";
  std::map<std::string, std::string> FilenamePrefixes;
};
template <class V, base::RecordOf<convertModuleOutputConfig> R>
void Fields(V& v, R& r) {
  v("filename_prefixes", r.FilenamePrefixes);
}

// templates/config.yaml (or .yml, or .json) of the topdata source.
struct convertTemplateConfig {
  static constexpr std::string_view kTypeName = "topdata.convertTemplateConfig";
  convertModuleOutputConfig ModuleOutput;
  std::map<std::string, convertTemplateTable> Tables;  // template table name -> settings
};
template <class V, base::RecordOf<convertTemplateConfig> R>
void Fields(V& v, R& r) {
  v("module_output", r.ModuleOutput);
  v("tables", r.Tables);
}

// Reads the first of config.yaml, config.yml and config.json in the
// templates directory of the project's topdata source (empty when none
// exists) and validates it. Errors "read %s: %w", "parse %s: %w",
// "validate %s: %w" name the file.
base::Result<convertTemplateConfig> loadConvertTemplateConfig(const project::Project& proj);
// The filename prefixes must be keyed "entries" or "override" and keep a
// filename-safe character (keys checked in byte order).
base::Status validateConvertTemplateConfig(const convertTemplateConfig& config);

// What a table entry of the template configuration gives.
struct convertTableSettings {
  std::string Namespace;
  std::vector<std::string> KeyFields;
};

// What the project found from the working directory contributes.
struct convertContext {
  std::optional<project::Project> Project;  // none outside a project
  convertTemplateConfig Config;
  convertTableSettings Table;  // the input's table entry
};

// The project, its template configuration and the input's table entry.
// No project found is no error.
base::Result<convertContext> resolveConvertContext(const std::string& input);

// The table entry of an input inside the templates directory: looked up by
// its relative path, its file name, its file name without the extension.
base::Result<convertTableSettings> templateTableConfig(const convertTemplateConfig& config,
                                                       const project::Project& proj, const std::string& input);

// The table entry whose namespace directory holds `output` below the data
// directory of the topdata source (the longest namespace directory wins; of
// equal ones the first table name in byte order).
base::Result<convertTableSettings> resolveConvertOutputContext(const convertTemplateConfig& config,
                                                               const project::Project* proj,
                                                               const std::string& output);

// The directory form of a namespace: "Classes:Feats" -> "classes/feats".
std::string namespaceToPath(std::string_view ns);

// The module file of 2da-to-module without an output argument:
// <topdata>/data/<namespace>/modules/<file name>. The namespace must be made
// of plain names: "invalid namespace %q: segments must be plain names (not
// empty, \".\" or \"..\")".
base::Result<std::string> defaultModuleOutputPath(const std::string& input, const project::Project* proj,
                                                  const convertOptions& options);
base::Result<std::string> defaultModuleFileName(const std::string& input, const project::Project* proj,
                                                const convertOptions& options);
std::string moduleFilenamePrefix(const convertOptions& options);
std::string normalizeModuleFilenamePrefix(std::string_view text);
std::string normalizeModuleFilenameNamespace(std::string_view text);
bool isTemplateInput(const project::Project* proj, const std::string& path);

// ---- 2DA text and the converted files

// One row of a parsed 2DA table: its id, one cell per column (an integer or
// a text; "****" filled in for missing trailing cells) and its key ("" for
// none).
struct convertRow {
  int64_t id = 0;
  std::vector<Value> cells;
  std::string key;
};

// A parsed 2DA table: columns and rows in file order.
struct convertTable {
  std::vector<std::string> columns;
  std::vector<convertRow> rows;
  size_t windows1252Cells = 0;  // column names and cells read as Windows-1252
};

// Reads a 2DA V2.0 text table written by any tool. Errors name the path:
// "read %s: %w", "%s: invalid 2DA file", "%s: missing 2DA columns",
// "%s: 2DA column %q is reserved for the row id or key",
// "%s: invalid 2DA row id %q", "%s: duplicate 2DA row id %d",
// "%s: row %d has %d values but only %d columns are declared".
base::Result<convertTable> parse2DAFile(const std::string& path);

// The tokens of a 2DA line: blanks and tabs separate, a double quote toggles
// quoting and is dropped, empty tokens vanish. A token whose bytes are not
// UTF-8 is read whole as Windows-1252, the game's code page.
// With `rowLine`, once the first token (the row id) is out, a double quote
// starts a token too, so "" is an empty cell that keeps its place. This is
// the rule written out byte by byte; the readers use tokenize2DALine, which
// gives the same tokens.
std::vector<std::string> split2DALine(std::string_view line, bool rowLine = false);

// A cell of a 2DA row: a canonical decimal integer ("0", or an optional "-"
// and digits without a leading zero, at most 2^53 in size) is an integer,
// anything else (the empty text, "007", "+5", "****") stays text.
Value smartConvertScalar(std::string_view token);

// A canonical decimal integer of smartConvertScalar, its value in `out`.
bool canonical2DAInteger(std::string_view token, int64_t& out);

// The tokens of one 2DA line: views of the line where a token's bytes stand
// side by side there, else of `scratch` (a quote inside a token, a token read
// as Windows-1252). Valid until the next line is read into it; nothing is
// allocated per line once the buffers have grown.
struct twoDATokens {
  std::vector<std::string_view> items;
  std::string scratch;
  size_t windows1252 = 0;  // the tokens of the line that were not UTF-8

  size_t size() const { return items.size(); }
  std::string_view operator[](size_t i) const { return items[i]; }
};

// split2DALine's tokens of `line` into `out`, found a word at a time.
void tokenize2DALine(std::string_view line, bool rowLine, twoDATokens& out);

// base::TrimSpace, with ASCII white space at the ends stripped here first.
std::string_view trimConvertSpace(std::string_view s);

// The next line of `text` from `pos` on that is not blank once trimmed
// (lines end at LF), trimmed; `pos` moves past it. False at the end.
bool nextKept2DALine(std::string_view text, size_t& pos, std::string_view& line);

// Row ids seen so far: Insert is false for one seen before. Ascending ids
// cost no lookups.
class rowIDSet {
 public:
  bool Insert(int64_t id);

 private:
  std::vector<int64_t> ordered_;  // every id while they ascend
  std::unordered_set<int64_t> set_;
  bool ascending_ = true;
};

// Reads a 2DA text table a row at a time, with parse2DAFile's checks and
// messages in the same order: Open reads the file and the column line,
// each Next the next row line (false after the last).
class twoDARowReader {
 public:
  base::Status Open(const std::string& path);
  base::Result<bool> Next();
  const std::vector<std::string>& Columns() const { return columns_; }
  const std::string& Path() const { return path_; }
  // The text after the column line, and the part of it Next has not read.
  std::string_view Rows() const { return rows_; }
  // The lines Next has not read yet, an upper bound of the rows left.
  size_t LinesLeft() const;
  // Reads one kept row line into `tokens` and `id` with every check of Next
  // but the duplicate id: false for a line without tokens.
  base::Result<bool> ReadRow(std::string_view line, twoDATokens& tokens, int64_t& id) const;

  int64_t Id = 0;
  twoDATokens Tokens;  // the row's tokens: the id, then its values
  // The column names and the cells of the rows Next has read that were not
  // UTF-8 (read as Windows-1252).
  size_t Windows1252Cells = 0;

 private:
  std::string path_;
  std::string data_;
  std::string_view rows_;
  size_t next_ = 0;
  std::vector<std::string> columns_;
  rowIDSet seen_;
};

// Writes text to an open file in calls of about 1 MiB (small texts
// gathered first) and has the kernel start writing each 8 MiB out to disk
// at once, so that the sync at the end has little left to wait for. The
// first failure is kept; later texts are dropped.
class convertFileWriter {
 public:
  explicit convertFileWriter(int fd) : fd_(fd) {}
  void Write(std::string_view text);
  // Writes what is gathered: 0, or the errno of the first failed write.
  int Flush();

 private:
  void put(std::string_view text);

  int fd_;
  int err_ = 0;
  std::string buf_;
  size_t written_ = 0, started_ = 0;  // bytes written; bytes whose write-out has been started
};

// The whole of the regular file at `path`, with base::ReadFile's errors; a
// big file is read in parts side by side.
base::Result<std::string> readConvertInput(const std::string& path);

// How much text one worker of the conversions takes at a time.
inline constexpr size_t kConvertChunkBytes = size_t{1} << 20;

// Reads a canonical rows document: `columns` and `rows`, matched without
// regard to case. Every row must be an object with an integer id (a whole
// number or a decimal text) of its own: "%s: row %d must be an object",
// "%s: row %d has no integer id", "%s: rows %d and %d share id %d". The ids
// come back as integers.
base::Result<table2DA> readCanonicalJSON(const std::string& path);

// Writes encoded JSON text to `path` (missing parents 0755, the file 0644).
base::Status writeJSONFile(const std::string& path, std::string_view json);

// Writes the rows sorted by id as a 2DA table with write2DA (missing
// parents 0755, the file 0644).
base::Status write2DAFile(table2DA table, const std::string& path);

// json-to-2da: the canonical rows document at `input` as a 2DA table at
// `output`, what readCanonicalJSON and write2DAFile give (and fail with).
// The common document shape is read without a tree, its rows in pieces of
// about `chunkBytes` by several threads.
base::Status convertJSONTo2DA(const std::string& input, const std::string& output,
                              size_t chunkBytes = kConvertChunkBytes);

// ---- conversions

// An encoded JSON document (two-space indented, members of every object in
// byte order, a final line feed) and the number of rows or entries it holds.
struct convertedDocument {
  std::string json;
  size_t count = 0;
  size_t windows1252Cells = 0;  // of the 2DA table read, see twoDARowReader
};

// The one warning of a 2DA file with cells that were not UTF-8: "warning:
// PATH: N cells are not UTF-8 and were read as Windows-1252".
std::string windows1252CellsWarning(std::string_view path, size_t cells);

// Canonical rows, with keys when the namespace is not blank.
base::Result<convertedDocument> convert2DAToJSON(convertTable table, const convertOptions& options);
// Canonical rows of the 2DA file at `path` without a parsed table: what
// parse2DAFile and convert2DAToJSON give (and fail with). Its row lines are
// converted in pieces of about `chunkBytes` by several threads; ids are
// checked and keys given in row order as the pieces come in.
base::Result<convertedDocument> convert2DAFileToJSON(const std::string& path, const convertOptions& options,
                                                     size_t chunkBytes = kConvertChunkBytes);
// 2da-to-json: convert2DAFileToJSON's document written to `output` as
// writeJSONFile writes it (and with its errors after the conversion's), the
// text going out while the rest is still being converted. The number of
// cells read as Windows-1252 goes to `windows1252Cells` when given.
base::Status convert2DAFileToJSONFile(const std::string& input, const std::string& output,
                                      const convertOptions& options, size_t chunkBytes = kConvertChunkBytes,
                                      size_t* windows1252Cells = nullptr);
// Module entries; every row must get a key.
base::Result<convertedDocument> convert2DAToModule(convertTable table, const convertOptions& options);
// Override rows: {"overrides": [...]}, no keys.
convertedDocument toOverridesRows(const convertTable& table);

// Gives each row a key: the namespace, ":" and the first of its candidates
// not taken yet. When all are taken, the policy "error" fails and "suffix"
// takes the first candidate's key, "_" and the row id; a suffixed key that is
// taken as well fails too: "duplicate generated key %q for row %v (already
// used by row %d)".
base::Status assignConvertedRowKeys(convertTable& table, std::string_view ns,
                                    const std::vector<std::string>& keyFields, std::string_view collision);

// The key names of a row, best first: growing prefixes of the normalised
// texts of the key fields (default: LABEL, Label, Name).
std::vector<std::string> convertedRowKeyCandidates(const convertTable& table, const convertRow& row,
                                                   const std::vector<std::string>& keyFields);

// Lower case, trimmed, white-space runs as "_", only a-z 0-9 "_" kept, outer
// "_" removed: "Power Attack" -> "power_attack".
std::string normalizeConvertedKeyText(std::string_view text);

}  // namespace kilncraft::topdata
