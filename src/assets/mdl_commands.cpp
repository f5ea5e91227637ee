// check-mdl and fix-mdl: report text models and model-name mismatches,
// lower-case model file names and rewrite the names.
#include "assets/mdl/mdl.hpp"
#include "assets/tools.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::assets {

// A model that cannot be read ends the run with kExitTool, while bad names and text models are
// gathered over all models and give kExitFailed at the end.
int runCheckMDL(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs(kCheckMDLCommand);
  if (!parseOptions(fs, args, err)) return kExitUsage;
  const bool non_recursive = fs.BoolValue("non-recursive");
  if (fs.Args().empty()) {
    err << "assets check-mdl: usage: check-mdl <path>...\n";
    return kExitUsage;
  }
  auto models = walk(fs.Args(), modelExtensions, !non_recursive);
  if (!models) {
    err << "assets check-mdl: " << models.error().text() << "\n";
    return kExitUsage;
  }
  bool problems = false;
  for (const auto& model : *models) {
    auto ascii = mdl::IsASCII(model);
    if (!ascii) {
      err << "assets check-mdl: " << ascii.error().text() << "\n";
      return kExitTool;
    }
    // A text model is a problem in itself, even when its names are right. Compiled models pass
    // both tests, since CheckNames returns no findings for them.
    if (*ascii) {
      err << base::Sprintf("uncompiled ascii mdl: %s\n", model);
      problems = true;
    }
    auto findings = mdl::CheckNames(model);
    if (!findings) {
      err << "assets check-mdl: " << findings.error().text() << "\n";
      return kExitTool;
    }
    const std::string expected = mdl::ExpectedName(model);
    for (const auto& f : *findings) {
      problems = true;
      if (f.Line == 0) {
        err << base::Sprintf("%s: mdl model-name mismatch: root node is %s, expected %s\n", model, f.Got, expected);
      } else {
        err << base::Sprintf("%s: mdl model-name mismatch: line %d: %s is %s, expected %s\n", model, f.Line, f.What,
                             f.Got, expected);
      }
    }
  }
  if (problems) {
    err << "check-mdl: found broken or uncompiled .mdl file(s)\n";
    return kExitFailed;
  }
  out << "check-mdl: OK\n";
  return kExitOK;
}

// Lower-cases a model's file name first and then rewrites the names inside to match it. A failure
// on one model is remembered in `failed` and the loop moves on, so the others are still handled.
int runFixMDL(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs(kFixMDLCommand);
  if (!parseOptions(fs, args, err)) return kExitUsage;
  const bool dry_run = fs.BoolValue("dry-run");
  const bool non_recursive = fs.BoolValue("non-recursive");
  if (fs.Args().empty()) {
    err << "assets fix-mdl: usage: fix-mdl [--dry-run] <path>...\n";
    return kExitUsage;
  }
  auto models = walk(fs.Args(), modelExtensions, !non_recursive);
  if (!models) {
    err << "assets fix-mdl: " << models.error().text() << "\n";
    return kExitUsage;
  }
  int changes = 0;
  bool failed = false;
  for (const auto& model : *models) {
    std::string target = model;
    const std::string name = base::path::Base(model);
    if (const std::string lower = base::ToLower(name); lower != name) {
      // The directory keeps its letter case: "Models/C_Bear.MDL" becomes "Models/c_bear.mdl".
      target = base::path::Join(base::path::Dir(model), lower);
      const auto collision = [&] {
        err << base::Sprintf("assets fix-mdl: lowercase collision: %s -> %s\n", model, target);
        failed = true;
      };
      // Looked at before the dry-run branch, so a dry run reports collisions too. The colliding
      // model is skipped whole, its contents included.
      if (base::Exists(target)) {
        collision();
        continue;
      }
      if (dry_run) {
        out << base::Sprintf("would lowercase: %s -> %s\n", model, target);
      } else {
        // Never over a file that appeared since the look above.
        if (auto st = base::RenameNoReplace(model, target); !st) {
          // The target can appear between the look above and the rename; that is reported as the
          // same collision, not as a failed rename.
          if (base::IsExist(st.error())) {
            collision();
          } else {
            err << base::Sprintf("assets fix-mdl: failed to lowercase %s: %v\n", model, st.error());
            failed = true;
          }
          continue;
        }
        out << base::Sprintf("lowercased: %s -> %s\n", model, target);
      }
      // Counts planned renames of a dry run as well.
      ++changes;
    }
    // A dry run has renamed nothing, so the bytes are still under the old path.
    auto data = base::ReadFile(dry_run ? model : target);
    if (!data) {
      err << "assets fix-mdl: " << data.error().text() << "\n";
      failed = true;
      continue;
    }
    // The expected name comes from the target, not the old path, so C_Bear.mdl gets "newmodel
    // c_bear" inside. Compiled models come back unchanged and go no further.
    auto [fixed, changed] = mdl::FixNames(*data, mdl::ExpectedName(target));
    if (!changed) continue;
    if (dry_run) {
      out << base::Sprintf("would fix: %s\n", target);
    } else if (auto st = installFile(target, fixed, false); !st) {
      err << "assets fix-mdl: " << st.error().text() << "\n";
      failed = true;
      continue;
    } else {
      out << base::Sprintf("fixed: %s\n", target);
    }
    // A model both renamed and rewritten adds two; the total is just tested against zero.
    ++changes;
  }
  if (changes == 0) out << "no broken mdl model names found\n";
  return failed ? kExitFailed : kExitOK;
}

}  // namespace kilncraft::assets
