/*
 * Animates a status line from a background thread, with one mutex guarding the text, flags and
 * writer that callers and thread share. Starting while off launches a thread with a fresh
 * generation number; stopping clears the flag, wakes the thread and joins it. configure() has to
 * come before start(), which launches no thread without an enabled writer.
 */
#include "console/spinner.hpp"

#include <chrono>

#include "base/cancel.hpp"

namespace kilncraft::console {

namespace {
constexpr auto kFrameInterval = std::chrono::milliseconds(100);
}

spinner::spinner() = default;

spinner::~spinner() { stop(); }

void spinner::configure(std::ostream* writer, bool enabled) {
  std::lock_guard lock(mu_);
  writer_ = writer;
  enabled_ = enabled;
}

void spinner::start(std::string_view text) {
  std::thread previous;
  {
    std::lock_guard lock(mu_);
    if (!enabled_ || writer_ == nullptr) {
      on_ = false;
      painted_ = false;
      text_ = std::string(text);
      return;
    }
    text_ = std::string(text);
    if (on_) return;
    on_ = true;
    uint64_t gen = ++generation_;
    previous = std::move(task_);
    task_ = base::StartThread([this, gen] { run(gen); });
  }
  // A thread left from an earlier run has seen its generation end.
  if (previous.joinable()) previous.join();
}

void spinner::update(std::string_view text) {
  std::lock_guard lock(mu_);
  text_ = std::string(text);
}

void spinner::erase() {
  *writer_ << "\r\033[K";
  writer_->flush();
  painted_ = false;
}

void spinner::linebreak() {
  std::lock_guard lock(mu_);
  if (enabled_ && on_ && painted_ && writer_ != nullptr) erase();
}

void spinner::stop() {
  std::thread task;
  {
    std::lock_guard lock(mu_);
    on_ = false;
    if (enabled_ && writer_ != nullptr && painted_) {
      erase();
    } else {
      painted_ = false;
    }
    // The handle is moved out so the join can follow the release of the lock: the thread needs mu_
    // to see that it must end, and joining under the lock would hang.
    task = std::move(task_);
  }
  wake_.notify_all();
  if (task.joinable()) task.join();
}

bool spinner::on() const {
  std::lock_guard lock(mu_);
  return on_;
}

std::string spinner::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void spinner::run(uint64_t generation) {
  std::unique_lock lock(mu_);
  // The generation covers a stop followed quickly by a start: on_ is true again, but the old
  // thread's number no longer matches, so it ends.
  auto ended = [&] { return !on_ || generation_ != generation; };
  for (uint64_t n = 0;; ++n) {
    if (ended()) return;
    if (writer_ != nullptr) {
      *writer_ << "\r[" << msg_[n % msg_.size()] << "] " << text_;
      writer_->flush();
      painted_ = true;
    }
    wake_.wait_for(lock, kFrameInterval, ended);
  }
}

spinner& processSpinner() {
  static spinner s;
  return s;
}

}  // namespace kilncraft::console
