// Reading the configuration file's bytes into document nodes.
#pragma once

#include <optional>
#include <string_view>

#include "base/errors.hpp"
#include "project/decode.hpp"

namespace kilncraft::project::detail {

// The first YAML document of a stream and whether anything follows it.
struct YAMLStream {
  std::optional<DocNode> first;  // absent when the stream holds no document
  bool more = false;             // a second document or other content follows
};

// Parses the first document (scalars resolved by the YAML 1.2 core schema,
// duplicate mapping keys refused) and looks past it for more content.
base::Result<YAMLStream> ParseYAMLStream(std::string_view bytes);

// Parses exactly one JSON value; trailing content and duplicate member names
// are errors.
base::Result<DocNode> ParseJSONValue(std::string_view bytes);

}  // namespace kilncraft::project::detail
