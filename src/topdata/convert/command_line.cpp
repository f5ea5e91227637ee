// The convert command line: dispatch, flags, the template configuration and
// the contexts that fill in namespaces, key fields and output paths.
#include "topdata/convert/convert.hpp"
#include "topdata/convert/internal/command_line.hpp"
#include "topdata/convert/internal/conversions.hpp"
#include "topdata/convert/internal/table_files.hpp"
#include "topdata/convert/internal/template_config.hpp"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/samefile.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::topdata {

namespace fp = base::path;

namespace {

constexpr std::string_view kUsage2DAToJSON = "usage: convert-topdata 2da-to-json [flags] <input.2da> <output.json>";
// The flags of 2da-to-json and 2da-to-module, as their help lists them, and
// where each keeps its value.
struct convertFlag {
  std::string_view name, value, help;
  bool moduleOnly;
  void (*store)(convertOptions&, std::string);
};
// One row per flag drives the parser, the refusal of module flags by 2da-to-json and the printed
// help, so a new flag needs a row here and nothing else unless its value has to be checked.
// --key-field appends and the others overwrite: the last --name wins, and --format and --type
// share one field, so the later of the two wins.
constexpr convertFlag kConvertFlags[] = {
    {"--namespace", "<dataset>", "prefix row keys and place module files (default: the table's config entry)", false,
     [](convertOptions& o, std::string v) { o.Namespace = std::move(v); }},
    {"--key-field", "<column>", "build row keys from this column; repeat for more, in order", false,
     [](convertOptions& o, std::string v) { o.KeyFields.push_back(std::move(v)); }},
    {"--name", "<module-name>", "the module name of an inferred output file name", false,
     [](convertOptions& o, std::string v) { o.Name = std::move(v); }},
    {"--collision", "suffix|error", "a repeated row key gets a suffix or fails (default: suffix; error for 2da-to-module)",
     false, [](convertOptions& o, std::string v) { o.Collision = std::move(v); }},
    {"--base-dialog", "<value>", "accepted and kept; no conversion reads it", false,
     [](convertOptions& o, std::string v) { o.BaseDialog = std::move(v); }},
    {"--format", "entries|override", "the type of module file to write", true,
     [](convertOptions& o, std::string v) { o.ModuleType = std::move(v); }},
    {"--type", "entries|override", "the same as --format", true,
     [](convertOptions& o, std::string v) { o.ModuleType = std::move(v); }},
};

// Names are matched whole, with their leading dashes; nullptr means the table has no such flag.
const convertFlag* findConvertFlag(std::string_view name) {
  for (const convertFlag& f : kConvertFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

constexpr std::string_view kUsageJSONTo2DA = "usage: convert-topdata json-to-2da <input.json> <output.2da>";
constexpr std::string_view kUsage2DAToModule =
    "usage: convert-topdata 2da-to-module [--namespace <dataset>] [--name <module-name>] [--type entries|override] "
    "[flags] <input.2da> [output.json]";

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The working directory.
base::Result<std::string> workingDir() {
  std::string buf(4096, '\0');
  // ERANGE means that the path did not fit: the buffer doubles and the call is made again. Any
  // other error is returned.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return base::Fail(base::Error::Sys("getwd", "", errno));
    buf.resize(buf.size() * 2);
  }
  // Cuts the buffer at the terminating zero that getcwd wrote, so that the padding does not become
  // part of the path.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// `path` made absolute against the working directory, cleaned.
base::Result<std::string> absolute(const std::string& path) {
  if (fp::IsAbs(path)) return fp::Clean(path);
  auto wd = workingDir();
  if (!wd) return base::Fail(wd.error());
  return fp::Join(*wd, path);
}

// `path` relative to `dir` with "/" separators, when it lies inside it
// (not the directory itself, not above it).
base::Result<std::optional<std::string>> insideDir(const std::string& dir, const std::string& path) {
  auto absDir = absolute(dir);
  if (!absDir) return base::Fail(absDir.error());
  auto absPath = absolute(path);
  if (!absPath) return base::Fail(absPath.error());
  auto rel = fp::Rel(*absDir, *absPath);
  // With `dir` "/p/templates", "/p/templates/a/b.2da" gives "a/b.2da", while "/p/x.2da" gives
  // "../x.2da" and so counts as outside. Two paths with no relative form count as outside too, not
  // as an error; the errors above come from finding the working directory.
  if (!rel || *rel == "." || rel->starts_with("..")) return std::optional<std::string>();
  return std::optional<std::string>(fp::ToSlash(*rel));
}

std::string templatesDir(const project::Project& proj) { return fp::Join(proj.TopDataSourceDir(), "templates"); }

// `text` lower-cased and trimmed, each run of white space as "_", every
// other character through `other(s, i, out)`, which appends its form and
// moves `i` past it; then `outer` characters removed from both ends.
template <class Other>
std::string normalizedName(std::string_view text, std::string_view outer, Other other) {
  // Lower-casing and trimming come first, so white space at the ends leaves no "_" behind: " Spell
  // List " becomes "spell_list".
  const std::string lower = base::ToLower(text);
  const std::string_view s = base::TrimSpace(lower);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (isWhite(s[i])) {
      while (i < s.size() && isWhite(s[i])) ++i;
      out += '_';
      continue;
    }
    // `other` has to move `i` on by at least one, or this loop does not end.
    other(s, i, out);
  }
  // Trimmed last because the replacements can put `outer` characters at the ends: filenameSafe
  // turns "(fire)" into "_fire_", and this leaves "fire".
  return std::string(base::Trim(out, outer));
}

// Lower case and trimmed, "/" and "\" as "_", white-space runs as "_",
// every other character outside a-z 0-9 "_" as "_", outer "_" removed.
std::string filenameSafe(std::string_view text) {
  // Only white-space runs shrink to one "_"; other characters are replaced one for one. "a - b"
  // therefore gives "a___b": one for the space, one for the dash, one for the next space.
  return normalizedName(text, "_", [](std::string_view s, size_t& i, std::string& out) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      out += c;
      ++i;
      return;
    }
    // One "_" per character, whatever its UTF-8 length.
    out += '_';
    i += static_cast<size_t>(base::utf8::Decode(s.substr(i)).width);
  });
}

// ---- the template configuration in JSON

base::Status decodeStringMap(const nlohmann::json& j, std::map<std::string, std::string>& out,
                             std::string_view field) {
  // A null map counts as one not given and leaves `out` as it is.
  if (j.is_null()) return {};
  if (!j.is_object()) return base::Fail(jsonio::TypeError(jsonio::KindWord(j), "map[string]string", field));
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string v;
    if (auto st = jsonio::GetString(it.value(), v, field); !st) return st;
    out[it.key()] = std::move(v);
  }
  return {};
}

// Reads the members it knows and passes over the rest. A null document, "module_output", "tables"
// or "key_fields" reads as absent, while a value of the wrong kind is an error. `config` may
// already hold part of the document when an error comes back, so the caller must drop it then.
base::Status decodeTemplateJSON(std::string_view text, convertTemplateConfig& config) {
  auto doc = jsonio::Parse(text);
  if (!doc) return base::Fail(doc.error());
  if (doc->is_null()) return {};
  if (!doc->is_object()) return base::Fail(jsonio::TypeError(jsonio::KindWord(*doc), convertTemplateConfig::kTypeName));
  if (const auto* mo = jsonio::Member(*doc, "module_output"); mo && !mo->is_null()) {
    if (!mo->is_object()) {
      return base::Fail(jsonio::TypeError(jsonio::KindWord(*mo), convertModuleOutputConfig::kTypeName,
                                          "convertTemplateConfig.module_output"));
    }
    if (const auto* p = jsonio::Member(*mo, "filename_prefixes")) {
      if (auto st = decodeStringMap(*p, config.ModuleOutput.FilenamePrefixes,
                                    "convertTemplateConfig.module_output.filename_prefixes");
          !st) {
        return st;
      }
    }
  }
  const auto* tables = jsonio::Member(*doc, "tables");
  if (!tables || tables->is_null()) return {};
  if (!tables->is_object()) {
    return base::Fail(jsonio::TypeError(jsonio::KindWord(*tables), "map[string]topdata.convertTemplateTable",
                                        "convertTemplateConfig.tables"));
  }
  for (auto it = tables->begin(); it != tables->end(); ++it) {
    const auto& t = it.value();
    convertTemplateTable table;
    // A null table is accepted and stored with no namespace and no key fields.
    if (!t.is_null() && !t.is_object()) {
      return base::Fail(
          jsonio::TypeError(jsonio::KindWord(t), convertTemplateTable::kTypeName, "convertTemplateConfig.tables"));
    }
    if (const auto* ns = t.is_object() ? jsonio::Member(t, "namespace") : nullptr) {
      if (auto st = jsonio::GetString(*ns, table.Namespace, "convertTemplateTable.namespace"); !st) return st;
    }
    if (const auto* kf = t.is_object() ? jsonio::Member(t, "key_fields") : nullptr; kf && !kf->is_null()) {
      if (!kf->is_array()) {
        return base::Fail(jsonio::TypeError(jsonio::KindWord(*kf), "[]string", "convertTemplateTable.key_fields"));
      }
      for (const auto& f : *kf) {
        std::string v;
        if (auto st = jsonio::GetString(f, v, "convertTemplateTable.key_fields"); !st) return st;
        // The order of the list is kept: it is the order in which the columns form a row key.
        table.KeyFields.push_back(std::move(v));
      }
    }
    config.Tables[it.key()] = std::move(table);
  }
  return {};
}

}  // namespace

// ---- the template configuration

base::Status validateConvertTemplateConfig(const convertTemplateConfig& config) {
  for (const auto& [key, prefix] : config.ModuleOutput.FilenamePrefixes) {
    if (key != "entries" && key != "override") {
      return base::Fail(
          base::Errorf("unsupported module_output.filename_prefixes key %q; expected entries or override", key));
    }
    // A prefix such as "--" normalises to nothing; refusing it here keeps moduleFilenamePrefix
    // from quietly falling back to "add" for a type that was configured.
    if (normalizeModuleFilenamePrefix(prefix).empty()) {
      return base::Fail(
          base::Errorf("module_output.filename_prefixes.%s must contain at least one filename-safe character", key));
    }
  }
  return {};
}

base::Result<convertTemplateConfig> loadConvertTemplateConfig(const project::Project& proj, std::string* file) {
  convertTemplateConfig config;
  // The first of these names that exists is the whole configuration; the later ones are neither
  // read nor merged. Only a missing file leads on to the next name: one that cannot be read,
  // parsed or validated ends the load with its path in the error.
  for (std::string_view name : {"config.yaml", "config.yml", "config.json"}) {
    const std::string path = fp::Join(templatesDir(proj), name);
    auto data = base::ReadFile(path);
    if (!data) {
      if (base::IsNotExist(data.error())) continue;
      return base::Fail(base::Errorf("read %s: %w", path, data.error()));
    }
    // Set before decoding, so it names the file even when that fails. When no file is found, the
    // caller's string stays as it was.
    if (file != nullptr) *file = path;
    base::Status decoded;
    if (name == "config.json") {
      decoded = decodeTemplateJSON(*data, config);
    } else {
      auto doc = yamlio::Load(*data);
      if (!doc) {
        decoded = base::Fail(doc.error());
      } else if (!doc->empty()) {
        decoded = yamlio::DecodeRecord(*doc->root, config, yamlio::Mode::Lenient);
      }
    }
    if (!decoded) return base::Fail(base::Errorf("parse %s: %w", path, decoded.error()));
    if (auto st = validateConvertTemplateConfig(config); !st) {
      return base::Fail(base::Errorf("validate %s: %w", path, st.error()));
    }
    return config;
  }
  return config;
}

base::Result<convertTableSettings> templateTableConfig(const convertTemplateConfig& config,
                                                       const project::Project& proj, const std::string& input) {
  if (config.Tables.empty()) return convertTableSettings{};
  auto rel = insideDir(templatesDir(proj), input);
  if (!rel) return base::Fail(rel.error());
  if (!*rel) return convertTableSettings{};
  const std::string base = fp::Base(**rel);
  const std::string stem = base.substr(0, base.size() - fp::Ext(base).size());
  // From the most exact name to the loosest: for "sub/feat.2da" the table names tried are
  // "sub/feat.2da", "feat.2da" and "feat". The first hit is taken whole, even if its namespace is
  // empty.
  for (const std::string& name : {**rel, base, stem}) {
    if (auto it = config.Tables.find(name); it != config.Tables.end()) {
      return convertTableSettings{it->second.Namespace, it->second.KeyFields};
    }
  }
  return convertTableSettings{};
}

base::Result<convertTableSettings> resolveConvertOutputContext(const convertTemplateConfig& config,
                                                               const project::Project* proj,
                                                               const std::string& output) {
  // Works backwards from where the output goes: the table whose namespace directory holds the path
  // below the data directory lends its settings. Lacking a project, topdata, an output path or
  // tables, the answer is empty settings and not an error.
  if (!proj || !proj->HasTopData() || base::IsBlank(output) || config.Tables.empty()) return convertTableSettings{};
  auto rel = insideDir(fp::Join(proj->TopDataSourceDir(), "data"), output);
  if (!rel) return base::Fail(rel.error());
  if (!*rel) return convertTableSettings{};
  const convertTemplateTable* best = nullptr;
  size_t bestLength = 0;
  // Tables in byte order of their names: of equal namespace directories the
  // first name wins.
  for (const auto& [name, table] : config.Tables) {
    const std::string dir = namespaceToPath(table.Namespace);
    if (dir.empty()) continue;
    // The added "/" makes whole folder names match: "spells" holds "spells/a.json" but not
    // "spellsold/a.json".
    if (**rel != dir && !(*rel)->starts_with(dir + "/")) continue;
    // The deepest directory wins: for "items/armor/modules/a.json", "items/armor" (11 characters)
    // beats "items" (5). The strict comparison is what keeps the first of two equals.
    if (!best || dir.size() > bestLength) {
      best = &table;
      bestLength = dir.size();
    }
  }
  if (!best) return convertTableSettings{};
  return convertTableSettings{best->Namespace, best->KeyFields};
}

base::Result<convertContext> resolveConvertContext(const std::string& input, const base::EnvLookup& env) {
  convertContext ctx;
  auto wd = workingDir();
  if (!wd) return base::Fail(wd.error());
  auto root = project::FindRoot(*wd);
  // Running outside a project is allowed: the context stays empty, and the command line has to
  // supply the settings. A project that is found but fails to load is an error.
  if (!root) return ctx;
  auto proj = project::Load(*root, env);
  if (!proj) return base::Fail(proj.error());
  ctx.Project = std::move(*proj);
  // The project is kept even without topdata, so that defaultModuleOutputPath can tell the two
  // cases apart in its messages.
  if (!ctx.Project->HasTopData()) return ctx;
  auto config = loadConvertTemplateConfig(*ctx.Project, &ctx.ConfigFile);
  if (!config) return base::Fail(config.error());
  ctx.Config = std::move(*config);
  auto table = templateTableConfig(ctx.Config, *ctx.Project, input);
  if (!table) return base::Fail(table.error());
  ctx.Table = std::move(*table);
  return ctx;
}

// ---- names and paths of module files

std::string namespaceToPath(std::string_view ns) {
  // "\" and ":" separate folders here, as "/" does: "Items:Armor Sets/" becomes
  // "items/armor_sets". Other bytes are copied as they are, which leaves multi-byte UTF-8
  // characters whole, since both replaced separators are ASCII.
  return normalizedName(ns, "/", [](std::string_view s, size_t& i, std::string& out) {
    const char c = s[i++];
    out += (c == '\\' || c == ':') ? '/' : c;
  });
}

std::string normalizeModuleFilenamePrefix(std::string_view text) { return filenameSafe(text); }

std::string normalizeModuleFilenameNamespace(std::string_view text) {
  // A text with nothing usable in it, such as "***", still has to fill its place in the file name.
  std::string s = filenameSafe(text);
  return s.empty() ? "module" : s;
}

// "entry" and "overrides" are looked up under the spelling the configuration uses. A type with no
// configured prefix gets "add", override modules included.
std::string moduleFilenamePrefix(const convertOptions& options) {
  std::string type(base::TrimSpace(options.ModuleType));
  if (type == "entry") type = "entries";
  if (type == "overrides") type = "override";
  if (auto it = options.FilenamePrefixes.find(type); it != options.FilenamePrefixes.end()) {
    std::string prefix = normalizeModuleFilenamePrefix(it->second);
    if (!prefix.empty()) return prefix;
  }
  return "add";
}

bool isTemplateInput(const project::Project* proj, const std::string& path) {
  if (!proj || !proj->HasTopData()) return false;
  auto rel = insideDir(templatesDir(*proj), path);
  // A path that cannot be worked out counts as not being a template.
  return rel && rel->has_value();
}

base::Result<std::string> defaultModuleFileName(const std::string& input, const project::Project* proj,
                                                const convertOptions& options) {
  // With a name, the parts are joined: namespace "items/armor" and the normalised name "plate"
  // under the default prefix give "add_items_armor_plate.json". Without one, "x/feat.2da" gives
  // "feat.json", except for an input from the templates directory, which must be named.
  if (!base::IsBlank(options.Name)) {
    const std::string name = normalizeConvertedKeyText(options.Name);
    if (name.empty()) return base::Fail(base::Errorf("invalid --name %q", options.Name));
    return base::Sprintf("%s_%s_%s.json", moduleFilenamePrefix(options),
                         normalizeModuleFilenameNamespace(options.Namespace), name);
  }
  if (isTemplateInput(proj, input)) {
    return base::Fail(
        "2da-to-module requires --name when converting from topdata/templates without an explicit output path");
  }
  const std::string base = fp::Base(input);
  return base.substr(0, base.size() - fp::Ext(base).size()) + ".json";
}

base::Result<std::string> defaultModuleOutputPath(const std::string& input, const project::Project* proj,
                                                  const convertOptions& options) {
  // The result is the data directory, the namespace as folders, "modules" and the file name. The
  // namespace is taken as written, not passed through namespaceToPath, so its letter case is kept
  // and a ":" starts no new folder.
  if (!proj) return base::Fail("2da-to-module requires an explicit output path when not run inside a project root");
  if (!proj->HasTopData()) {
    return base::Fail("2da-to-module requires topdata to be configured when inferring an output path");
  }
  // The namespace names directories below the data directory: only plain
  // names, so that no namespace leads out of it.
  const std::string data = fp::Join(proj->TopDataSourceDir(), "data");
  const auto invalid = [&] {
    return base::Fail(base::Errorf("invalid namespace %q: segments must be plain names (not empty, \".\" or \"..\")",
                                   options.Namespace));
  };
  if (options.Namespace.find('\0') != std::string::npos) return invalid();
  // Splitting catches "a//b" and a leading or trailing "/", as these yield an empty segment.
  for (const auto& segment : base::Split(options.Namespace, "/")) {
    if (segment.empty() || segment == "." || segment == "..") return invalid();
  }
  const std::string dir = fp::Join(data, options.Namespace);
  // Checks the joined path as a whole as well: it has to lie below the data directory and not be
  // that directory itself.
  if (auto rel = fp::Rel(data, dir); !rel || *rel == "." || rel->starts_with("..")) return invalid();
  auto name = defaultModuleFileName(input, proj, options);
  if (!name) return base::Fail(name.error());
  return fp::Join(dir, "modules", *name);
}

// ---- flags

base::Result<convertArgs> parseConvertArgs(std::string_view subcommand, const std::vector<std::string>& args,
                                           bool moduleFlags, std::string_view defaultCollision,
                                           const base::EnvLookup& env) {
  // Settings are layered: a typed flag comes first, then the table found for the input, then the
  // one found for the output. Flags are therefore parsed before the project is looked up.
  convertArgs out;
  convertOptions& opt = out.Options;
  // Set before the flags are read, so that --collision replaces it.
  opt.Collision = std::string(defaultCollision);
  std::vector<std::string> positional;

  // A module-only flag is refused by 2da-to-json before its value is looked
  // at; help words are paths, "--help" an unknown flag.
  const auto refused = [&](std::string_view flag) -> std::string {
    const convertFlag* f = findConvertFlag(flag);
    if (!moduleFlags && f != nullptr && f->moduleOnly) return base::Sprintf("%s does not accept %s", subcommand, flag);
    return {};
  };
  std::vector<base::LongOption> options;
  for (const convertFlag& f : kConvertFlags) options.push_back({f.name, true});
  base::LongOptionRules rules;
  rules.help_is_argument = true;
  rules.single_dash_is_positional = true;
  rules.empty_inline_value = true;
  // A module-only flag without a value thus answers that the command does not accept it, and not
  // that a value is missing.
  rules.missing_value = refused;
  rules.unknown = [](std::string_view arg) { return base::Sprintf("unknown flag %q", arg); };
  rules.positional = [&positional](std::string value) -> base::Status {
    positional.push_back(std::move(value));
    return {};
  };
  auto st = base::ParseLongOptions(args, options, rules, [&](std::string_view flag, std::string value) -> base::Status {
    if (auto text = refused(flag); !text.empty()) return base::Fail(std::move(text));
    // The parser was given the names in kConvertFlags and no others, so this lookup finds a row.
    findConvertFlag(flag)->store(opt, std::move(value));
    return {};
  });
  if (!st) return base::Fail(st.error());

  // The module command may leave out the output path, which is then inferred below; 2da-to-json
  // needs both paths.
  if (moduleFlags) {
    if (positional.empty() || positional.size() > 2) return base::Fail(std::string(kUsage2DAToModule));
  } else if (positional.size() != 2) {
    return base::Fail(std::string(kUsage2DAToJSON));
  }
  out.Input = positional[0];
  if (positional.size() > 1) out.Output = positional[1];
  if (opt.Collision != "suffix" && opt.Collision != "error") {
    return base::Fail(base::Errorf("unsupported collision mode %q", opt.Collision));
  }

  auto ctx = resolveConvertContext(out.Input, env);
  if (!ctx) return base::Fail(ctx.error());
  // Points into `ctx`, so what has to outlive this call is copied into `out`.
  const project::Project* proj = ctx->Project ? &*ctx->Project : nullptr;
  if (proj) {
    out.Root = proj->Root;
    // outputTarget later refuses to write over either of these files. The second path is empty
    // when no template configuration was found.
    out.Configs = {{"project configuration", proj->ConfigSource.Path},
                   {"convert template configuration", ctx->ConfigFile}};
  }
  convertTableSettings found = ctx->Table;
  // The output is consulted when the input's table gave neither setting. A table with a namespace
  // alone is kept as it is, and its missing key fields are not taken from another table. With no
  // output path typed, this lookup finds nothing.
  if (proj && found.Namespace.empty() && found.KeyFields.empty()) {
    auto byOutput = resolveConvertOutputContext(ctx->Config, proj, out.Output);
    if (!byOutput) return base::Fail(byOutput.error());
    found = std::move(*byOutput);
  }
  // Namespace and key fields are filled in one by one: a typed --namespace still takes the key
  // fields of the table found.
  if (base::IsBlank(opt.Namespace)) opt.Namespace = found.Namespace;
  if (opt.KeyFields.empty()) opt.KeyFields = found.KeyFields;
  // 2da-to-json ends here and so may go on without a namespace.
  if (!moduleFlags) return out;

  if (opt.FilenamePrefixes.empty()) opt.FilenamePrefixes = ctx->Config.ModuleOutput.FilenamePrefixes;
  if (base::IsBlank(opt.Namespace)) {
    return base::Fail("2da-to-module requires --namespace or a topdata/templates/config.yaml entry for the input table");
  }
  // Both spellings are folded into one before the check, as RunConvertCommand compares with
  // "override" exactly.
  if (opt.ModuleType == "entry") opt.ModuleType = "entries";
  if (opt.ModuleType == "overrides") opt.ModuleType = "override";
  if (opt.ModuleType != "entries" && opt.ModuleType != "override") {
    return base::Fail(base::Errorf("unsupported module type %q", opt.ModuleType));
  }
  if (out.Output.empty()) {
    auto path = defaultModuleOutputPath(out.Input, proj, opt);
    if (!path) return base::Fail(path.error());
    out.Output = std::move(*path);
    // The mark makes outputTarget check the folders on the way, and makes RunConvertCommand hand
    // the project root to the write; a typed path gets neither.
    out.OutputInferred = true;
  }
  return out;
}

// ---- dispatch

void printConvertUsage(std::ostream& out) {
  out << "usage: convert-topdata <2da-to-json|2da-to-module|json-to-2da> ...\n"
         "\n"
         "subcommands:\n"
         "  2da-to-json   Convert a 2DA file into canonical JSON rows\n"
         "  2da-to-module Convert a 2DA file into module entries or override JSON\n"
         "  json-to-2da   Convert canonical JSON rows into a 2DA file\n"
         "\n"
         "each subcommand's --help lists its options (convert-topdata 2da-to-module --help)\n"
         "\n"
         "2da-to-module notes:\n"
         "  - --namespace is optional when topdata/templates/config.yaml declares it for the input table\n"
         "  - --name controls inferred output naming: <prefix>_<namespace>_<name>.json\n"
         "  - topdata/templates/config.yaml module_output.filename_prefixes can set entries/override prefixes\n"
         "  - flags accept both --flag value and --flag=value forms\n"
         "  - unkeyed rows now fail conversion instead of being skipped\n";
}

// Turns the notes of one read into text, in a fixed order: encoding, an open quote in the column
// line, open quotes in rows, row order. Notes without findings give an empty list.
std::vector<std::string> twoDAReadWarnings(std::string_view path, const twoDAReadNotes& notes, bool module) {
  std::vector<std::string> out;
  if (const size_t cells = notes.windows1252Cells; cells > 0) {
    out.push_back(base::Sprintf("warning: %s: %d %s not UTF-8 and %s read as Windows-1252", path, cells,
                                cells == 1 ? "cell is" : "cells are", cells == 1 ? "was" : "were"));
    // Module entries and override rows carry no encoding of their own: the
    // compile writes them in the dataset's.
    if (module) {
      out.push_back(base::Sprintf(
          "warning: %s: topdata build writes these texts as UTF-8 unless the dataset's base file says "
          "\"encoding\": \"windows-1252\"; the game reads 2DA text as Windows-1252 and would show other "
          "characters",
          path));
    }
  }
  if (notes.unclosedQuoteColumns) {
    out.push_back(base::Sprintf(
        "warning: %s: the column line ends inside a double quote; the rest of it was read as one column name", path));
  }
  for (const int64_t id : notes.unclosedQuoteRows) {
    out.push_back(base::Sprintf(
        "warning: %s: row %d ends inside a double quote; the rest of its line was read as one cell", path, id));
  }
  // At most one descending row is reported. With label 4 at position 6 after row 9, json-to-2da
  // would write row 4 ahead of row 9, and the positions would shift.
  if (const auto& d = notes.descending) {
    out.push_back(base::Sprintf(
        "warning: %s: row labels are not ascending: row %d stands at position %d, after row %d; json-to-2da "
        "writes rows in id order, which puts other rows at these positions (the game reads rows by position)",
        path, d->id, d->position, d->previous));
  }
  return out;
}

namespace {

// The file a conversion replaces for the output of `args`, looked at
// before anything is read: a directory, a device, FIFO or socket is
// refused, and so is a file the command reads (the input, a configuration
// file, by its own name, a link or another name), as the conversion would
// replace it. A link at a path the user typed answers the file it leads to,
// which is replaced while the link stays. The module file placed in the
// topdata tree when no output is typed is never written through a link (a
// link committed to the repository would decide where it goes), nor
// through a folder on its way that leads out of the project.
base::Result<std::string> outputTarget(const convertArgs& args) {
  const std::string& output = args.Output;
  // An inferred path is returned as it is once checked; a typed one is replaced by what
  // ResolveOutputFile answers.
  base::Result<std::string> target = output;
  if (!args.OutputInferred) {
    target = base::ResolveOutputFile(output);
  } else if (auto st = base::ProjectLinkCheck(args.Root).CheckWay(fp::Dir(output)); !st) {
    return base::Fail(st.error());
  } else if (auto placed = base::CheckPlacedOutput(output, base::PlacedIn::Source, "module file"); !placed) {
    return base::Fail(placed.error());
  }
  if (!target) return base::Fail(target.error());
  // The configuration files come from parseConvertArgs; json-to-2da passes none, so there the
  // input alone is compared.
  std::vector<base::FileRead> read{{"input", args.Input}};
  read.insert(read.end(), args.Configs.begin(), args.Configs.end());
  // Has to run before the conversion writes: afterwards the file to be read could already be
  // replaced.
  if (auto st = base::RefuseOutputRead(output, read); !st) {
    return base::Fail(base::Errorf("%w: write the conversion to another file", st.error()));
  }
  return target;
}

}  // namespace

base::Status RunConvertCommand(const std::vector<std::string>& args, std::ostream& out,
                               const std::function<void(std::string_view)>& warn, const base::EnvLookup& env) {
  // No arguments at all prints the help and succeeds, like an explicit request for it.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    printConvertUsage(out);
    return {};
  }
  const std::string& sub = args[0];
  std::string_view usage;
  if (sub == "2da-to-json") {
    usage = kUsage2DAToJSON;
  } else if (sub == "json-to-2da") {
    usage = kUsageJSONTo2DA;
  } else if (sub == "2da-to-module") {
    usage = kUsage2DAToModule;
  } else {
    return base::Fail(base::Errorf("unknown convert-topdata subcommand %q", sub));
  }
  // Help is recognised directly after the subcommand and nowhere later.
  if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) {
    out << usage << '\n';
    if (sub != "json-to-2da") {
      out << "\nflags (--flag value or --flag=value):\n";
      for (const convertFlag& f : kConvertFlags) {
        if (f.moduleOnly && sub != "2da-to-module") continue;
        out << base::Sprintf("  %-13s %-16s %s\n", f.name, f.value, f.help);
      }
    }
    return {};
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());

  if (sub == "json-to-2da") {
    // This subcommand takes no flags: its two words are the input and the output, whatever they
    // look like.
    if (rest.size() != 2) return base::Fail(std::string(usage));
    auto output = outputTarget(convertArgs{.Input = rest[0], .Output = rest[1]});
    if (!output) return base::Fail(output.error());
    std::vector<std::string> warnings;
    // The warnings are gathered and passed on after success; a failed conversion returns its error
    // without them.
    if (auto st = convertJSONTo2DA(rest[0], *output, kConvertChunkBytes, &warnings); !st) return st;
    for (const std::string& line : warnings) {
      if (warn) warn(line);
    }
    return {};
  }

  const bool module = sub == "2da-to-module";
  // Modules refuse a repeated key by default, while plain JSON rows get a suffix.
  auto parsed = parseConvertArgs(sub, rest, module, module ? "error" : "suffix", env);
  if (!parsed) return base::Fail(parsed.error());
  // Settled before the input is converted, so a refused output costs no conversion.
  auto output = outputTarget(*parsed);
  if (!output) return base::Fail(output.error());
  const convertOptions& opt = parsed->Options;
  auto warnRead = [&](const twoDAReadNotes& notes) {
    if (!warn) return;
    for (const std::string& line : twoDAReadWarnings(parsed->Input, notes, module)) warn(line);
  };
  if (!module) {
    twoDAReadNotes notes;
    // This conversion goes from file to file, so the notes come back through a pointer and are
    // reported once it has succeeded.
    if (auto st = convert2DAFileToJSONFile(parsed->Input, *output, opt, kConvertRowChunkBytes, &notes); !st) {
      return st;
    }
    warnRead(notes);
    return {};
  }
  auto table = parse2DAFile(parsed->Input);
  if (!table) return base::Fail(table.error());
  // Has to come before convert2DAToModule, which takes the table by move. The warnings therefore
  // appear even when the conversion then fails.
  warnRead(table->notes);
  // The module file placed in the topdata tree goes through folders held
  // from the project root on (a path the user typed is theirs).
  const std::string placedIn = parsed->OutputInferred ? parsed->Root : std::string();
  // toOverridesRows gets the table alone: key fields and collision mode have no say in override
  // rows.
  if (opt.ModuleType == "override") {
    const convertedDocument doc = toOverridesRows(*table);
    if (auto st = writeJSONFile(*output, doc.json, placedIn); !st) return st;
    out << base::Sprintf("converted overrides: %d\n", doc.count);
    return {};
  }
  auto doc = convert2DAToModule(std::move(*table), opt);
  if (!doc) return base::Fail(doc.error());
  if (auto st = writeJSONFile(*output, doc->json, placedIn); !st) return st;
  // Printed after the write has succeeded, so no count is shown for a file that could not be
  // written.
  out << base::Sprintf("converted entries: %d\n", doc->count);
  return {};
}

}  // namespace kilncraft::topdata
