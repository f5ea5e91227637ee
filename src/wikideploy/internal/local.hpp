// The deployer's local side: the pages the wiki build wrote, its page index
// and the deploy manifest file (internal to the wiki package).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "base/samefile.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/records.hpp"

namespace kilncraft::wikideploy {

// Page id -> entry of the page index ("page_id", "title" and "public_path"
// read; blank ids dropped, a later entry replacing an earlier one). A
// missing file gives an empty index. Errors: "read wiki page index: %w",
// "parse wiki page index: %w".
base::Result<std::unordered_map<std::string, deployPageIndexEntry>> loadDeployPageIndex(std::string_view path);

// The pages of the wanted namespaces under `pagesDir` (".md" and ".html"
// files), by page id. `files`, when given, receives every page file read
// (role "wiki page", with the identity of what was opened), in walk order
// (a page another file of its id replaces, or whose marker names an
// unwanted namespace, too).
base::Result<std::map<std::string, wikiDeployPage>> collectLocalPages(const std::string& pagesDir,
                                                                      std::string_view pageIndexPath,
                                                                      const std::vector<std::string>& namespaces,
                                                                      std::vector<base::FileRead>* files = nullptr);

// True when `path` exists and is a directory (a link to one counts).
bool isDir(const std::string& path);

// The manifest at `path`. A missing file gives an empty manifest; a file
// that does not decode gives an empty manifest and a warning, unless the
// user `named` it: then a file that is not blank and is no deploy manifest
// (undecodable, or members besides "version" and "pages") fails with "wiki
// deploy manifest %s is no wiki deploy manifest (%s); refusing to replace
// it". An entry that does not decode is left out alone, with a warning
// naming it. Any other read failure fails with "read wiki deploy manifest
// %s: %w".
base::Result<loadedDeployManifest> loadDeployManifest(const std::string& path, bool named = false);
// The manifest's JSON text (version always "nodebb-v1").
std::string encodeDeployManifest(const std::map<std::string, wikiDeployManifestPage>& entries);
// Writes the manifest atomically (parents 0755; a new file `mode` less the
// umask, a replaced one keeping its permission bits); a failure leaves the
// old file as it was.
base::Status saveDeployManifest(const std::string& path, const std::map<std::string, wikiDeployManifestPage>& entries,
                                mode_t mode = 0644);

// A write the forum stored in a form of its own (sameInForumForm).
struct storedOwnForm {
  std::string PageID;
  int64_t PID = 0;
  // The page's entry recorded a form of the forum's own before this write:
  // the forum was seen changing this page's markup already.
  bool Known = false;
  // "NodeBB post %d (managed hash %s, sent %s); the managed region first
  // differs at", then the two places, sent beside stored, each on a line.
  std::string Detail;
};

// Reads post `pid` back after a write of `sent` and records the managed
// hash of its effective content as the page's RemoteHash (creating the
// entry when missing). Fails when the post belongs to another topic than
// `tid` (when both name one; the entry's mapping is dropped), and when it
// does not hold the managed content of `sent` (sameManagedRegion: a lawful
// rewrite of the same text holds it), or cannot be read (the entry left
// unsynced); those two failures carry errReadBack: the post was written,
// and the mapping is to be kept. Their message names the error the
// forum's answer to the write named (`answered`, nodeBBAnswerError), else
// the first place where the stored managed region differs, sent beside
// stored, and whether the post holds what it held before the write
// (`before`: the managed hash of the post as read before it; "" when there
// was none).
// A post that holds `sent` in the forum's own markup (sameInForumForm),
// without an error in the answer, is no failure when `ownForms` is given:
// the entry records the pair (SentHash, RemoteHash), stays synced, and the
// write is added to `ownForms`. Never so for a post that holds what it held
// before the write: the forum did not make the write.
base::Status recordRemoteHash(std::map<std::string, wikiDeployManifestPage>& entries, const std::string& pageID,
                              int64_t tid, int64_t pid, const nodeBBClient& client, std::string_view sent,
                              std::string_view before, std::string_view answered = {},
                              std::vector<storedOwnForm>* ownForms = nullptr);
// Carried by the failures of recordRemoteHash after a write.
const base::Error& errReadBack();

// The ids joined with ", ", at most ten of them, then " and N more".
std::string summarizeDriftedPages(const std::vector<std::string>& ids);

// The keys of a map keyed by text, in ascending byte order.
template <class M>
std::vector<std::string> sortedKeysFromMap(const M& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace kilncraft::wikideploy
