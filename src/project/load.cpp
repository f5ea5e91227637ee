// Finding the project root and strictly loading its configuration file.
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "project/internal.hpp"
#include "project/parse.hpp"
#include "project/project.hpp"

namespace kilncraft::project {

namespace fp = base::path;

namespace {

// Finds a project by walking up from a starting folder to the first one holding a configuration
// file, then turns that file into a Project. Loading runs in a fixed order: locate the source,
// read its bytes, decode, normalise, resolve settings, note where the build folders lie. A failed
// lookup, read or decode returns an error instead of a half-loaded Project.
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
    // At the top of the tree Dir gives back its own argument; without this test the walk would
    // never end.
    if (parent == current) break;
    current = std::move(parent);
  }
  return base::Fail(candidatesText("from", start));
}

base::Result<project::ConfigSource> FindConfigSource(std::string_view root) {
  for (const auto& name : ConfigCandidates()) {
    std::string path = fp::Join(root, name);
    if (!base::Exists(path)) continue;
    // Only the legacy name selects the JSON reader; when a folder holds several candidates, the
    // earliest in ConfigCandidates order is used.
    bool legacy = name == kConfigLegacyName;
    return project::ConfigSource{path, name, legacy ? "json" : "yaml", legacy};
  }
  return base::Fail(candidatesText("in", root));
}

base::Result<Project> Load(std::string_view root) { return Load(root, base::ProcessEnv()); }

base::Result<Project> Load(std::string_view root, const base::EnvLookup& env) {
  auto source = FindConfigSource(root);
  if (!source) return base::Fail(source.error());
  auto bytes = base::ReadFile(source->Path);
  if (!bytes) return base::Fail(base::Errorf("read %s: %w", source->Name, bytes.error()));
  return LoadFromBytes(root, *source, *bytes, env);
}

base::Result<Project> LoadFromBytes(std::string_view root, const project::ConfigSource& source,
                                    std::string_view bytes, const base::EnvLookup& env) {
  Project project;
  project.Root = std::string(root);
  project.ConfigSource = source;
  // Set before decoding, since afterwards it would overwrite a build path read from the file.
  project.Config->Paths.Build = "build";

  auto read = source.Format == "json" ? detail::ReadLegacyJSON(bytes, source, project)
                                      : detail::ReadYAML(bytes, source, project);
  if (!read) return base::Fail(read.error());
  detail::NormalizeConfig(*project.Config);
  project.Settings = ResolveSettings(project, env);
  // Comes last because it works from Root and the configured paths; HoldOutputFolder later
  // compares against this record to notice a build folder that has since moved outside the
  // project.
  project.NoteLoadedPlaces();
  return project;
}

}  // namespace kilncraft::project
