// The module content validator.
#include "validator/validator.hpp"

#include <optional>
#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/resref.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "gff/json.hpp"
#include "gff/types.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"

namespace kilncraft::validator {

void Report::add(std::string path, std::string message, validator::Severity severity) {
  Diagnostics.push_back(Diagnostic{std::move(severity), std::move(path), std::move(message)});
}

namespace {

constexpr size_t kMDLSampleBytes = 4096;
constexpr size_t kNoAsset = static_cast<size_t>(-1);

const std::string kError(kSeverityError);
const std::string kWarning(kSeverityWarning);

// A field whose text names another resource (a script, dialog, area,
// model or sound), as found in a document.
struct fieldReference {
  std::string Label;
  std::string Value;
};

// One source document that loaded; its document is gone once handed on.
struct loadedDocument {
  std::string Path;       // inventory path
  std::string ResRef;     // lower-case
  std::string Extension;  // lower-case, no dot
  gff::Document Document;
  std::vector<fieldReference> References;  // in field order, depth first
};

// What the reference checks keep of a document that loaded.
struct referringDocument {
  const std::string* Path = nullptr;  // the inventory's
  std::vector<fieldReference> References;
};

// One asset under its key, with the HAK group it falls into.
struct assetOccurrence {
  std::string Path;
  std::string Group;
};

// The last element of an inventory path ("/" separated).
std::string_view lastElement(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The extension of a name without its dot ("" when there is none); it never
// reaches back past a slash or backslash.
std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (name.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return name.substr(dot + 1);
}

// The name without its extension (as extensionOf sees it).
std::string_view stemOf(std::string_view name) {
  std::string_view ext = extensionOf(name);
  if (ext.empty() && (name.empty() || name.back() != '.')) return name;
  return name.substr(0, name.size() - ext.size() - 1);
}

bool hasUppercaseResourceName(std::string_view path) {
  std::string_view name = lastElement(path);
  // Plain ASCII, the usual case, changes under ToLower only at A-Z.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  }
  return base::ToLower(name) != name;
}

// An inventory path joined to its tree root.
std::string treePath(const std::string& root, std::string_view rel) {
  return base::path::Join(root, rel);
}

// The HAK group an asset falls into: the first configured HAK (by priority,
// then name) whose include patterns match; the module's resref when no HAK
// is configured.
class assetGroupResolver {
 public:
  assetGroupResolver(std::vector<project::HAKConfig> haks, std::string fallback)
      : haks_(std::move(haks)), fallback_(std::move(fallback)) {
    std::stable_sort(haks_.begin(), haks_.end(), [](const project::HAKConfig& a, const project::HAKConfig& b) {
      if (a.Priority != b.Priority) return a.Priority < b.Priority;
      return a.Name < b.Name;
    });
  }

  // The group name, or false when no configured HAK takes the path.
  bool groupFor(std::string_view path, std::string* group) const {
    if (haks_.empty()) {
      *group = fallback_;
      return true;
    }
    for (const auto& h : haks_) {
      if (base::path::MatchesAnyPattern(path, h.Include)) {
        *group = h.Name;
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<project::HAKConfig> haks_;
  std::string fallback_;
};

// Reads and decodes one source document; the error text is the finding. A
// link leading out of the project is refused unread, as the build does.
base::Result<loadedDocument> loadDocument(const base::HeldTree* tree, const std::string& sourceDir,
                                          const std::string& path, const base::ProjectLinkCheck& links) {
  const std::string file = treePath(sourceDir, path);
  bool refused = false;
  auto bytes = base::ReadTreeFile(tree, file, /*follow_link=*/true, &links, &refused);
  if (!bytes) return base::Fail(refused ? bytes.error() : base::Errorf("read file: %w", bytes.error()));
  std::string_view name = lastElement(path);
  if (name.ends_with(".json")) name.remove_suffix(5);
  std::string_view ext = extensionOf(name);
  if (ext.empty()) return base::Fail("missing resource extension before .json");
  loadedDocument doc;
  doc.Path = path;
  doc.Extension = base::ToLower(ext);
  doc.ResRef = base::ToLower(name.substr(0, name.size() - ext.size() - 1));
  auto decoded = gff::DocumentFromJSON(std::string_view(*bytes));
  if (!decoded) return base::Fail(base::Errorf("parse json: %w", decoded.error()));
  doc.Document = std::move(*decoded);
  return doc;
}

// The archive refuses a resref longer than it can store; said here with the
// archive writer's words, before a build gets that far.
void checkResRefLength(Report& r, const std::string& path, std::string_view resref) {
  if (auto st = base::CheckResRefLength(resref); !st) r.add(path, st.error().text(), kError);
}

// Where a struct sits in its document ("root", "root.ItemList[1].Inner"),
// spelled out only for a finding.
struct structPlace {
  const structPlace* parent = nullptr;  // none: the root
  std::string_view label;
  int64_t index = -1;  // the element of a list, else -1

  std::string text() const {
    if (parent == nullptr) return "root";
    if (index < 0) return parent->text() + "." + std::string(label);
    return base::Sprintf("%s.%s[%d]", parent->text(), label, index);
  }
};

// What the binary form and the game take of one field, which the build's
// encoder refuses otherwise: a label of 1 to 16 bytes, a ResRef value (a
// resource name) of at most 16 bytes, neither holding a NUL byte (the game
// reads each only up to one). Bytes are counted as the document holds
// them, as they would be written.
void validateFieldSizes(Report& r, const std::string& path, const gff::Field& f, size_t position,
                        const structPlace& place) {
  if (f.Label.empty()) {
    r.add(path, base::Sprintf("field %d in %s has an empty label", position, place.text()), kError);
  } else if (f.Label.size() > gff::kLabelMaxBytes) {
    r.add(path, base::Sprintf("field label %q in %s exceeds 16 bytes", f.Label, place.text()), kError);
  } else if (base::HasNUL(f.Label)) {
    r.add(path, base::Sprintf("field label %q in %s holds a NUL byte", f.Label, place.text()), kError);
  }
  const auto* rr = std::get_if<gff::ResRefValue>(&f.Value);
  if (rr == nullptr) return;
  if (rr->value.size() > base::kResRefMaxBytes) {
    r.add(path, base::Sprintf("resref %q of field %q in %s exceeds 16 bytes", rr->value, f.Label, place.text()),
          kError);
  } else if (base::HasNUL(rr->value)) {
    r.add(path, base::Sprintf("resref %q of field %q in %s holds a NUL byte", rr->value, f.Label, place.text()),
          kError);
  }
}

// Every struct keeps its own set of labels; the descent goes on below a
// duplicated label too. The same walk checks each field's sizes.
void validateUniqueLabels(Report& r, const std::string& path, const gff::Struct& s, const structPlace& place) {
  const auto& fields = s.Fields;
  // A few labels are compared with the earlier ones; many go into a set.
  constexpr size_t kFewFields = 32;
  std::set<std::string_view> labels;
  for (size_t i = 0; i < fields.size(); ++i) {
    const gff::Field& f = fields[i];
    const bool seen = fields.size() > kFewFields
                          ? !labels.insert(f.Label).second
                          : std::any_of(fields.begin(), fields.begin() + static_cast<ptrdiff_t>(i),
                                        [&](const gff::Field& e) { return e.Label == f.Label; });
    if (seen) r.add(path, base::Sprintf("duplicate field label %q in %s", f.Label, place.text()), kError);
    validateFieldSizes(r, path, f, i, place);
    if (const auto* list = std::get_if<gff::ListValue>(&f.Value)) {
      for (size_t k = 0; k < list->value.size(); ++k) {
        validateUniqueLabels(r, path, list->value[k], structPlace{&place, f.Label, static_cast<int64_t>(k)});
      }
    } else if (const auto* inner = std::get_if<gff::Struct>(&f.Value)) {
      validateUniqueLabels(r, path, *inner, structPlace{&place, f.Label});
    }
  }
}

void validateDocumentStructure(Report& r, const loadedDocument& doc, const project::RequiredFieldsMap& required) {
  checkResRefLength(r, doc.Path, doc.ResRef);
  // No resource the game or its toolset writes has an empty root: such a
  // source ("{}") is a mistake, not a blueprint.
  if (doc.Document.Root.Fields.empty()) r.add(doc.Path, "document has no fields", kError);
  const std::string expected = base::ToUpper(doc.Extension);
  std::string_view fileType = base::TrimSpace(doc.Document.FileType);
  if (!fileType.empty() && fileType != expected) {
    r.add(doc.Path, base::Sprintf("file_type %q does not match expected %q", doc.Document.FileType, expected), kError);
  }
  if (auto it = required.find(doc.Extension); it != required.end()) {
    for (const auto& label : it->second) {
      bool found = std::any_of(doc.Document.Root.Fields.begin(), doc.Document.Root.Fields.end(),
                               [&](const gff::Field& f) { return f.Label == label; });
      if (!found) r.add(doc.Path, base::Sprintf("missing required field %q", label), kError);
    }
  }
  validateUniqueLabels(r, doc.Path, doc.Document.Root, structPlace{});
}

// The text of a non-empty CExoString or ResRef value.
bool fieldStringValue(const gff::Field& f, std::string* out) {
  if (const auto* s = std::get_if<gff::StringValue>(&f.Value)) {
    *out = s->value;
  } else if (const auto* rr = std::get_if<gff::ResRefValue>(&f.Value)) {
    *out = rr->value;
  } else {
    return false;
  }
  return !out->empty();
}

// Visits every field depth-first: a field, then the fields below it.
template <class F>
void walkFields(const gff::Struct& s, const F& visit) {
  for (const auto& f : s.Fields) {
    visit(f);
    if (const auto* list = std::get_if<gff::ListValue>(&f.Value)) {
      for (const auto& element : list->value) walkFields(element, visit);
    } else if (const auto* inner = std::get_if<gff::Struct>(&f.Value)) {
      walkFields(*inner, visit);
    }
  }
}

bool isScriptField(std::string_view label) {
  return label.starts_with("On") || label.find("Script") != std::string_view::npos;
}

bool isBuiltinScript(std::string_view lowered, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return lowered.starts_with(p); });
}

struct indexes {
  std::unordered_map<std::string, std::string> resources;  // "resref.ext" -> first source path
  std::unordered_map<std::string, std::string> scripts;    // script name -> first script path
  // "name.ext" -> the first asset of that key that falls into a HAK group
  // (kNoAsset while none does)
  std::unordered_map<std::string, size_t> assets;
  bool hasAsset(const std::string& key) const { return assets.contains(key); }
};

bool isReferenceField(std::string_view label) {
  return isScriptField(label) || label == "Conversation" || label == "Mod_Entry_Area" || label == "Model" ||
         label == "Sound";
}

// The fields of a document that name other resources, gathered beside its
// decoding so that the document need not be kept for the reference checks.
std::vector<fieldReference> gatherReferences(const gff::Struct& root) {
  std::vector<fieldReference> out;
  walkFields(root, [&](const gff::Field& f) {
    std::string value;
    if (isReferenceField(f.Label) && fieldStringValue(f, &value)) out.push_back({f.Label, std::move(value)});
  });
  return out;
}

void validateReferences(Report& r, const std::vector<referringDocument>& docs, const indexes& idx,
                        const std::vector<std::string>& builtinPrefixes) {
  for (const referringDocument& doc : docs) {
    const std::string& path = *doc.Path;
    for (const fieldReference& f : doc.References) {
      const std::string& value = f.Value;
      const std::string lowered = base::ToLower(value);
      if (isScriptField(f.Label)) {
        if (!isBuiltinScript(lowered, builtinPrefixes) && !idx.scripts.contains(lowered)) {
          r.add(path, base::Sprintf("missing script reference %q from field %q", value, f.Label), kWarning);
        }
      } else if (f.Label == "Conversation" || f.Label == "Mod_Entry_Area") {
        // Dialogs and areas of the base game and of HAKs are not module
        // sources: like scripts, a missing one is only worth a warning.
        const bool dialog = f.Label == "Conversation";
        if (!idx.resources.contains(lowered + (dialog ? ".dlg" : ".are"))) {
          r.add(path,
                base::Sprintf("missing %s reference %q from field %q", dialog ? "dialog" : "area", value, f.Label),
                kWarning);
        }
      } else if (f.Label == "Model") {
        if (!idx.hasAsset(lowered + ".mdl")) r.add(path, base::Sprintf("missing model asset for %q", value), kWarning);
      } else if (f.Label == "Sound") {
        if (!idx.hasAsset(lowered + ".wav")) r.add(path, base::Sprintf("missing sound asset for %q", value), kWarning);
      }
    }
  }
}

void classifyAssetDuplicates(Report& r, const std::map<std::string, std::vector<assetOccurrence>>& occurrences) {
  for (const auto& [key, occ] : occurrences) {
    if (occ.size() < 2) continue;
    std::set<std::string> groupSet;
    std::vector<std::string> paths;
    for (const auto& o : occ) {
      groupSet.insert(o.Group);
      paths.push_back(o.Path);
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> groups(groupSet.begin(), groupSet.end());
    const std::string pathList = base::JoinStrings(paths, ", ");
    if (groups.size() == 1) {
      r.add(occ.front().Path,
            base::Sprintf("duplicate asset resource %s appears multiple times in hak group %q (%s); build will fail "
                          "if duplicates land in the same generated hak",
                          key, groups.front(), pathList),
            kError);
    } else {
      r.add(occ.front().Path,
            base::Sprintf("duplicate asset resource %s is split across hak groups %s (%s); later hak order overrides "
                          "earlier at runtime",
                          key, base::JoinStrings(groups, ", "), pathList),
            kWarning);
    }
  }
}

}  // namespace

bool isTextMDLSample(std::string_view sample) {
  if (sample.empty()) return false;
  if (sample.find('\0') != std::string_view::npos) return false;
  std::string lowered(sample);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered.find("newmodel ") != std::string::npos || lowered.find("donemodel") != std::string::npos) return true;
  size_t printable = 0;
  for (unsigned char c : sample) {
    if (c == '\n' || c == '\t' || c == '\r' || (c >= 0x20 && c <= 0x7E)) ++printable;
  }
  return static_cast<double>(printable) / static_cast<double>(sample.size()) >= 0.9;
}

bool isTextMDL(const std::string& path, const base::HeldTree* tree) {
  // Only a regular file is sampled, so a named pipe or device among the
  // assets cannot stall the run.
  base::FileInfo info;
  auto fd = base::OpenTreeFile(tree, path, &info);
  if (!fd) return false;
  auto sample = base::ReadRest(fd->get(), path, info.size, kMDLSampleBytes);
  return sample && isTextMDLSample(*sample);
}

namespace {

// Step 2: the source documents, read and decoded on a few workers, then
// reported in inventory order. What each document alone tells (its
// structure findings, the resources it names) is worked out beside its
// decoding; then the document goes to options.Consume, when set, or is
// dropped. Returns what the reference checks keep of each loaded document.
std::vector<referringDocument> validateSourceDocuments(Report& r, const project::Project& proj,
                                                       const ValidateOptions& options,
                                                       const project::RequiredFieldsMap& required,
                                                       const base::ProjectLinkCheck& links, indexes& idx) {
  const std::string sourceDir = proj.SourceDir();
  const auto& sourceFiles = proj.Inventory.SourceFiles;
  std::vector<std::optional<base::Result<loadedDocument>>> preloaded(sourceFiles.size());
  std::vector<Report> structure(sourceFiles.size());
  base::RunPool(sourceFiles.size(), base::FileWorkers(), [&](size_t i) {
    preloaded[i] = loadDocument(proj.SourceTree.get(), sourceDir, sourceFiles[i], links);
    if (!*preloaded[i]) return;
    loadedDocument& doc = **preloaded[i];
    validateDocumentStructure(structure[i], doc, required);
    doc.References = gatherReferences(doc.Document.Root);
    if (options.Consume) options.Consume(i, doc.Document);
    doc.Document = {};
  });
  std::vector<referringDocument> docs;
  docs.reserve(sourceFiles.size());
  idx.resources.reserve(sourceFiles.size());
  for (size_t i = 0; i < sourceFiles.size(); ++i) {
    const std::string& path = sourceFiles[i];
    if (hasUppercaseResourceName(path)) r.add(path, "resource filenames should be lowercase", kWarning);
    base::Result<loadedDocument> loaded = std::move(*preloaded[i]);
    preloaded[i].reset();
    if (!loaded) {
      r.add(path, loaded.error().text(), kError);
      continue;
    }
    const std::string key = loaded->ResRef + "." + loaded->Extension;
    if (auto it = idx.resources.find(key); it != idx.resources.end()) {
      r.add(path, base::Sprintf("duplicate resource %s also defined by %s", key, it->second), kError);
    } else {
      idx.resources.emplace(key, path);
    }
    for (auto& d : structure[i].Diagnostics) r.Diagnostics.push_back(std::move(d));
    docs.push_back({&path, std::move(loaded->References)});
  }
  return docs;
}

// Step 3: the scripts. Each is only looked at (is it a link leading out of
// the project?), on a few workers.
void validateScripts(Report& r, const project::Project& proj, const base::ProjectLinkCheck& links, indexes& idx) {
  const std::string sourceDir = proj.SourceDir();
  const auto& scriptFiles = proj.Inventory.ScriptFiles;
  std::vector<base::Status> scriptLinks(scriptFiles.size());
  base::RunPool(scriptFiles.size(), base::FileWorkers(),
                [&](size_t i) {
                  scriptLinks[i] = base::CheckTreeLink(proj.SourceTree.get(), treePath(sourceDir, scriptFiles[i]), links);
                });
  for (size_t i = 0; i < scriptFiles.size(); ++i) {
    const std::string& path = scriptFiles[i];
    if (hasUppercaseResourceName(path)) r.add(path, "resource filenames should be lowercase", kWarning);
    if (!scriptLinks[i]) {
      r.add(path, scriptLinks[i].error().text(), kError);
      continue;
    }
    const std::string_view stem = stemOf(lastElement(path));
    checkResRefLength(r, path, stem);
    const std::string name = base::ToLower(stem);
    if (auto it = idx.scripts.find(name); it != idx.scripts.end()) {
      r.add(path, base::Sprintf("duplicate script resource %s also defined by %s", name, it->second), kError);
    } else {
      idx.scripts.emplace(name, path);
    }
  }
}

// What one asset alone tells, worked out on a worker.
struct assetFacts {
  std::string key;  // "name.ext", lower case
  std::string group;
  bool grouped = false;
  bool upper = false;
  bool textModel = false;
};

// Step 4: the assets. What each asset alone tells (its key, its group,
// whether it is a text model, which reads its head) is worked out on a few
// workers; the ordered pass then indexes and reports. Returns the
// occurrences of the keys that more than one grouped asset has: the only
// ones the duplicate report looks at.
std::map<std::string, std::vector<assetOccurrence>> indexAssets(Report& r, const project::Project& proj,
                                                                const ValidateOptions& options,
                                                                const assetGroupResolver& resolver, indexes& idx) {
  const std::string assetsDir = proj.AssetsDir();
  const auto& assetFiles = proj.Inventory.AssetFiles;
  std::vector<assetFacts> facts(assetFiles.size());
  base::RunPool(assetFiles.size(), base::FileWorkers(), [&](size_t i) {
    const std::string& path = assetFiles[i];
    assetFacts& f = facts[i];
    std::string_view file = lastElement(path);
    const std::string ext = base::ToLower(extensionOf(file));
    f.key = base::ToLower(stemOf(file)) + "." + ext;
    f.upper = hasUppercaseResourceName(path);
    f.textModel = options.TextModels && ext == "mdl" && isTextMDL(treePath(assetsDir, path), proj.AssetsTree.get());
    f.grouped = resolver.groupFor(path, &f.group);
  });
  std::map<std::string, std::vector<assetOccurrence>> occurrences;
  idx.assets.reserve(assetFiles.size());
  for (size_t i = 0; i < assetFiles.size(); ++i) {
    const std::string& path = assetFiles[i];
    assetFacts& f = facts[i];
    if (f.upper) r.add(path, "resource filenames should be lowercase", kWarning);
    if (f.textModel) r.TextMDLFiles.push_back(path);
    auto seen = idx.assets.try_emplace(f.key, kNoAsset).first;
    if (!f.grouped) {
      r.add(path, "asset does not match any hak include pattern", kError);
      continue;
    }
    if (seen->second == kNoAsset) {
      seen->second = i;
      continue;
    }
    std::vector<assetOccurrence>& occ = occurrences[f.key];
    if (occ.empty()) occ.push_back(assetOccurrence{assetFiles[seen->second], facts[seen->second].group});
    occ.push_back(assetOccurrence{path, std::move(f.group)});
  }
  return occurrences;
}

// Step 7: the findings by path, severity and message; the text models by
// path.
void sortReport(Report& r) {
  std::stable_sort(r.Diagnostics.begin(), r.Diagnostics.end(), [](const Diagnostic& a, const Diagnostic& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    if (a.Severity != b.Severity) return a.Severity < b.Severity;
    return a.Message < b.Message;
  });
  std::sort(r.TextMDLFiles.begin(), r.TextMDLFiles.end());
}

}  // namespace

Report ValidateProject(const project::Project& proj, const ValidateOptions& options) {
  Report r;
  // 1. Preparation.
  const project::EffectiveConfig eff = proj.EffectiveConfig();
  const assetGroupResolver resolver(proj.Config->HAKs, proj.Config->Module.ResRef);
  const base::ProjectLinkCheck links(proj.Root);
  indexes idx;

  // 2. Source documents.
  const std::vector<referringDocument> docs =
      validateSourceDocuments(r, proj, options, eff.Validation.RequiredFields, links, idx);
  // 3. Scripts.
  validateScripts(r, proj, links, idx);
  // 4. Assets.
  const auto occurrences = indexAssets(r, proj, options, resolver, idx);
  // 5. Asset duplicates.
  classifyAssetDuplicates(r, occurrences);
  // 6. References.
  validateReferences(r, docs, idx, eff.Validation.BuiltinScriptPrefixes);
  // 7. Order.
  sortReport(r);
  return r;
}

}  // namespace kilncraft::validator
