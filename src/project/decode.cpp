// Strict typed decoding of the configuration key tree (see decode.hpp).
#include "project/decode.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "base/format.hpp"
#include "base/text.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::project::detail {

namespace {

// Where a value sits, for the JSON decoder's messages: the innermost record's
// type name and the dotted key path from the top.
struct Ctx {
  // Type name without the "project." prefix, since Record strips it before building a child
  // context. Both members are empty for the root value.
  std::string record;
  // Built from the declared field names, with no list indexes or map keys: a field of the third
  // entry of "haks" still has the path "haks.name".
  std::string path;
};

// Error state shared by one whole decoding walk. The JSON form keeps the first error and then
// stops, while the other form gathers its errors and goes on, so one run can report several
// mistakes. A Decode function therefore returns nothing: failure shows up here, and the target may
// be left partly filled.
class Decoder {
 public:
  explicit Decoder(DocFormat format) : format_(format) {}

  bool json() const { return format_ == DocFormat::JSON; }
  // True just for JSON after an error. The loops over members and items test it to leave early;
  // outside JSON they run to the end.
  bool stopped() const { return json() && !errors_.empty(); }

  // The guard here keeps JSON to one message even where a caller decodes again without testing
  // stopped(), as the map decoder does with a key and then its value.
  void Complain(std::string message) {
    if (stopped()) return;
    errors_.push_back(std::move(message));
  }

  // A value whose kind does not fit the target type.
  void Mismatch(const DocNode& n, const std::string& type, const Ctx& ctx) {
    // JSON messages name the kind of value and the field. The number 1.5 given for "min" of a
    // value encoding reads "json: cannot unmarshal number 1.5 into Go struct field
    // TopDataValueEncodingConfig.topdata.value_encodings.min of type int64".
    if (json()) {
      std::string what;
      switch (n.kind) {
        case DocNode::Kind::Sequence: what = "array"; break;
        case DocNode::Kind::Mapping: what = "object"; break;
        case DocNode::Kind::Null: what = "null"; break;
        case DocNode::Kind::Scalar:
          switch (n.tag) {
            case DocNode::Tag::Str: what = "string"; break;
            case DocNode::Tag::Bool: what = "bool"; break;
            case DocNode::Tag::Int:
            case DocNode::Tag::Float:
              // The number's text is shown for numeric, bool and other targets but left out when a
              // string was wanted, so the type text passed in by the caller also steers the
              // wording.
              what = type == "string" ? "number" : "number " + n.text;
              break;
            case DocNode::Tag::Null: what = "null"; break;
          }
          break;
      }
      // An empty path means the root itself does not fit, so there is no field to name: a root
      // array gives "json: cannot unmarshal array into Go value of type project.Config".
      if (ctx.path.empty()) {
        Complain(base::Sprintf("json: cannot unmarshal %s into Go value of type %s", what, type));
      } else {
        Complain(base::Sprintf("json: cannot unmarshal %s into Go struct field %s.%s of type %s", what, ctx.record,
                               ctx.path, type));
      }
      return;
    }
    // The other form names the line and the tag instead of the field. `value` stays empty for a
    // sequence or mapping and otherwise brings its own leading space, so the format string needs
    // none between the two.
    std::string tag;
    std::string value;
    switch (n.kind) {
      case DocNode::Kind::Sequence: tag = "!!seq"; break;
      case DocNode::Kind::Mapping: tag = "!!map"; break;
      // A null shares the scalar branch: its tag is read from n.tag and its text is quoted like
      // that of any scalar.
      case DocNode::Kind::Null:
      case DocNode::Kind::Scalar:
        switch (n.tag) {
          case DocNode::Tag::Null: tag = "!!null"; break;
          case DocNode::Tag::Bool: tag = "!!bool"; break;
          case DocNode::Tag::Int: tag = "!!int"; break;
          case DocNode::Tag::Float: tag = "!!float"; break;
          case DocNode::Tag::Str: tag = "!!str"; break;
        }
        // Text longer than 10 bytes is cut to its first 7 plus dots: "abcdefghijk" (11) shows as
        // `abcdefg...`, while "abcdefghij" (10) is shown whole.
        value = n.text.size() > 10 ? " `" + n.text.substr(0, 7) + "...`" : " `" + n.text + "`";
        break;
    }
    Complain(base::Sprintf("line %d: cannot unmarshal %s%s into %s", n.line, tag, value, type));
  }

  // `record` arrives without its "project." prefix, which the second message puts back. The JSON
  // message names neither the record nor the place.
  void UnknownField(const DocNode& key, const std::string& record) {
    if (json()) {
      Complain(base::Sprintf("json: unknown field %q", key.text));
    } else {
      Complain(base::Sprintf("line %d: field %s not found in type project.%s", key.line, key.text, record));
    }
  }

  // An empty error list yields the default Status, which DecodeConfig treats as success. For JSON,
  // front() is the sole entry because Complain refuses a second; otherwise the messages are joined
  // into one failure in the order they were found.
  base::Status Result() const {
    if (errors_.empty()) return {};
    if (json()) return base::Fail(errors_.front());
    return base::Fail(yamlio::UnmarshalErrors(errors_));
  }

 private:
  DocFormat format_;
  std::vector<std::string> errors_;
};

// ---- type names as the messages show them

template <class T>
struct TypeName;
// The primary template has no body, so asking for the name of a type without a specialisation
// fails at compile time instead of printing a wrong name.
template <>
struct TypeName<std::string> {
  static std::string Get() { return "string"; }
};
template <>
struct TypeName<int64_t> {
  static std::string Get() { return "int64"; }
};
template <>
struct TypeName<int32_t> {
  static std::string Get() { return "int32"; }
};
template <>
struct TypeName<bool> {
  static std::string Get() { return "bool"; }
};
template <>
struct TypeName<std::optional<bool>> {
  // The star sets this apart from a plain bool in messages, matching the extra "no value" state
  // the optional can hold.
  static std::string Get() { return "*bool"; }
};
template <>
struct TypeName<GenericValue> {
  static std::string Get() { return "interface {}"; }
};
// List and map names are built from the name of their element, to any depth: a map of string lists
// gives "map[string][]string", a list of HAKConfig gives "[]project.HAKConfig".
template <class T>
struct TypeName<std::vector<T>> {
  static std::string Get() { return "[]" + TypeName<T>::Get(); }
};
template <class T>
struct TypeName<std::map<std::string, T>> {
  static std::string Get() { return "map[string]" + TypeName<T>::Get(); }
};

// Stringises the type name, so renaming a struct also changes the messages. A new record type
// needs a line below, because Record asks for its name. The "project." prefix must stay in step
// with the one Record cuts off.
#define KC_RECORD_NAME(T)                                  \
  template <>                                              \
  struct TypeName<T> {                                     \
    static std::string Get() { return "project." #T; }     \
  };
KC_RECORD_NAME(Config)
KC_RECORD_NAME(ModuleConfig)
KC_RECORD_NAME(PathConfig)
KC_RECORD_NAME(OutputConfig)
KC_RECORD_NAME(BuildConfig)
KC_RECORD_NAME(GeneratedConfig)
KC_RECORD_NAME(GeneratedTopData2DAConfig)
KC_RECORD_NAME(HAKConfig)
KC_RECORD_NAME(InventoryConfig)
KC_RECORD_NAME(ValidationConfig)
KC_RECORD_NAME(TopDataConfig)
KC_RECORD_NAME(TopDataValueEncodingConfig)
KC_RECORD_NAME(TopDataValueDefaultConfig)
KC_RECORD_NAME(TopDataRowGenerationConfig)
KC_RECORD_NAME(TopDataRowExtensionConfig)
KC_RECORD_NAME(TopDataClassFeatInjectionConfig)
KC_RECORD_NAME(TopDataClassFeatGlobalRule)
KC_RECORD_NAME(TopDataClassFeatMasterfeatRule)
KC_RECORD_NAME(TopDataWikiConfig)
KC_RECORD_NAME(TopDataWikiAlignmentLinks)
KC_RECORD_NAME(TopDataWikiStalePagesConfig)
KC_RECORD_NAME(TopDataWikiManagedRegionConfig)
KC_RECORD_NAME(ExtractConfig)
KC_RECORD_NAME(ExtractMergeConfig)
KC_RECORD_NAME(ExtractGFFJSONMergeRule)
KC_RECORD_NAME(ExtractListMergeRule)
KC_RECORD_NAME(ExtractSetFieldRule)
KC_RECORD_NAME(AutogenConfig)
KC_RECORD_NAME(AutogenCacheConfig)
KC_RECORD_NAME(AutogenReleaseSourceConfig)
KC_RECORD_NAME(AutogenProducerConfig)
KC_RECORD_NAME(AutogenConsumerConfig)
KC_RECORD_NAME(AutogenDeriveConfig)
KC_RECORD_NAME(AutogenManifestConfig)
KC_RECORD_NAME(AutogenSourceConfig)
KC_RECORD_NAME(PartsRowsConfig)
KC_RECORD_NAME(PartsRowsACBonusConfig)
KC_RECORD_NAME(PartsRowsDatasetConfig)
KC_RECORD_NAME(PartsRowsACBonusPolicy)
KC_RECORD_NAME(AccessoryVisualeffectsConfig)
KC_RECORD_NAME(AccessoryVisualeffectGroupConfig)
#undef KC_RECORD_NAME

// ---- scalars, lists, maps

void Decode(Decoder& d, const DocNode& n, std::string& out, const Ctx& ctx) {
  // Null keeps whatever the member held before, so a preset default survives. The other plain
  // scalars and the records do the same; optional, list, map and generic targets are reset
  // instead.
  if (n.kind == DocNode::Kind::Null) return;
  // Outside JSON any scalar is taken by its text, so an unquoted 12 or true becomes "12" or
  // "true". JSON insists on a real string.
  if (n.kind == DocNode::Kind::Scalar && (!d.json() || n.tag == DocNode::Tag::Str)) {
    out = n.text;
    return;
  }
  d.Mismatch(n, "string", ctx);
}

void Decode(Decoder& d, const DocNode& n, int64_t& out, const Ctx& ctx) {
  if (n.kind == DocNode::Kind::Null) return;
  // Integers flagged int_unsigned keep their value in uvalue rather than ivalue (see ToGeneric),
  // so they are refused here and ivalue is not read for them. A number tagged Float is refused
  // too, even if its value is whole.
  if (n.kind == DocNode::Kind::Scalar && n.tag == DocNode::Tag::Int && !n.int_unsigned) {
    out = n.ivalue;
    return;
  }
  d.Mismatch(n, "int64", ctx);
}

void Decode(Decoder& d, const DocNode& n, int32_t& out, const Ctx& ctx) {
  if (n.kind == DocNode::Kind::Null) return;
  // The range is tested on the 64-bit value before the cast, so 2147483648 is reported as a
  // mismatch and not wrapped to a negative number.
  if (n.kind == DocNode::Kind::Scalar && n.tag == DocNode::Tag::Int && !n.int_unsigned &&
      n.ivalue >= std::numeric_limits<int32_t>::min() && n.ivalue <= std::numeric_limits<int32_t>::max()) {
    out = static_cast<int32_t>(n.ivalue);
    return;
  }
  d.Mismatch(n, "int32", ctx);
}

void Decode(Decoder& d, const DocNode& n, bool& out, const Ctx& ctx) {
  if (n.kind == DocNode::Kind::Null) return;
  // The tag decides, not the text: a quoted "true" is a string and is refused.
  if (n.kind == DocNode::Kind::Scalar && n.tag == DocNode::Tag::Bool) {
    out = n.boolean;
    return;
  }
  d.Mismatch(n, "bool", ctx);
}

// Three outcomes stay distinct: an absent key never gets here and leaves the member alone, null
// clears it, and true or false is stored, so an explicit false differs from no value.
void Decode(Decoder& d, const DocNode& n, std::optional<bool>& out, const Ctx& ctx) {
  if (n.kind == DocNode::Kind::Null) {
    out.reset();
    return;
  }
  if (n.kind == DocNode::Kind::Scalar && n.tag == DocNode::Tag::Bool) {
    out = n.boolean;
    return;
  }
  d.Mismatch(n, "*bool", ctx);
}

// Accepts any shape and never complains. Null is stored as a null value, replacing what was there.
void Decode(Decoder&, const DocNode& n, GenericValue& out, const Ctx&) { out = ToGeneric(n); }

// A list replaces the old one as a whole, and null empties it. Items are decoded with the context
// of the list, which is why messages carry no index.
template <class T>
void Decode(Decoder& d, const DocNode& n, std::vector<T>& out, const Ctx& ctx) {
  if (n.kind == DocNode::Kind::Null) {
    out.clear();
    return;
  }
  if (n.kind != DocNode::Kind::Sequence) {
    d.Mismatch(n, TypeName<std::vector<T>>::Get(), ctx);
    return;
  }
  // Decoding into fresh items keeps old entries from showing through: each item starts from the
  // defaults of T, and a null scalar or record item stays at them. If JSON stops midway, the
  // remaining items are left at their defaults, but the run then fails as a whole.
  std::vector<T> items(n.items.size());
  for (size_t i = 0; i < n.items.size() && !d.stopped(); i++) Decode(d, n.items[i], items[i], ctx);
  out = std::move(items);
}

// Unlike a list, a map is merged: entries already in `out` whose keys the document does not
// mention are kept. Null empties it.
template <class T>
void Decode(Decoder& d, const DocNode& n, std::map<std::string, T>& out, const Ctx& ctx) {
  if (n.kind == DocNode::Kind::Null) {
    out.clear();
    return;
  }
  if (n.kind != DocNode::Kind::Mapping) {
    d.Mismatch(n, TypeName<std::map<std::string, T>>::Get(), ctx);
    return;
  }
  for (const auto& [key, value] : n.members) {
    if (d.stopped()) return;
    std::string name;
    Decode(d, key, name, ctx);
    // A fresh item per member means that a repeated key replaces the earlier value completely
    // instead of merging into it.
    T item{};
    Decode(d, value, item, ctx);
    out[name] = std::move(item);
  }
}

// ---- records

// Offers each field of a record to the member being decoded: exact key
// first; the JSON form then also matches without regard to letter case.
class Fields {
 public:
  // Made for one key and value pair and holds references to them and to the context, so it must
  // not outlive the loop pass in Record that creates it. The `fold` flag selects matching without
  // regard to case.
  Fields(Decoder& d, const DocNode& key, const DocNode& value, const Ctx& ctx, std::string record, bool fold)
      : d_(d), key_(key), value_(value), ctx_(ctx), record_(std::move(record)), fold_(fold) {}

  template <class M>
  Fields& operator()(const char* name, M& member) {
    // Once a field has taken the key, the remaining offers in the chain do nothing. In a folded
    // pass the first field that fits therefore wins.
    if (matched_) return *this;
    bool hit = fold_ ? base::EqualFold(name, key_.text) : key_.text == name;
    if (!hit) return *this;
    // Set even when the value then fails to decode, so a known key with a bad value is not also
    // reported as an unknown field.
    matched_ = true;
    // The path takes the declared name, not the file's spelling: a JSON key "Name" inside "module"
    // is still reported as ModuleConfig.module.name.
    Ctx child{record_, ctx_.path.empty() ? std::string(name) : ctx_.path + "." + name};
    // The type of the member picks the overload. Record overloads stand further down the file, yet
    // are found when this template is instantiated, through the namespace of the Decoder argument.
    Decode(d_, value_, member, child);
    return *this;
  }

  bool matched() const { return matched_; }

 private:
  Decoder& d_;
  const DocNode& key_;
  const DocNode& value_;
  const Ctx& ctx_;
  std::string record_;
  bool fold_;
  bool matched_ = false;
};

// Walks the keys of the document, not the fields of the record, so a field whose key is absent
// keeps its value. `fields` is called once or twice per key and should do nothing except offer
// members. A null record is accepted and changes nothing.
template <class T, class F>
void Record(Decoder& d, const DocNode& n, T& out, const Ctx& ctx, F&& fields) {
  (void)out;
  if (n.kind == DocNode::Kind::Null) return;
  std::string type = TypeName<T>::Get();
  if (n.kind != DocNode::Kind::Mapping) {
    d.Mismatch(n, type, ctx);
    return;
  }
  // Turns "project.HAKConfig" into "HAKConfig", the form that Ctx and UnknownField expect.
  std::string record = type.substr(std::string("project.").size());
  for (const auto& [key, value] : n.members) {
    if (d.stopped()) return;
    // A key that is itself a list, mapping or null cannot name a field. It is reported and
    // skipped, so later keys are still checked when errors are being gathered.
    if (key.kind != DocNode::Kind::Scalar) {
      d.Mismatch(key, "string", ctx);
      continue;
    }
    // The exact pass runs over the complete field list before any folded one. With a single pass,
    // a field that merely matches without regard to case could take a key that spells a later
    // field exactly.
    Fields exact(d, key, value, ctx, record, false);
    fields(exact);
    if (exact.matched()) continue;
    if (d.json()) {
      Fields folded(d, key, value, ctx, record, true);
      fields(folded);
      if (folded.matched()) continue;
    }
    d.UnknownField(key, record);
  }
}

// The overloads below share this shape: one chain of file key and member, handed to Record with
// the caller's context unchanged. A key missing from its chain is refused as unknown, so a new
// setting has to be added here as well as to its struct.
void Decode(Decoder& d, const DocNode& n, ModuleConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("name", o.Name)("resref", o.ResRef)("description", o.Description)("hak_order", o.HAKOrder);
  });
}

void Decode(Decoder& d, const DocNode& n, PathConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("source", o.Source)("assets", o.Assets)("build", o.Build)("cache", o.Cache)("tools", o.Tools);
  });
}

void Decode(Decoder& d, const DocNode& n, OutputConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("module_archive", o.ModuleArchive)("hak_manifest", o.HAKManifest)("hak_archive", o.HAKArchive);
  });
}

void Decode(Decoder& d, const DocNode& n, BuildConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("keep_existing_haks", o.KeepExistingHAKs); });
}

void Decode(Decoder& d, const DocNode& n, AutogenDeriveConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("kind", o.Kind)("group_from", o.GroupFrom); });
}

void Decode(Decoder& d, const DocNode& n, AutogenManifestConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("release_tag", o.ReleaseTag)("asset_name", o.AssetName)("cache_name", o.CacheName);
  });
}

void Decode(Decoder& d, const DocNode& n, AutogenSourceConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("kind", o.Kind)("cdn_base", o.CDNBase)("cdn_base_env", o.CDNBaseEnv)("channels_path", o.ChannelsPath)(
        "manifest_path", o.ManifestPath)("release_marker_path", o.ReleaseMarkerPath)("channel_env", o.ChannelEnv)(
        "offline_override_env", o.OfflineOverrideEnv);
  });
}

void Decode(Decoder& d, const DocNode& n, PartsRowsACBonusPolicy& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("strategy", o.Strategy)("max_row_id", o.MaxRowID)("divisor", o.Divisor)("format", o.Format)("value", o.Value);
  });
}

void Decode(Decoder& d, const DocNode& n, PartsRowsACBonusConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("default", o.Default)("datasets", o.Datasets); });
}

void Decode(Decoder& d, const DocNode& n, PartsRowsDatasetConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("acbonus", o.ACBonus); });
}

void Decode(Decoder& d, const DocNode& n, PartsRowsConfig& o, const Ctx& c) {
  Record(d, n, o, c,
         [&](Fields& f) { f("row_defaults", o.RowDefaults)("acbonus", o.ACBonus)("datasets", o.Datasets); });
}

void Decode(Decoder& d, const DocNode& n, AccessoryVisualeffectGroupConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("prefix", o.Prefix)("model_column", o.ModelColumn)("model_columns", o.ModelColumns)("row_defaults",
                                                                                          o.RowDefaults);
  });
}

void Decode(Decoder& d, const DocNode& n, AccessoryVisualeffectsConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("groups", o.Groups)("group_token_source", o.GroupTokenSource)("category_from", o.CategoryFrom)(
        "delimiter", o.Delimiter)("case", o.Case)("strip_model_prefixes", o.StripModelPrefixes)(
        "key_format", o.KeyFormat)("label_format", o.LabelFormat)("model_column", o.ModelColumn)("row_defaults",
                                                                                                  o.RowDefaults);
  });
}

void Decode(Decoder& d, const DocNode& n, AutogenProducerConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("id", o.ID)("root", o.Root)("include", o.Include)("derive", o.Derive)("manifest", o.Manifest)(
        "accessory_visualeffects", o.AccessoryVisualeffects);
  });
}

void Decode(Decoder& d, const DocNode& n, AutogenConsumerConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("id", o.ID)("producer", o.Producer)("dataset", o.Dataset)("mode", o.Mode)("optional", o.Optional)(
        "root", o.Root)("include", o.Include)("derive", o.Derive)("parts_rows", o.PartsRows)(
        "accessory_visualeffects", o.AccessoryVisualeffects)("manifest", o.Manifest)(
        "local_override_root", o.LocalOverrideRoot)("manifest_file", o.ManifestFile)("source", o.Source);
  });
}

void Decode(Decoder& d, const DocNode& n, AutogenCacheConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("root", o.Root)("max_age", o.MaxAge)("refresh_env", o.RefreshEnv); });
}

void Decode(Decoder& d, const DocNode& n, AutogenReleaseSourceConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("provider", o.Provider)("server_url_env", o.ServerURLEnv)("repo_env", o.RepoEnv);
  });
}

void Decode(Decoder& d, const DocNode& n, AutogenConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("producers", o.Producers)("consumers", o.Consumers)("cache", o.Cache)("release_source", o.ReleaseSource);
  });
}

void Decode(Decoder& d, const DocNode& n, GeneratedTopData2DAConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("id", o.ID)("source", o.Source)("output", o.Output)("include_datasets", o.IncludeDatasets)(
        "package_root", o.PackageRoot)("autogen", o.Autogen);
  });
}

void Decode(Decoder& d, const DocNode& n, GeneratedConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("topdata_2da", o.TopData2DA); });
}

void Decode(Decoder& d, const DocNode& n, HAKConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("name", o.Name)("priority", o.Priority)("max_bytes", o.MaxBytes)("split", o.Split)("optional", o.Optional)(
        "include", o.Include);
  });
}

// Stores the extensions as the document gives them; the dotted, sorted form noted on the struct is
// not produced by this step.
void Decode(Decoder& d, const DocNode& n, InventoryConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("source_extensions", o.SourceExtensions)("asset_extensions", o.AssetExtensions)("source_json_pattern",
                                                                                       o.SourceJSONPattern);
  });
}

// RequiredFieldsAsWritten is not offered, so a file cannot set it by key. DecodeConfig fills it
// after the typed walk has succeeded.
void Decode(Decoder& d, const DocNode& n, ValidationConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("profile", o.Profile)("builtin_script_prefixes", o.BuiltinScriptPrefixes)("required_fields",
                                                                                o.RequiredFields);
  });
}

// Checks types alone: how `mode`, `min`, `max` and `hex_width` fit together is not looked at here.
void Decode(Decoder& d, const DocNode& n, TopDataValueEncodingConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("dataset", o.Dataset)("column", o.Column)("mode", o.Mode)("min", o.Min)("max", o.Max)("hex_width",
                                                                                          o.HexWidth);
  });
}

// `value` may have any shape. NumbersAsWritten is not offered, so this step leaves it untouched
// and a file key of that name counts as unknown.
void Decode(Decoder& d, const DocNode& n, TopDataValueDefaultConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("dataset", o.Dataset)("column", o.Column)("value", o.Value); });
}

void Decode(Decoder& d, const DocNode& n, TopDataRowGenerationConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("dataset", o.Dataset)("namespace", o.Namespace)("mode", o.Mode)("minimum_row", o.MinimumRow);
  });
}

void Decode(Decoder& d, const DocNode& n, TopDataRowExtensionConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("dataset", o.Dataset)("mode", o.Mode)("level_column", o.LevelColumn)("target_level", o.TargetLevel);
  });
}

// The level and menu settings are strings: outside JSON a bare 1 is stored as "1", while JSON must
// quote it or the value is refused.
void Decode(Decoder& d, const DocNode& n, TopDataClassFeatGlobalRule& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("feat", o.Feat)("list", o.List)("granted_on_level", o.GrantedOnLevel)("on_menu", o.OnMenu)(
        "require_present", o.RequirePresent)("unless_present", o.UnlessPresent);
  });
}

void Decode(Decoder& d, const DocNode& n, TopDataClassFeatMasterfeatRule& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("masterfeat", o.Masterfeat)("list", o.List)("granted_on_level", o.GrantedOnLevel)("on_menu", o.OnMenu);
  });
}

void Decode(Decoder& d, const DocNode& n, TopDataClassFeatInjectionConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("global_feats", o.GlobalFeats)("class_skill_masterfeats", o.ClassSkillMasterfeats);
  });
}

void Decode(Decoder& d, const DocNode& n, TopDataWikiAlignmentLinks& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("target_pattern", o.TargetPattern)("link_format", o.LinkFormat); });
}

void Decode(Decoder& d, const DocNode& n, TopDataWikiStalePagesConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("default", o.Default)("live_cleanup", o.LiveCleanup); });
}

void Decode(Decoder& d, const DocNode& n, TopDataWikiManagedRegionConfig& o, const Ctx& c) {
  Record(d, n, o, c,
         [&](Fields& f) { f("marker_format", o.MarkerFormat)("page_marker_prefix", o.PageMarkerPrefix); });
}

void Decode(Decoder& d, const DocNode& n, TopDataWikiConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("output_root", o.OutputRoot)("pages_dir", o.PagesDir)("state_file", o.StateFile)(
        "managed_namespaces", o.ManagedNamespaces)("deploy_manifest", o.DeployManifest)(
        "deploy_edit_summary", o.DeployEditSummary)("source", o.Source)("renderer", o.Renderer)(
        "link_strategy", o.LinkStrategy)("namespaces_file", o.NamespacesFile)("tables_file", o.TablesFile)(
        "visibility_file", o.VisibilityFile)("data_file", o.DataFile)("page_paths_file", o.PagePathsFile)(
        "templates_dir", o.TemplatesDir)("page_templates_dir", o.PageTemplatesDir)(
        "manual_sections_dir", o.ManualSectionsDir)("manual_sections_file", o.ManualSectionsFile)(
        "page_index_file", o.PageIndexFile)("alignment_links", o.AlignmentLinks)(
        "title_prefix_min_length", o.TitlePrefixMinLength)("status_pages", o.StatusPages)(
        "status_listing_scope", o.StatusListingScope)("stale_pages", o.StalePages)("managed_region",
                                                                                    o.ManagedRegion);
  });
}

// Nested records lengthen the path level by level, so a bad stale page default is reported at
// "topdata.wiki.stale_pages.default" with TopDataWikiStalePagesConfig as its record.
void Decode(Decoder& d, const DocNode& n, TopDataConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("source", o.Source)("build", o.Build)("reference_builder", o.ReferenceBuilder)("assets", o.Assets)(
        "compiled_2da_dir", o.Compiled2DADir)("compiled_tlk", o.CompiledTLK)("package_hak", o.PackageHAK)(
        "package_tlk", o.PackageTLK)("value_encodings", o.ValueEncodings)("value_defaults", o.ValueDefaults)(
        "row_generation", o.RowGeneration)("row_extensions", o.RowExtensions)(
        "class_feat_injections", o.ClassFeatInjections)("wiki", o.Wiki);
  });
}

void Decode(Decoder& d, const DocNode& n, ExtractListMergeRule& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("field", o.Field)("key_field", o.KeyField)("strategy", o.Strategy); });
}

void Decode(Decoder& d, const DocNode& n, ExtractSetFieldRule& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("field", o.Field)("value", o.Value); });
}

void Decode(Decoder& d, const DocNode& n, ExtractGFFJSONMergeRule& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("target", o.Target)("preserve_fields", o.PreserveFields)("merge_lists", o.MergeLists)("set_fields",
                                                                                            o.SetFields);
  });
}

void Decode(Decoder& d, const DocNode& n, ExtractMergeConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) { f("gff_json", o.GFFJSON); });
}

void Decode(Decoder& d, const DocNode& n, ExtractConfig& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("ignore_extensions", o.IgnoreExtensions)("archives", o.Archives)("layout", o.Layout)(
        "hak_discovery", o.HAKDiscovery)("cleanup_stale", o.CleanupStale)("consume_archives", o.ConsumeArchives)(
        "delete_module_archive_after_success", o.DeleteModuleArchiveAfterSuccess)("merge", o.Merge);
  });
}

// Root of the walk. It is entered with an empty context, so paths start at these keys. A null root
// passes without an error and leaves the configuration as it was.
void Decode(Decoder& d, const DocNode& n, Config& o, const Ctx& c) {
  Record(d, n, o, c, [&](Fields& f) {
    f("module", o.Module)("paths", o.Paths)("outputs", o.Outputs)("build", o.Build)("generated_assets",
                                                                                    o.Generated)(
        "haks", o.HAKs)("inventory", o.Inventory)("validation", o.Validation)("topdata", o.TopData)(
        "extract", o.Extract)("autogen", o.Autogen);
  });
}

// The required_fields entries as the document wrote them, in document order.
void CollectRequiredFieldsAsWritten(const DocNode& root, DocFormat format, ValidationConfig& out) {
  // Follows the key matching of Record, exact first and then, for JSON, without regard to case, so
  // a section accepted under another casing is found here too. The pointer returned refers into
  // the document tree and is valid as long as that tree is.
  auto member = [&](const DocNode& n, const char* name) -> const DocNode* {
    if (n.kind != DocNode::Kind::Mapping) return nullptr;
    for (const auto& [k, v] : n.members) {
      if (k.text == name) return &v;
    }
    if (format == DocFormat::JSON) {
      for (const auto& [k, v] : n.members) {
        if (base::EqualFold(k.text, name)) return &v;
      }
    }
    return nullptr;
  };
  const DocNode* validation = member(root, "validation");
  const DocNode* fields = validation ? member(*validation, "required_fields") : nullptr;
  // Cleared before the early return, so a document without the section ends with an empty list and
  // not with entries from an earlier load.
  out.RequiredFieldsAsWritten.clear();
  if (fields == nullptr || fields->kind != DocNode::Kind::Mapping) return;
  // Repeated keys give one entry each here, while the decoded map keeps a single one. Document
  // order is kept as well, where the map sorts by key.
  for (const auto& [k, v] : fields->members) {
    RequiredFieldsEntry entry{k.text, {}};
    // A null value still gets an entry, with no fields, so the key as written is not lost.
    if (v.kind == DocNode::Kind::Sequence) {
      for (const auto& item : v.items) entry.Fields.push_back(item.text);
    }
    out.RequiredFieldsAsWritten.push_back(std::move(entry));
  }
}

}  // namespace

// Converts a subtree recursively with no type checks. Containers and nulls are settled by kind in
// the first switch; scalars fall out of it and are settled by tag in the second.
GenericValue ToGeneric(const DocNode& node) {
  switch (node.kind) {
    case DocNode::Kind::Null: return nullptr;
    case DocNode::Kind::Sequence: {
      // Created as an array up front, so an empty sequence becomes an empty array and not null.
      // The object below is made the same way for an empty mapping.
      GenericValue out = GenericValue::array();
      for (const auto& item : node.items) out.push_back(ToGeneric(item));
      return out;
    }
    case DocNode::Kind::Mapping: {
      GenericValue out = GenericValue::object();
      // Keys go by their text, so a bare key 1 becomes "1", and a repeated key keeps its last
      // value.
      for (const auto& [k, v] : node.members) out[k.text] = ToGeneric(v);
      return out;
    }
    case DocNode::Kind::Scalar: break;
  }
  switch (node.tag) {
    case DocNode::Tag::Null: return nullptr;
    case DocNode::Tag::Bool: return node.boolean;
    case DocNode::Tag::Int:
      // The flag tells which member holds the number, so it must be tested before ivalue is used.
      // Such integers are kept here although the typed integer targets refuse them.
      if (node.int_unsigned) return node.uvalue;
      return node.ivalue;
    // Only the floating value is passed on: 1.50 and 1.5 come out alike, and the spelling in the
    // file cannot be regained from the result.
    case DocNode::Tag::Float: return node.fvalue;
    case DocNode::Tag::Str: return node.text;
  }
  return nullptr;
}

// Decodes over the values already in `out`, so defaults set beforehand hold for absent keys. On
// failure `out` may be partly changed and should not be used.
base::Status DecodeConfig(const DocNode& root, DocFormat format, Config& out) {
  Decoder d(format);
  Decode(d, root, out, Ctx{});
  if (auto st = d.Result(); !st) return st;
  // Runs after the error check because it does no reporting of its own: by now the typed walk has
  // accepted the shape of the section. On failure the as-written list is left as it was.
  CollectRequiredFieldsAsWritten(root, format, out.Validation);
  return {};
}

}  // namespace kilncraft::project::detail
