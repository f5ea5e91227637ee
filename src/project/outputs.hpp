// The files a build writes, each named by the setting that decides it, and
// the rule over them: no two producers of a build write the same file.
//
//   for (const auto& o : project::OtherBuildOutputs(proj)) ...
//   if (const auto* other = project::OutputAt(others, path)) ... // taken
//
// Two paths are one file when they are equal once cleaned and with the
// ASCII letters lowered (OutputPathKey): the game looks a HAK up by its
// resref whatever its case, and on Windows and macOS two names that differ
// in case only are one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::project {

// One output of a build.
struct BuildOutput {
  // The setting that decides it, with its value as held:
  // `topdata.package_hak "dkh_top.hak"`, `haks[0].name "core"`.
  std::string Producer;
  // The file written (for a HAK, its archive under the HAK's own name).
  std::string Path;
  // A HAK split into numbered parts: its name. Its parts' archives
  // ("<name>_01", "<name>_02", ...) are written too.
  std::string SplitHAK;
};

// The comparison key of an output path: cleaned, ASCII letters lowered.
std::string OutputPathKey(std::string_view path);

// `path` as a message shows it: relative to the project root with "/" when
// it lies inside, else as it is.
std::string ShownOutputPath(const Project& p, std::string_view path);

// "<a> and <b> both write <path>" (the path as ShownOutputPath gives it).
base::Error BothWriteError(const Project& p, std::string_view a, std::string_view b, std::string_view path);

// The outputs of a build besides its HAK archives, in this order: the
// module archive, the HAK manifest, with topdata configured the top package
// HAK and TLK, then each autogen producer's manifest. A blank name (which
// the layout check refuses on its own) gives no output.
std::vector<BuildOutput> OtherBuildOutputs(const Project& p);

// The HAK archives the configuration decides: one per configured HAK
// (blank, repeated and path-like names left to their own findings), or,
// with no haks[] configured, the one named after module.resref (when an
// asset tree or a generated asset group is configured: else no HAK is
// built).
std::vector<BuildOutput> ConfiguredHAKOutputs(const Project& p);

// The first of `outputs` that writes `path`, or null.
const BuildOutput* OutputAt(const std::vector<BuildOutput>& outputs, std::string_view path);

// The archive paths of the numbered parts of one HAK ("<name>_01",
// "<name>_02", ... "<name>_100": two or more digits), recognised without
// listing them. A name template that names the HAK more than once, or that
// cleaning drops it from, recognises none.
class SplitPartPaths {
 public:
  SplitPartPaths(const Project& p, std::string_view hak_name);
  // True when `path` is one of them: compared cleaned and, with
  // `fold_case`, as OutputPathKey compares.
  bool Matches(std::string_view path, bool fold_case) const;

 private:
  bool valid_ = false;
  std::string prefix_, suffix_;
};

}  // namespace kilncraft::project
