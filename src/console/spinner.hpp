// The console spinner: one animated status line on standard error.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kilncraft::console {

// One status line redrawn every 100 ms by a background thread while it is
// on. Every operation holds the mutex for its whole body; the drawing thread
// releases it while it waits. stop() wakes the thread and joins it, so no
// frame is drawn after stop() returns.
class spinner {
 public:
  spinner();
  ~spinner();
  spinner(const spinner&) = delete;
  spinner& operator=(const spinner&) = delete;

  // Sets where frames are drawn and whether drawing is allowed.
  void configure(std::ostream* writer, bool enabled);
  // Shows `text` after the frame; starts the drawing thread when enabled
  // and not yet on. When not enabled it only records the text.
  void start(std::string_view text);
  // Changes the text; the next frame shows it.
  void update(std::string_view text);
  // Erases a painted frame so a full line can be written; keeps running.
  void linebreak();
  // Turns the spinner off, erases a painted frame and joins the thread.
  void stop();

  // Read-only views for callers that report state.
  bool on() const;
  std::string text() const;

 private:
  void run(uint64_t generation);
  void erase();  // mu_ held

  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool on_ = false;
  std::string text_;
  std::vector<std::string> msg_{"-", "\\", "|", "/"};
  bool painted_ = false;
  std::ostream* writer_ = nullptr;
  bool enabled_ = false;
  uint64_t generation_ = 0;  // bumped on every start of a new thread
  std::thread task_;
};

// The process-wide spinner.
spinner& processSpinner();

}  // namespace kilncraft::console
