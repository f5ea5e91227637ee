// Finding the project root and strictly loading its configuration file.
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "project/decode.hpp"
#include "project/internal.hpp"
#include "project/parse.hpp"
#include "project/project.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::project {

namespace fp = base::path;
using detail::DocNode;

namespace {

// Records every leaf under `prefix`: a mapping whose keys are all texts is
// descended; anything else (lists included) is one entry.
void recordProvenance(ConfigProvenance& out, const std::string& prefix, const DocNode& node,
                      const ConfigValueProvenance& entry) {
  bool text_keys = node.kind == DocNode::Kind::Mapping;
  if (text_keys) {
    for (const auto& [key, value] : node.members) {
      if (key.kind != DocNode::Kind::Scalar || key.tag != DocNode::Tag::Str) {
        text_keys = false;
        break;
      }
    }
  }
  if (text_keys) {
    for (const auto& [key, value] : node.members) {
      recordProvenance(out, prefix.empty() ? key.text : prefix + "." + key.text, value, entry);
    }
    return;
  }
  if (!prefix.empty()) out[prefix] = entry;
}

std::string candidatesText(std::string_view where, std::string_view dir) {
  return base::Sprintf("could not find %s, %s, or legacy %s %s %s", kConfigYAMLName, kConfigYMLName,
                       kConfigLegacyName, where, dir);
}

}  // namespace

base::Result<std::string> FindRoot(std::string_view start) {
  std::string current(start);
  while (true) {
    for (const auto& name : ConfigCandidates()) {
      if (base::Exists(fp::Join(current, name))) return current;
    }
    std::string parent = fp::Dir(current);
    if (parent == current) break;
    current = std::move(parent);
  }
  return base::Fail(candidatesText("from", start));
}

base::Result<project::ConfigSource> FindConfigSource(std::string_view root) {
  for (const auto& name : ConfigCandidates()) {
    std::string path = fp::Join(root, name);
    if (!base::Exists(path)) continue;
    bool legacy = name == kConfigLegacyName;
    return project::ConfigSource{path, name, legacy ? "json" : "yaml", legacy};
  }
  return base::Fail(candidatesText("in", root));
}

base::Result<Project> Load(std::string_view root) {
  auto source = FindConfigSource(root);
  if (!source) return base::Fail(source.error());
  auto bytes = base::ReadFile(source->Path);
  if (!bytes) return base::Fail(base::Errorf("read %s: %w", source->Name, bytes.error()));
  return LoadFromBytes(root, *source, *bytes);
}

base::Result<Project> LoadFromBytes(std::string_view root, const project::ConfigSource& source,
                                    std::string_view bytes) {
  Project project;
  project.Root = std::string(root);
  project.ConfigSource = source;
  project.Config.Paths.Build = "build";

  if (source.Format == "json") {
    // The one JSON value: provenance first, so a malformed file fails here.
    auto doc = detail::ParseJSONValue(bytes);
    if (!doc) return base::Fail(base::Errorf("parse legacy %s for provenance: %w", source.Name, doc.error()));
    recordProvenance(project.Provenance, "", *doc, ConfigValueProvenance{kSourceLegacyJSON, source.Name, true});
    if (auto st = detail::DecodeConfig(*doc, detail::DocFormat::JSON, project.Config); !st) {
      return base::Fail(base::Errorf("parse legacy %s: %w", source.Name, st.error()));
    }
  } else {
    auto stream = detail::ParseYAMLStream(bytes);
    if (!stream) return base::Fail(base::Errorf("parse %s for provenance: %w", source.Name, stream.error()));
    if (!stream->first) {
      // No document at all: the decoder's end-of-input error.
      return base::Fail(base::Errorf("parse %s: %w", source.Name, yamlio::EndOfInput()));
    }
    recordProvenance(project.Provenance, "", *stream->first, ConfigValueProvenance{kSourceYAML, source.Name, false});
    if (auto st = detail::DecodeConfig(*stream->first, detail::DocFormat::YAML, project.Config); !st) {
      return base::Fail(base::Errorf("parse %s: %w", source.Name, st.error()));
    }
    if (stream->more) {
      return base::Fail(base::Errorf("parse %s: multiple YAML documents are not supported", source.Name));
    }
  }

  detail::NormalizeConfig(project.Config);
  return project;
}

}  // namespace kilncraft::project
