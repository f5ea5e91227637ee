// The convert template configuration (templates/config.yaml of the topdata
// source) and what it and the project found from the working directory
// fill in: a table's namespace and key fields, the place and file name of a
// module file written without an output path.
//
//   auto ctx = resolveConvertContext("topdata/templates/feat.2da");   // no project: no error
//   auto out = defaultModuleOutputPath(input, &*ctx->Project, options);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "project/project.hpp"
#include "topdata/convert/internal/command_line.hpp"

namespace kilncraft::topdata {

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
// exists) and validates it; `file`, when given, receives the path of the
// file read ("" for none). Errors "read %s: %w", "parse %s: %w",
// "validate %s: %w" name the file.
base::Result<convertTemplateConfig> loadConvertTemplateConfig(const project::Project& proj,
                                                              std::string* file = nullptr);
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
  std::string ConfigFile;  // the template configuration file read, "" when none exists
  convertTableSettings Table;  // the input's table entry
};

// The project (its settings read through `env`), its template configuration
// and the input's table entry. No project found is no error.
base::Result<convertContext> resolveConvertContext(const std::string& input,
                                                   const base::EnvLookup& env = base::ProcessEnv());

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

}  // namespace kilncraft::topdata
