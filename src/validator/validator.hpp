// The module content validator: checks a loaded project's GFF JSON sources,
// scripts and assets and reports every finding as a diagnostic instead of
// stopping at the first one. It reads files and writes nothing.
//
//   validator::Report r = validator::ValidateProject(proj);   // never fails
//   for (const auto& line : base::FindingSummaryLines(r.Diagnostics, 5)) ...
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/findings.hpp"
#include "gff/types.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::base {
class HeldTree;
}  // namespace kilncraft::base

namespace kilncraft::validator {

// The severity of a finding ("error" or "warning") and one finding
// (base/findings.hpp). Path is the inventory path of the file it concerns
// ("/" separators; relative to the source directory for sources and
// scripts, to the assets directory for assets).
using Severity = base::Severity;
using base::kSeverityError;
using base::kSeverityWarning;
using Diagnostic = base::Finding;

// The result of one validation run.
struct Report {
  std::vector<Diagnostic> Diagnostics;  // sorted by Path, Severity, Message
  std::vector<std::string> TextMDLFiles;  // .mdl assets that are text models, sorted

  // Appends one diagnostic.
  void add(std::string path, std::string message, validator::Severity severity);
};

// Checks the project's module content. The project must be loaded and its
// inventory scanned. Every problem becomes a diagnostic; nothing fails.
struct ValidateOptions {
  // Looks for text (decompiled) models among the .mdl assets, which reads
  // the head of each; without it TextMDLFiles stays empty.
  bool TextModels = true;
  // When set, takes each source document that loaded (with its place in
  // the inventory's SourceFiles) on the worker that decoded it, once the
  // validator has looked at it; the validator keeps no document. A build
  // so reads and decodes each source once, and encodes it while it is
  // fresh instead of holding every decoded document at once. Called from
  // several threads at once.
  std::function<void(size_t, gff::Document&)> Consume;
};

Report ValidateProject(const project::Project& proj, const ValidateOptions& options = {});

// True when the file holds a text (ASCII/decompiled) model rather than a
// compiled one. Only the first 4096 bytes are looked at (read through
// `tree`, the asset tree held, when given); an unreadable or empty file is
// not a text model.
bool isTextMDL(const std::string& path, const base::HeldTree* tree = nullptr);

// The text-model test on a sample (the first bytes of a file).
bool isTextMDLSample(std::string_view sample);

}  // namespace kilncraft::validator
