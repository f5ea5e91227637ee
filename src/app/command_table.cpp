/*
 * Pairs each built-in command name with a description and a handler, and lets a caller swap the
 * whole table for a limited scope. activeCommandTable answers with the built-in table unless a
 * scoped object has installed its own. One file-level pointer carries that choice; each scoped
 * object remembers the value it replaced and puts it back on destruction.
 */
#include "app/commands.hpp"
#include "base/format.hpp"

namespace kilncraft::app {

namespace {
// Null stands for the built-in table. Otherwise this points into a live ScopedCommandTable, which
// owns the entries.
const std::vector<LegacyCommand>* gActive = nullptr;
}

const std::vector<LegacyCommand>& commandTable() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<LegacyCommand> table = {
      {"build", "Build module, HAK, and configured top package outputs.", runBuild},
      {"build-module", "Build only the configured module archive.", runBuildModule},
      {"build-haks", "Build only configured HAK archives and manifest.", runBuildHAKs},
      {"extract", "Extract built archives back into the configured source and asset trees.", runExtract},
      {"validate", "Validate project layout, config, and source inventory.", runValidate},
      {"config", "Inspect, explain, and validate the resolved project configuration.", runConfig},
      {"compare", "Compare current source content against the built archives.", runCompare},
      {"apply-hak-manifest", "Apply a generated HAK manifest to the configured module source.", runApplyHAKManifest},
      {"validate-topdata", "Validate topdata source layout and canonical JSON compatibility.", runValidateTopData},
      {"build-topdata", "Build configured topdata outputs, then refresh the configured top package.", runBuildTopData},
      {"build-top-package",
       "Build the configured top package from cached native topdata output and authored topdata assets.",
       runBuildTopPackage},
      {"compare-topdata",
       "Rebuild topdata natively and compare the current build output against that fresh native result.",
       runCompareTopData},
      {"convert-topdata", "Convert between 2DA and native topdata JSON/module formats.", runConvertTopData},
      {"build-wiki", "Build wiki pages from the current topdata state.", runBuildWiki},
      {"deploy-wiki", "Deploy generated wiki pages to NodeBB.", runDeployWiki},
      {"build-changelog", "Build a release changelog from tagged pushes and write it to stdout or a file.",
       runBuildChangelog},
  };
  return table;
}

// While an override is active, the reference is good only as long as the scoped object that owns
// the table.
const std::vector<LegacyCommand>& activeCommandTable() { return gActive ? *gActive : commandTable(); }

ScopedCommandTable::ScopedCommandTable(std::vector<LegacyCommand> table)
    : table_(std::move(table)), previous_(gActive) {
  gActive = &table_;
}

// Scopes must end in reverse order of creation. With A and then B installed, ending B restores A's
// table and ending A restores null; ending A first would make B restore a pointer to a table
// already gone.
ScopedCommandTable::~ScopedCommandTable() { gActive = previous_; }

base::Status notAvailable(const CommandContext& ctx) {
  std::string name = ctx.Args.empty() ? std::string() : ctx.Args.front();
  return base::Fail(base::Errorf("command %q is not available in this build yet", name));
}

}  // namespace kilncraft::app
