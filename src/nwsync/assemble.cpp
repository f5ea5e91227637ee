// Assemble: the per-artifact indexes merged into the manifest a server
// advertises. Reads indexes and sidecars only, never a blob.
#include <set>

#include "base/digest.hpp"
#include "base/format.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {

// Later keys only fill gaps: for one ResRef and ResType, the entry of the first key in the list
// wins, and opts.tlk_key comes last. The first key that fails ends the run before the merged
// manifest is written.
base::Result<AssembleResult> Assemble(const std::vector<std::string>& artifact_keys, const AssembleOptions& opts) {
  if (artifact_keys.empty()) return base::Fail("assemble: no artifact keys given");
  // Declared at this level so that a sink it comes to own outlives the reference taken below.
  std::unique_ptr<Sink> holder;
  auto opened = openSink(opts.out, opts.sink, holder, opts.env);
  if (!opened) return base::Fail(opened.error());
  Sink& sink = **opened;

  std::vector<std::string> order = artifact_keys;
  if (!opts.tlk_key.empty()) order.push_back(opts.tlk_key);

  std::vector<Entry> merged;
  std::set<Identity> seen;
  int64_t on_disk = 0;
  for (const std::string& key : order) {
    auto index_key = resolveIndexKey(key, opts.out);
    if (!index_key) return base::Fail(index_key.error());
    auto pair = sink.getIndex(*index_key);
    if (!pair) return base::Fail(base::Errorf("assemble: no index for %s: %w", key, pair.error()));
    const std::string where = sink.describe(*index_key);
    auto entries = readManifest(pair->first);
    if (!entries) return base::Fail(base::Errorf("%s: %w", where, entries.error()));
    Sidecar sidecar;
    if (auto st = parseSidecar(where, pair->second, sidecar); !st) return base::Fail(st.error());
    // The version must match exactly, so an empty one is refused too.
    if (sidecar.emitter_version != "2") {
      return base::Fail(base::Sprintf("assemble: emitter version mismatch: %s was emitted by emitter %q, this is emitter %q",
                                      key, sidecar.emitter_version, "2"));
    }
    for (auto& e : *entries) {
      // insert reports false for a pair seen before, in this index or an earlier one, and that
      // entry is dropped.
      if (seen.insert(Identity{e.ResRef, e.ResType}).second) merged.push_back(std::move(e));
    }
    // Sidecar totals are added whole; entries dropped as duplicates are not taken off.
    on_disk += sidecar.on_disk_bytes;
  }
  if (merged.empty()) return base::Fail("assemble: merged manifest is empty");

  auto manifest = writeManifest(merged);
  if (!manifest) return base::Fail(manifest.error());
  // The name is the hash of the manifest bytes alone, so the same bytes lead to the same key; the
  // sidecar's module name, description and time play no part.
  const std::string sha1 = base::SHA1Hex(*manifest);
  const std::string key = "manifests/" + sha1;
  Sidecar sidecar;
  sidecar.module_name = opts.module_name;
  sidecar.description = opts.description;
  sidecar.group_id = opts.group_id;
  sidecar.created = opts.created ? *opts.created : created(nullptr);
  if (auto st = putManifestPair(sink, key, *manifest, on_disk, merged, sidecar); !st) return base::Fail(st.error());
  return AssembleResult{sha1, sink.describe(key), static_cast<int64_t>(merged.size())};
}

}  // namespace kilncraft::nwsync
