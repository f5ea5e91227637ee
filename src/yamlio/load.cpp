#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <yaml.h>

#include "base/format.hpp"
#include "yamlio/node.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::yamlio {

namespace {

constexpr uint64_t kWeightCap = uint64_t{1} << 62;
// Each repeat of a key is reported against every earlier one, so n copies
// of one key give n(n-1)/2 lines: a small hostile file would exhaust
// memory. Past this many lines the rest are not collected.
constexpr size_t kMaxDuplicateReports = 1000;

std::string shortTag(std::string_view tag) {
  constexpr std::string_view prefix = "tag:yaml.org,2002:";
  if (tag.substr(0, prefix.size()) == prefix) return "!!" + std::string(tag.substr(prefix.size()));
  return std::string(tag);
}

// libyaml owns its parser and events; these release them on every path.
struct Parser {
  yaml_parser_t p;
  bool ok;
  Parser() { ok = yaml_parser_initialize(&p) != 0; }
  ~Parser() {
    if (ok) yaml_parser_delete(&p);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t e{};
  bool live = false;
  ~Event() { reset(); }
  void reset() {
    if (live) yaml_event_delete(&e);
    live = false;
  }
};

// A parser failure: "yaml: line N: <problem>".
base::Error parseError(const yaml_parser_t& p) {
  size_t line = 0;
  if (p.context_mark.line != 0) {
    line = p.context_mark.line;
    if (p.error == YAML_SCANNER_ERROR) ++line;
  } else if (p.problem_mark.line != 0) {
    line = p.problem_mark.line;
    if (p.error == YAML_SCANNER_ERROR) ++line;
  }
  std::string msg = "yaml: ";
  if (line != 0) msg += "line " + std::to_string(line) + ": ";
  msg += (p.problem != nullptr && *p.problem != '\0') ? p.problem : "unknown problem parsing YAML content";
  return base::Error::New(std::move(msg));
}

bool isMergeKey(const Node& k) { return k.kind == Kind::Scalar && k.value == "<<" && k.tag == "!!merge"; }

class Builder {
 public:
  explicit Builder(yaml_parser_t& p) : p_(p) {}

  base::Result<Document> Run() {
    Event ev;
    if (auto st = next(ev); !st) return base::Fail(st.error());
    if (ev.e.type != YAML_STREAM_START_EVENT) return base::Fail("yaml: expected stream start");
    if (auto st = next(ev); !st) return base::Fail(st.error());
    Document doc;
    if (ev.e.type == YAML_STREAM_END_EVENT) return doc;
    if (ev.e.type != YAML_DOCUMENT_START_EVENT) return base::Fail("yaml: expected document start");
    auto root = buildDocument();
    if (!root) return base::Fail(root.error());
    doc.root = std::move(*root);
    doc.documents = 1;
    // Whatever follows the first document: the end, or more.
    Event after;
    if (yaml_parser_parse(&p_, &after.e) == 0) {
      doc.documents = 2;
      return doc;
    }
    after.live = true;
    if (after.e.type != YAML_STREAM_END_EVENT) doc.documents = 2;
    return doc;
  }

 private:
  // A value's nesting of collections and the number of nodes a decoder
  // visits in it (aliases expanded), counted as the value is read.
  struct Extent {
    size_t height = 0;
    uint64_t weight = 1;
  };

  struct Frame {
    std::shared_ptr<Node> node;
    size_t order;  // opening order, for the order of duplicate-key reports
    Extent inner;  // the node's weight so far, its children's greatest height
  };

  base::Status next(Event& ev) {
    ev.reset();
    if (yaml_parser_parse(&p_, &ev.e) == 0) return base::Fail(parseError(p_));
    ev.live = true;
    return {};
  }

  static void setMark(Node& n, const yaml_event_t& e) {
    n.line = static_cast<int>(e.start_mark.line) + 1;
    n.column = static_cast<int>(e.start_mark.column) + 1;
  }

  static std::string explicitTag(const yaml_char_t* tag) {
    if (tag == nullptr) return {};
    std::string t(reinterpret_cast<const char*>(tag));
    if (t.empty() || t == "!") return {};
    return shortTag(t);
  }

  base::Status attach(const std::shared_ptr<Node>& n) {
    if (stack_.empty()) {
      root_ = n;
    } else {
      stack_.back().node->content.push_back(n);
    }
    return {};
  }

  // Refuses a value `height` collections deep inside the open ones when
  // that nests deeper than the limit.
  base::Status checkDepth(size_t height, const yaml_event_t& e) const {
    if (stack_.size() + height <= kMaxNestingDepth) return {};
    return base::Fail(
        base::Errorf("yaml: line %d: exceeded max depth of %d", static_cast<int>(e.start_mark.line) + 1, kMaxNestingDepth));
  }

  // Counts a complete value towards the collection it was added to.
  void count(const Extent& x) {
    Extent& parent = stack_.empty() ? root_extent_ : stack_.back().inner;
    parent.height = std::max(parent.height, x.height);
    parent.weight = stack_.empty() ? x.weight : std::min(kWeightCap, parent.weight + x.weight);
  }

  base::Status anchor(const std::shared_ptr<Node>& n, const yaml_char_t* a) {
    if (a == nullptr) return {};
    n->anchor = reinterpret_cast<const char*>(a);
    anchors_[n->anchor] = n;
    return {};
  }

  // Reads the events of one document up to its end and returns its root.
  base::Result<NodePtr> buildDocument() {
    Event ev;
    while (true) {
      if (auto st = next(ev); !st) return base::Fail(st.error());
      const yaml_event_t& e = ev.e;
      base::Status st;
      switch (e.type) {
        case YAML_DOCUMENT_END_EVENT: return finishDocument();
        case YAML_SCALAR_EVENT: st = addScalar(e); break;
        case YAML_ALIAS_EVENT: st = addAlias(e); break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: st = openCollection(e); break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: st = closeCollection(e); break;
        default: return base::Fail("yaml: unexpected event in document");
      }
      if (!st) return base::Fail(st.error());
    }
  }

  // The document's end: the aliasing check, then the duplicate keys found,
  // then the root (a null node for an empty document).
  base::Result<NodePtr> finishDocument() {
    if (auto st = checkAliasing(); !st) return base::Fail(st.error());
    if (!dups_.empty()) {
      std::stable_sort(dups_.begin(), dups_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<std::string> texts;
      for (auto& d : dups_) texts.push_back(std::move(d.second));
      return base::Fail(UnmarshalErrors(texts));
    }
    if (!root_) {
      auto empty = std::make_shared<Node>();
      empty->tag = "!!null";
      return NodePtr(empty);
    }
    return NodePtr(root_);
  }

  // A scalar: its text, style and tag (explicit, else resolved from a plain
  // text), filed under its anchor and added to the open collection.
  base::Status addScalar(const yaml_event_t& e) {
    auto n = std::make_shared<Node>();
    ++physical_;
    setMark(*n, e);
    n->value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    switch (e.data.scalar.style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE: n->style = Style::SingleQuoted; break;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE: n->style = Style::DoubleQuoted; break;
      case YAML_LITERAL_SCALAR_STYLE: n->style = Style::Literal; break;
      case YAML_FOLDED_SCALAR_STYLE: n->style = Style::Folded; break;
      default: n->style = Style::Plain; break;
    }
    n->tag = explicitTag(e.data.scalar.tag);
    if (!n->tag.empty()) {
      if (auto st = CheckTagged(n->tag, n->value); !st) {
        return base::Fail(base::Error::New("yaml: " + st.error().text()));
      }
    } else if (n->style != Style::Plain) {
      n->tag = "!!str";
    } else if (n->value == "<<") {
      n->tag = "!!merge";
    } else {
      n->tag = ResolvePlainTag(n->value);
    }
    anchor(n, e.data.scalar.anchor);
    attach(n);
    count({});
    return {};
  }

  // An alias: the anchored node itself, counted with its whole extent;
  // unknown anchors and an anchored collection holding itself are refused.
  base::Status addAlias(const yaml_event_t& e) {
    const std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return base::Fail(base::Errorf("yaml: unknown anchor '%s' referenced", name));
    if (open_anchored_.contains(it->second.get())) {
      return base::Fail(base::Errorf("yaml: anchor '%s' value contains itself", name));
    }
    auto anchored = extents_.find(it->second.get());
    const Extent x = anchored == extents_.end() ? Extent{} : anchored->second;
    if (auto st = checkDepth(x.height, e); !st) return base::Fail(st.error());
    ++physical_;
    attach(it->second);
    count(x);
    return {};
  }

  // The start of a sequence or mapping: the node is added and opened.
  base::Status openCollection(const yaml_event_t& e) {
    if (auto st = checkDepth(1, e); !st) return base::Fail(st.error());
    auto n = std::make_shared<Node>();
    ++physical_;
    setMark(*n, e);
    const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
    n->kind = seq ? Kind::Sequence : Kind::Mapping;
    const yaml_char_t* tag = seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
    n->tag = explicitTag(tag);
    if (n->tag.empty()) n->tag = seq ? "!!seq" : "!!map";
    const bool flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                          : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
    n->style = flow ? Style::Flow : Style::Block;
    anchor(n, seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
    attach(n);
    if (!n->anchor.empty()) open_anchored_.insert(n.get());
    stack_.push_back({n, opened_++});
    return {};
  }

  // The end of a sequence or mapping: its extent is counted (and kept when
  // it is anchored), and a mapping's keys are checked.
  base::Status closeCollection(const yaml_event_t& e) {
    const Frame f = stack_.back();
    stack_.pop_back();
    const Extent x{f.inner.height + 1, f.inner.weight};
    count(x);
    if (!f.node->anchor.empty()) {
      extents_[f.node.get()] = x;
      open_anchored_.erase(f.node.get());
    }
    if (e.type == YAML_MAPPING_END_EVENT) return checkMapping(*f.node, f.order);
    return {};
  }

  // Duplicate keys (collected) and merge values (fatal) of a closed mapping.
  base::Status checkMapping(const Node& m, size_t order) {
    std::unordered_map<std::string_view, std::vector<size_t>> seen;
    bool anyDup = false;
    for (size_t i = 0; i < m.pairs(); ++i) {
      const Node& k = m.key(i);
      if (k.kind == Kind::Scalar) {
        auto& v = seen[k.value];
        v.push_back(i);
        if (v.size() > 1) anyDup = true;
      }
      if (isMergeKey(k)) {
        const Node& v = m.val(i);
        bool ok = v.kind == Kind::Mapping;
        if (v.kind == Kind::Sequence) {
          ok = std::all_of(v.content.begin(), v.content.end(), [](const NodePtr& c) { return c->IsMapping(); });
        }
        if (!ok) return base::Fail("yaml: map merge requires map or sequence of maps as the value");
      }
    }
    if (anyDup) {
      // A mapping with repeated keys is reported and not looked into: drop
      // what its descendants (opened after it, closed already) reported.
      std::erase_if(dups_, [order](const auto& d) { return d.first > order; });
      // Each later key is reported against each earlier one, in order.
      for (size_t i = 0; i < m.pairs(); ++i) {
        const Node& ki = m.key(i);
        if (ki.kind != Kind::Scalar) continue;
        const auto& same = seen[ki.value];
        for (size_t j : same) {
          if (j <= i) continue;
          if (dups_.size() >= kMaxDuplicateReports) return {};
          const Node& kj = m.key(j);
          dups_.emplace_back(order, base::Sprintf("line %d: mapping key %s already defined at line %d", kj.line,
                                                  base::Quote(kj.value), ki.line));
        }
      }
    }
    return {};
  }

  // Documents whose decoding would be dominated by alias expansion are
  // refused (the "billion laughs" shape).
  base::Status checkAliasing() {
    if (!root_) return {};
    const uint64_t decodes = root_extent_.weight;
    const uint64_t aliased = decodes > physical_ ? decodes - physical_ : 0;
    if (aliased <= 100 || decodes <= 1000) return {};
    double allowed;
    if (decodes <= 400000) {
      allowed = 0.99;
    } else if (decodes >= 4000000) {
      allowed = 0.10;
    } else {
      allowed = 0.99 - 0.89 * (static_cast<double>(decodes - 400000) / 3600000.0);
    }
    if (static_cast<double>(aliased) / static_cast<double>(decodes) > allowed) {
      return base::Fail("yaml: document contains excessive aliasing");
    }
    return {};
  }

  yaml_parser_t& p_;
  std::shared_ptr<Node> root_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, std::shared_ptr<Node>> anchors_;
  std::vector<std::pair<size_t, std::string>> dups_;
  std::unordered_map<const Node*, Extent> extents_;  // of anchored collections
  std::unordered_set<const Node*> open_anchored_;     // anchored collections not closed yet
  Extent root_extent_;
  uint64_t physical_ = 0;
  size_t opened_ = 0;
};

}  // namespace

base::Error EndOfInput() { return base::Error::New("EOF"); }

base::Error UnmarshalErrors(const std::vector<std::string>& errors) {
  std::string text = "yaml: decode errors:";
  for (const auto& e : errors) {
    text += "\n  ";
    text += e;
  }
  return base::Error::New(std::move(text));
}

base::Result<Document> Load(std::string_view text) {
  try {
    Parser parser;
    if (!parser.ok) return base::Fail("yaml: cannot initialise the parser");
    yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return Builder(parser.p).Run();
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(std::string("yaml: ") + e.what()));
  }
}

}  // namespace kilncraft::yamlio
