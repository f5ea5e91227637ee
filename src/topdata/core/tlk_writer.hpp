// The binary talk table (TLK V3.0) the compiler writes next to the 2DA tables.
//
//   std::vector<tlkEntryData> entries(3);
//   entries[0].Text = "Power Attack";
//   auto st = writeTLKBinary("out/dkh_tlk.tlk", entries, "en");
//
// Layout (little-endian): a 20-byte header ("TLK V3.0", language id, string
// count, offset of the string data), one 40-byte entry per string (flags,
// 16-byte sound resref, two zero variances, offset and size of the text,
// sound length), then the texts back to back in Windows-1252.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"

namespace kilncraft::topdata {

// One string of the talk table. An unused index holds an empty entry.
struct tlkEntryData {
  std::string Text;         // UTF-8
  std::string SoundResRef;  // voice-over sound, "" for none
  float SoundLength = 0;    // seconds, 0 for none
  friend bool operator==(const tlkEntryData&, const tlkEntryData&) = default;
};

// Writes the talk table: entry i is TLK index i. Every check runs first, in
// this order: the language code ("" and "en", "fr", "de", "it", "es", "pl",
// trimmed, any case; else "unknown TLK language code %q"), then per entry its
// text ("encode tlk text at row %d: %w") and its sound resref ("sound resref
// at row %d exceeds 16 characters"), then the sizes ("tlk string data
// exceeds 4 GiB"). The file is then replaced whole through "<path>.tmp"
// (mode 0666 less the umask): "create tlk output parent: %w", "create tlk
// output: %w", or the failed write's error. A failure leaves an existing
// file untouched. With `keys` (one per entry, null for none), a text error
// names the entry's TLK key first: "tlk key %q: encode tlk text at row %d:
// %w". An existing file that is no talk table (does not begin with
// "TLK V3.0") is not replaced: "compiled TLK PATH is no compiled TLK (...);
// refusing to replace it", then a hint line naming topdata.compiled_tlk.
// With `in` (a folder held open that `path` lies below) every step goes
// through it.
base::Status writeTLKBinary(const std::string& path, const std::vector<tlkEntryData>& entries,
                            std::string_view language, const std::vector<const std::string*>* keys = nullptr,
                            const base::HeldDir* in = nullptr);

// AtomicOptions of a talk table's file (mode 0666 less the umask): it
// replaces only a file that begins as a talk table does. `what` names it in
// the refusal ("compiled TLK", "release TLK").
base::AtomicOptions tlkFileOptions(std::string what);

}  // namespace kilncraft::topdata
