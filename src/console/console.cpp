/*
 * Routes a command's output: progress lines become spinner phases, warnings go to the error stream
 * and results become rows of a titled block. Warnings are picked out first, so they neither change
 * the phase nor appear in the debug echo. A painted spinner frame is erased before an echo, a
 * warning or a block title is written, and a session object brackets the spinner's run.
 */
#include "console/console.hpp"

#include "base/findings.hpp"
#include "console/format.hpp"

namespace kilncraft::console {

BlockWriter::BlockWriter(std::ostream& out, std::string projectRoot) : out_(&out), root_(std::move(projectRoot)) {}

BlockWriter& BlockWriter::Title(std::string_view title) {
  std::string line(title);
  line += " ----------\n";
  *out_ << line;
  return *this;
}

BlockWriter& BlockWriter::Field(std::string_view label, std::string_view value) {
  std::string line(label);
  line += ": ";
  line += value;
  line += '\n';
  *out_ << line;
  return *this;
}

BlockWriter& BlockWriter::Int(std::string_view label, int64_t n) { return Field(label, std::to_string(n)); }

BlockWriter& BlockWriter::Count(std::string_view label, int64_t n) { return Field(label, formatCount(n)); }

BlockWriter& BlockWriter::Path(std::string_view label, std::string_view path) { return Field(label, rel(path)); }

BlockWriter& BlockWriter::Line(std::string_view text) {
  std::string line(text);
  line += '\n';
  *out_ << line;
  return *this;
}

std::string BlockWriter::rel(std::string_view path) const { return console::relPath(root_, path); }

std::string_view Console::phaseLabel(std::string_view line) const { return console::phaseLabel(kind, line); }

void Console::progress(std::string_view line) const {
  if (base::IsWarningLine(line)) {
    warn(line);
    return;
  }
  std::string_view phase = phaseLabel(line);
  // A line with no known phase leaves the spinner's text as it was.
  if (!phase.empty() && spin != nullptr) {
    std::string text = commandLabel;
    text += ": ";
    text += phase;
    spin->update(text);
  }
  if (level == logLevel::Debug && out != nullptr) {
    if (spin != nullptr) spin->linebreak();
    std::string echo = "[debug] ";
    echo += line;
    echo += '\n';
    *out << echo;
    out->flush();
  }
}

std::function<void(std::string_view)> Console::progressFunc() const {
  // The lambda holds its own copy of the console, so later changes to this one do not reach it;
  // the streams and spinner it points to must outlive it.
  return [c = *this](std::string_view line) { c.progress(line); };
}

void Console::warn(std::string_view line) const {
  if (err == nullptr) return;
  if (spin != nullptr) spin->linebreak();
  std::string text(line);
  text += '\n';
  *err << text;
  err->flush();
}

std::function<void(std::string_view)> Console::warnFunc() const {
  return [c = *this](std::string_view line) { c.warn(line); };
}

std::string Console::relPath(std::string_view path) const { return console::relPath(projectRoot, path); }

BlockWriter Console::block(std::string_view title) const {
  if (spin != nullptr) spin->linebreak();
  BlockWriter w(*out, projectRoot);
  w.Title(title);
  return w;
}

spinnerSession::spinnerSession(const Console& c, std::ostream& stderrWriter) : spin_(c.spin) {
  if (spin_ == nullptr) return;
  // start() acts on the writer and the enabled flag, so both must be set first.
  spin_->configure(&stderrWriter, c.spinnerEnabled);
  spin_->start(c.commandLabel + ": starting");
}

spinnerSession::~spinnerSession() { stop(); }

void spinnerSession::stop() {
  // After an explicit stop() the destructor does nothing, so it cannot end a later run of the same
  // spinner.
  if (stopped_ || spin_ == nullptr) return;
  stopped_ = true;
  spin_->stop();
}

}  // namespace kilncraft::console
