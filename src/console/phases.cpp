/*
 * Finds the words to show for a progress line or a command name by scanning constant tables. A
 * progress line is tested against the table of its console kind, and the first row whose prefix
 * starts the line gives the phase. Command names are compared whole, and an unknown one is
 * returned unchanged. Phase labels are views of string literals, so they stay valid after the line
 * is gone.
 */
#include "console/phases.hpp"

#include <span>

namespace kilncraft::console {

namespace {

struct phaseRule {
  std::string_view prefix;
  std::string_view label;
};

constexpr phaseRule kProjectPhases[] = {
    {"Refreshing hak list from the latest published dkh-assets manifest", "refreshing HAK manifest"},
    {"Using existing hak manifest at ", "reusing HAK manifest"},
    {"Validating project", "validating project"},
    {"Resolving module HAK order", "resolving HAK order"},
    {"Collecting module resources", "collecting module resources"},
    {"Writing module archive", "writing module archive"},
};

// Order matters here: "Writing HAK manifest" also starts with "Writing HAK ", so its row must stay
// above that shorter prefix or the manifest step would be shown as writing archives. Reused and
// written archives share one label, so the phase stays the same while the two kinds of line
// alternate.
constexpr phaseRule kBuildHAKsPhases[] = {
    {"Validating project", "validating project"},
    {"Collecting asset resources", "collecting asset resources"},
    {"Planning HAK chunks", "planning HAK chunks"},
    {"Resolving module HAK order", "resolving module HAK order"},
    {"Reusing unchanged generated HAKs", "reusing unchanged HAKs"},
    {"Writing HAK manifest", "writing HAK manifest"},
    {"Reusing HAK ", "writing HAK archives"},
    {"Writing HAK ", "writing HAK archives"},
    {"Cleaning stale generated HAKs", "cleaning stale generated HAKs"},
    {"Cleaning previous generated HAKs", "cleaning previous generated HAKs"},
    {"Writing autogen manifest ", "writing autogen manifests"},
};

// The final space separates near twins: "Executing NodeBB wiki actions" does not match the prefix
// "Executing NodeBB wiki action ", because an "s" stands where the space is required.
constexpr phaseRule kTopdataPhases[] = {
    {"Preparing native topdata build outputs", "preparing native outputs"},
    {"Building native topdata datasets", "building native outputs"},
    {"Compiling ", "compiling datasets"},
    {"Topdata outputs are current", "checking cached outputs"},
    {"Compiled topdata outputs are current", "refreshing top package"},
    {"Packaging compiled topdata resources into ", "packaging HAK"},
    {"Preparing compiled TLK release output ", "packaging TLK"},
    {"Building native wiki pages", "building wiki pages"},
    {"NodeBB wiki plan: ", "planning wiki deploy"},
    {"Planning NodeBB wiki deploy", "planning wiki deploy"},
    {"Planning NodeBB wiki page ", "planning wiki pages"},
    {"Executing NodeBB wiki actions", "executing wiki deploy"},
    {"Executing NodeBB wiki action ", "executing wiki actions"},
    {"Listing NodeBB wiki namespace category ", "listing remote wiki pages"},
    {"Collecting ", "collecting pages"},
};

std::string_view firstMatch(std::span<const phaseRule> rules, std::string_view line) {
  for (const auto& r : rules) {
    if (line.starts_with(r.prefix)) return r.label;
  }
  return {};
}

struct labelRow {
  std::string_view name;
  std::string_view label;
};

constexpr labelRow kProjectLabels[] = {
    {"build", "Build"},
    {"build-module", "Build Module"},
    {"extract", "Extract"},
    {"validate", "Validate"},
    {"compare", "Compare"},
    {"apply-hak-manifest", "Apply HAK Manifest"},
};

constexpr labelRow kTopdataLabels[] = {
    {"validate-topdata", "Validate Topdata"},
    {"build-topdata", "Build Topdata"},
    {"build-top-package", "Build Top Package"},
    {"compare-topdata", "Compare Topdata"},
    {"build-wiki", "Build Wiki"},
    {"deploy-wiki", "Deploy Wiki"},
};

std::string labelFor(std::span<const labelRow> rows, std::string_view name) {
  for (const auto& r : rows) {
    // Equality rather than a prefix test keeps "build-module" from stopping at the earlier "build"
    // row.
    if (r.name == name) return std::string(r.label);
  }
  return std::string(name);
}

}  // namespace

std::string_view phaseLabel(consoleKind kind, std::string_view line) {
  // The kind decides the wording as well as the rows: "Resolving module HAK order" gives
  // "resolving HAK order" for Project but "resolving module HAK order" for BuildHAKs.
  switch (kind) {
    case consoleKind::Project:
      return firstMatch(kProjectPhases, line);
    case consoleKind::BuildHAKs:
      return firstMatch(kBuildHAKsPhases, line);
    case consoleKind::Topdata:
      return firstMatch(kTopdataPhases, line);
  }
  return {};
}

std::string projectCommandLabel(std::string_view name) { return labelFor(kProjectLabels, name); }
std::string topdataCommandLabel(std::string_view name) { return labelFor(kTopdataLabels, name); }

}  // namespace kilncraft::console
