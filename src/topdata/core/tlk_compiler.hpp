// The TLK compiler: collects the talk-table strings of one topdata build,
// gives every TLK key an index that stays the same from build to build, and
// at the end writes the TLK state file and the binary TLK.
//
//   auto tlk = newTLKCompiler(sourceDir);               // reads .tlk_state.json, base_dialog.json
//   if (auto st = loadStandaloneTLKStrings(sourceDir, *tlk); !st) ...
//   auto ref = tlk->registerInline("feat:power_attack.name", "Power Attack", "", 0);
//   // ref->Strref == index + 16777216
//   auto n = tlk->finish(outDir, "dkh_tlk.tlk");         // saveState, then writeTLK
//
// The state file `.tlk_state.json` records every key's index:
//   {
//     "version": 1,
//     "language": "en",
//     "entries": {
//       "feat:power_attack.name": {
//         "id": 0
//       },
//       "feat:old.name": {
//         "id": 1,
//         "retired": true
//       }
//     }
//   }
// A new key always gets an index above every index the state held when the
// build began, so an index is never handed out twice; a retired key keeps
// its index reserved until a pin displaces it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/tlk_writer.hpp"
#include "topdata/core/tlk_sources.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The state file, in the topdata source directory.
inline constexpr std::string_view kTLKStateFileName = ".tlk_state.json";

// One key's record in the state file.
struct tlkStateMapping {
  int64_t ID = 0;
  bool Retired = false;  // the last build did not use the key
  friend bool operator==(const tlkStateMapping&, const tlkStateMapping&) = default;
};

struct tlkStateDocument {
  int64_t Version = 1;
  std::string Language;
  std::map<std::string, tlkStateMapping> Entries;
};

// Reads the state file; a missing file gives version 1, no language and no
// entries. Errors: "read %s: %w", "parse %s: %w", "%s: entry %q has negative
// id %d", "%s: entry %q id %d exceeds 16777215" (entries checked in byte
// order of their keys).
base::Result<tlkStateDocument> loadTLKState(const std::string& path);

// One parsed inline TLK payload; empty texts stand for absent members.
struct parsedTLKPayload {
  std::string Key;
  std::string Text;
  std::string Ref;
  std::string Field;
  std::string SoundResRef;
  float SoundLength = 0;
};

// Whether a cell value is an inline TLK payload, and the payload. Not a
// payload: anything but an object; an object whose "tlk" is neither a text
// nor an object; an object without "tlk" that has none of "text", "ref",
// "key", or that (outside a text column) has only "ref" among "text", "key",
// "sound_resref", "sound_length". Errors: "tlk key must be a string", "tlk
// text must be a string", "tlk ref must be a string", "tlk field must be a
// string", "tlk sound_resref must be a string", "tlk sound_length must be
// numeric", "tlk ref requires field", "tlk payload cannot contain both text
// and ref", "tlk payload must contain text, ref, or key".
base::Result<std::optional<parsedTLKPayload>> parseTLKPayload(const Value& value, bool textColumn);

// A string reference handed to a cell, with the key it belongs to.
struct tlkReference {
  int64_t Strref = 0;
  std::string Key;
  bool StandIn = false;  // the key has no index yet: Strref stands in for it
};

// Where value resolution registers the TLK strings its cells use: the
// compiler itself, or a stand-in that records the registrations to make
// them later in a set order (topdata/generation: resolveNativeDatasetsText).
class tlkRegistrar {
 public:
  virtual ~tlkRegistrar() = default;
  virtual base::Result<tlkReference> registerInline(const std::string& key, const std::string& text,
                                                    const std::string& soundResRef, float soundLength) = 0;
  virtual base::Result<tlkReference> resolveLegacyKey(const std::string& key) = 0;
};

class tlkCompiler final : public tlkRegistrar {
 public:
  // Pins a standalone string at `index`. Errors: "TLK key %q has negative id
  // %d", "TLK id %d is pinned by both %q and %q", markActive's.
  base::Status registerInlineAtID(const std::string& key, int64_t index, const std::string& text,
                                  const std::string& soundResRef = {}, float soundLength = 0);
  // Registers inline text under `key`. Errors: markActive's.
  base::Result<tlkReference> registerInline(const std::string& key, const std::string& text,
                                            const std::string& soundResRef, float soundLength) override;
  // A key-only reference: a base dialog string, or one registered earlier in
  // this build. Errors: "unknown TLK reference: %s" (with " (inline TLK text
  // is required for native builds)" when the base dialog has no strings),
  // markActive's.
  base::Result<tlkReference> resolveLegacyKey(const std::string& key) override;
  // The string reference `key` has, when it has an index already. Only a pin
  // moves an index: registering strings never changes one once given.
  std::optional<int64_t> knownStrref(const std::string& key) const;
  // Uses `key` with `content` in this build. Errors: "conflicting TLK content
  // for key %q", "TLK index %d exceeds 16777215".
  base::Status markActive(const std::string& key, const tlkEntryData& content);

  // Retires the unused keys, prunes retired generated feat strings and saves
  // the state (rewritten only when its bytes change). Call once every key of
  // the build is registered. Errors: saveTLKState's.
  base::Status saveState();
  // Writes the TLK of the saved state to `outDir`/`fileName` ("dkh_tlk.tlk"
  // when blank). Gives the number of TLK files written (1). Errors: "create
  // tlk output dir: %w", writeTLKBinary's. With `held` (the folder `outDir`
  // held open) the file is written through it (writeTLKBinary's `in`).
  base::Result<int> writeTLK(const std::string& outDir, const std::string& fileName,
                             const base::HeldDir* held = nullptr) const;
  // saveState, then writeTLK.
  base::Result<int> finish(const std::string& outDir, const std::string& fileName);

  const std::string& language() const { return language_; }
  const tlkStateDocument& state() const { return state_; }
  const std::map<std::string, tlkEntryData>& active() const { return active_; }

 private:
  friend base::Result<tlkCompiler> newTLKCompiler(const std::string& sourceDir);

  base::Result<int64_t> allocateID();
  int64_t customStrrefForKey(const std::string& key) const;

  std::string language_;
  std::string statePath_;
  tlkStateDocument state_;
  std::map<std::string, tlkEntryData> legacy_;
  std::map<std::string, tlkEntryData> active_;  // its keys are the keys used in this build
  std::map<int64_t, std::string> reservedByID_;
  std::map<int64_t, std::string> pinnedByID_;
  int64_t nextID_ = 0;
  std::vector<std::string> generatedFeatPrefixes_;
};

// A compiler over the topdata source directory: its state file, its base
// dialog, the language (the state's, else the base dialog's, else "en").
// Errors: loadTLKState's, loadBaseDialogData's, "tlk state id collision
// between %q and %q", collectGeneratedFeatTLKPrefixes's.
base::Result<tlkCompiler> newTLKCompiler(const std::string& sourceDir);

}  // namespace kilncraft::topdata
