// What people wrote in a remote page: the text a merge would leave out of
// it, and the merge that keeps that text (internal to the wiki package).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wikideploy/internal/nodebb_response.hpp"

namespace kilncraft::wikideploy {

// The text of `remote` that people wrote and `merged` lacks: each complete
// manual section that `merged` does not hold with the same text (a section
// repeated in `remote` counts as often as it stands there, so a second copy
// of an id is lost unless `merged` holds it twice), and each stretch
// outside every marker (the page marker, the managed region, the manual
// sections), trimmed, that `merged` does not contain. A managed region
// without its end marker runs to the first manual section after its start
// (or the end of the page); one without its start marker from the page
// marker (or the beginning). Linear in the two texts when `merged` keeps
// the remote text in page order.
struct droppedRemoteText {
  std::vector<std::string> Sections;  // whole section texts, in page order
  std::vector<std::string> Loose;     // in page order
  bool empty() const { return Sections.empty() && Loose.empty(); }
};
droppedRemoteText remoteTextDropped(std::string_view remote, std::string_view merged);
// Whether remoteTextDropped would find anything (it stops at the first).
bool dropsRemoteText(std::string_view remote, std::string_view merged);

// mergeManagedContent of `remote` and `local` that overwrites the managed
// region only: when the remote region is broken the remote manual sections
// are still merged; a remote section the result lacks goes before the
// result's first section of its id (another copy of a repeated id), else
// after the result; the remote text outside every marker goes at the end
// of the result's last manual section (a new "user_bottom" section when it
// has none).
std::string mergeKeepingRemoteText(std::string_view remote, std::string_view local);

// ---- comparing what NodeBB holds with what was written

// `text` with every character reference that ends in ";" in one form: the
// five characters that HTML escapes in the forms the wiki build writes them
// ("&amp;", "&#39;", "&lt;", "&gt;", "&#34;"), every other one decoded. A
// forum that stores "&#39;" as "&apos;" holds the same page.
std::string normalizedReferences(std::string_view text);
// Whether two pages have the same managed region, as written or after
// normalizedReferences on both sides.
bool sameManagedRegion(std::string_view a, std::string_view b);
// Whether a read of a post shows what was written: NodeBB sent its source
// content, or its content still holds a marker of the managed-page format
// (a rendering of the post drops every one).
bool comparablePost(const nodeBBPost& post);
// Whether the managed region of `text` no longer matches the hash its own
// managed start marker names ("sha256:" and 64 lower-case hexadecimal
// digits), as written or after normalizedReferences: someone edited the
// region after this deployer wrote it. A marker without such a hash
// claims nothing.
bool managedRegionEdited(std::string_view text);

}  // namespace kilncraft::wikideploy
