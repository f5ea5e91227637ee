// What people wrote in a remote page: the text a merge would leave out of
// it, and the merge that keeps that text (internal to the wiki package).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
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
// forum that stores "&#39;" as "&apos;" holds the same page. The raw text
// of <script> and <style>, where a reference stands for no character, stays
// as it is.
std::string normalizedReferences(std::string_view text);
// `text` with its tags in one form, so that a forum that rewrites HTML
// lawfully still holds what was sent: every start or end tag (comments, and
// so every marker, stay as they are) with single blanks between its parts
// and none before its ">", every attribute value double-quoted and escaped
// one way (base::EscapeString of what it reads as, whatever its quotes and
// references were), the "/" of a void element ("<br />") dropped; then
// normalizedReferences; then Unicode NFC (bytes that are no UTF-8 kept as
// they are). The text between tags, and the raw text of <script> and
// <style>, is otherwise untouched: a changed word still differs. Text the
// wiki build writes keeps its form (so the hash in a marker can be checked
// on it).
std::string normalizedHTML(std::string_view text);
// `text` in the one form in which every lawful way of storing the same HTML
// reads alike: the tags as normalizedHTML writes them, their names and
// attribute names lower-cased, attributes sorted by name, a valueless one
// given ""; the text between tags decoded and escaped one way
// (base::EscapeString: a character and each of its references read alike);
// outside <pre> and <textarea>, the blanks just before a line's end dropped,
// and white space that stands alone between two block boundaries (block-level
// tags, the ends of the text) dropped, comments between them being no
// boundary and no text (so the white space between two comments in a line
// of text stays); comments as they are; the raw text of <script> and <style>
// as it is (its references are no characters); then NFC. Different markup
// (<b> for <strong>, an attribute added, a <p> around loose text) and every
// changed character of text, white space within text included, still
// differ: it never reads two texts alike that a reader sees differently.
std::string canonicalHTML(std::string_view text);
// Whether the read-back `stored` holds `sent` in markup of the forum's own:
// the two texts alike in the form that the forum's rewrites which change
// nothing a reader sees or follows leave alike (one table of them: <b> for
// <strong>, <i> for <em>; rel, class, target and data-* attributes added;
// a <p> around loose text; white space at block boundaries, a run of it
// one blank), comments and the text of <pre> and <textarea> as they are.
// A changed address, element, word or blank differs.
bool sameInForumForm(std::string_view sent, std::string_view stored);
// Whether two pages have the same managed region, as written, after
// normalizedReferences, after normalizedHTML or after canonicalHTML on both
// sides (each form tried only when the one before differs).
bool sameManagedRegion(std::string_view a, std::string_view b);
// Whether two texts are the same HTML: equal, or equal in canonicalHTML.
bool sameHTML(std::string_view a, std::string_view b);
// Where the managed regions of two pages (canonicalHTML, manual section
// bodies left out as the managed hash leaves them) first differ: some of
// each around that place.
struct managedDifference {
  std::string Sent, Stored;
};
managedDifference firstManagedDifference(std::string_view sent, std::string_view stored);
// Whether a read of a post carries its text at all (nodeBBPost::Text): a
// forum may answer with neither its source content nor its content;
// nothing can be judged, nor written over, then.
bool readablePost(const nodeBBPost& post);
// "NodeBB post %d cannot be read back (the forum's answer holds neither its
// content nor its source content); refusing to write over it", then the
// status the answer gave (answeredLine of the post's Answer).
base::Error unreadablePostError(const nodeBBPost& post, int64_t pid);
// Whether the read-back of a post holds `sent`: the same managed region
// (sameManagedRegion) and every manual section and loose text of `sent`
// (as written, else in canonicalHTML).
bool holdsSent(const nodeBBPost& post, std::string_view sent);
// Whether a read of a post carries an empty content and no source content:
// a rendering of nothing, which shows nothing of what the post holds.
bool emptyRendering(const nodeBBPost& post);
// "NodeBB post %d cannot be read back (the forum sends no source content
// and its content lacks the markers this deployer wrote); refusing to write
// over it": a post whose read cannot be judged (comparablePost).
base::Error unjudgedPostError(int64_t pid);
// Whether a read of a post shows what was written, and so whether its
// markers can be judged: NodeBB sent its source content, its content still
// holds a marker of the managed-page format (a rendering of the post drops
// every one), or it sent an empty source content beside an empty content
// (an empty post). Otherwise the read cannot tell a post without markers
// from one whose markers it hides: an empty content without source content
// (an empty rendering) proves nothing either.
bool comparablePost(const nodeBBPost& post);
// Whether the managed region of `text` no longer matches the hash its own
// managed start marker names ("sha256:" and 64 lower-case hexadecimal
// digits), as written, after normalizedReferences or after normalizedHTML:
// someone edited the
// region after this deployer wrote it. A marker without such a hash
// claims nothing.
bool managedRegionEdited(std::string_view text);

}  // namespace kilncraft::wikideploy
