// The command console: progress to spinner phases, debug echo and result
// blocks. Commands build one Console, run their builder entry with its
// progress() as the callback, and print their result through block().
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "console/level.hpp"
#include "console/phases.hpp"
#include "console/spinner.hpp"

namespace kilncraft::console {

// Writes one result block: a title line "Title ----------", then one
// "label: value" line per row. Every row is written whole.
class BlockWriter {
 public:
  BlockWriter(std::ostream& out, std::string projectRoot);

  // "<title> ----------"
  BlockWriter& Title(std::string_view title);
  // "<label>: <value>"
  BlockWriter& Field(std::string_view label, std::string_view value);
  // "<label>: <n>" in plain decimal.
  BlockWriter& Int(std::string_view label, int64_t n);
  // "<label>: <n>" with thousands separators (formatCount).
  BlockWriter& Count(std::string_view label, int64_t n);
  // "<label>: <path relative to the project root>" (relPath).
  BlockWriter& Path(std::string_view label, std::string_view path);
  // A line written as given, for rows with their own form.
  BlockWriter& Line(std::string_view text);

  // The project-relative form of a path, as Path() writes it.
  std::string rel(std::string_view path) const;

 private:
  std::ostream* out_;
  std::string root_;
};

// The console of one command (project, HAK build or topdata).
struct Console {
  std::ostream* out = nullptr;  // the command's standard output
  std::ostream* err = nullptr;  // the command's standard error: warnings
  std::string projectRoot;
  std::string projectName;
  std::string commandName;
  std::string commandLabel;  // "Build Module", "Build HAKs", ...
  logLevel level = logLevel::Normal;
  bool spinnerEnabled = false;
  consoleKind kind = consoleKind::Project;
  spinner* spin = &processSpinner();

  // The phase of a progress line, or empty text.
  std::string_view phaseLabel(std::string_view line) const;
  // The progress callback: updates the spinner with "<label>: <phase>" for a
  // known line and, at debug level, echoes "[debug] <line>" on `out`. A
  // warning among the lines (base::IsWarningLine) goes to warn() instead,
  // and only there.
  void progress(std::string_view line) const;
  // progress() as a callable to hand to builder entries.
  std::function<void(std::string_view)> progressFunc() const;
  // Writes one warning line of the run whole to `err`, at every output
  // level (--quiet too), on a line of its own when the spinner is showing.
  // Every warning of a command reaches the user through here.
  void warn(std::string_view line) const;
  // warn() as a callable to hand to builder entries; the console it copies
  // holds only pointers, so it may outlive this one.
  std::function<void(std::string_view)> warnFunc() const;
  // A path relative to the project root with "/" separators.
  std::string relPath(std::string_view path) const;
  // Clears the spinner line and starts a result block with its title.
  BlockWriter block(std::string_view title) const;
};

// Runs the spinner for one command: configures it with the command's
// standard error and the console's decision, starts it with
// "<label>: starting", and stops it when the session ends (on every way out;
// end it early with stop() to place the stop after the result block).
class spinnerSession {
 public:
  spinnerSession(const Console& c, std::ostream& stderrWriter);
  ~spinnerSession();
  spinnerSession(const spinnerSession&) = delete;
  spinnerSession& operator=(const spinnerSession&) = delete;
  void stop();

 private:
  spinner* spin_;
  bool stopped_ = false;
};

}  // namespace kilncraft::console
