// The compile's background work: the 2DA writer that writes resolved tables
// on a thread of its own while the next dataset resolves, and the release
// of large values on another thread.
//
// One of the collect folder's public headers, by topic; the collection
// steps and their helpers are internal (internal/*.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/workpool.hpp"
#include "topdata/core/table_2da.hpp"

namespace kilncraft::topdata {

// Writes resolved tables (pending2DA::write), in the order given, on a thread of
// its own, so that the next dataset resolves while a table is written; each
// table is freed there too. The first failure ("dataset %s: %w") stops the
// writing of every later table. `wait` returns once every table handed
// over is written, with that failure; the destructor waits too.
class nativeTableWriter {
 public:
  // `dir`: the folder held open that the table goes in (pending2DA::write).
  void write(pending2DA table, std::string path, int64_t denseMax, std::string datasetName, int dir = -1);
  base::Status wait() { return worker_.Wait(); }

 private:
  base::SerialWorker worker_;
};

// Frees `values` on another thread, so that the caller need not wait for
// large trees to be taken apart; the elements of a std::vector among them
// are freed several at once. One release runs at a time: the next one, a
// waitForReleases() and the end of the program wait for it.
template <class... T>
void releaseInBackground(T&&... values);

// Returns once the last release has ended (a compile calls it first, so
// that its own work does not compete with freeing the last one's).
void waitForReleases();

namespace detail {
void releaseLater(std::function<void()> destroy);

template <class T>
void releaseParts(T&) {}

template <class T>
void releaseParts(std::vector<T>& values) {
  base::RunPool(values.size(), base::FileWorkers(), [&](size_t i) { T gone(std::move(values[i])); });
}
}  // namespace detail

template <class... T>
void releaseInBackground(T&&... values) {
  auto held = std::make_shared<std::tuple<std::decay_t<T>...>>(std::forward<T>(values)...);
  // Moved along, never copied: the only owner is the releasing thread's.
  detail::releaseLater([held = std::move(held)]() mutable {
    std::apply([](auto&... parts) { (detail::releaseParts(parts), ...); }, *held);
    held.reset();
  });
}

}  // namespace kilncraft::topdata
