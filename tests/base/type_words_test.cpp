#include "base/type_words.hpp"

#include <gtest/gtest.h>

namespace kilncraft::base {
namespace {

TEST(TypeWords, DescribeTypeAndFieldPath) {
  struct Case {
    std::string type, json, yaml;
  } cases[] = {
      {"string", "text", "text"},
      {"bool", "true or false", "true or false"},
      {"*bool", "true or false", "true or false"},
      {"int", "a 64-bit integer", "a 64-bit integer"},
      {"int64", "a 64-bit integer", "a 64-bit integer"},
      {"int8", "an 8-bit integer", "an 8-bit integer"},
      {"uint16", "an unsigned 16-bit integer", "an unsigned 16-bit integer"},
      {"float64", "a 64-bit float", "a 64-bit float"},
      {"float32", "a 32-bit float", "a 32-bit float"},
      {"[]string", "a list", "a sequence"},
      {"map[string]int64", "an object", "a mapping"},
      {"project.PathConfig", "an object", "a mapping"},
      {"interface {}", "a value", "a value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeType(c.type), c.json) << c.type;
    EXPECT_EQ(DescribeType(c.type, DataSyntax::YAML), c.yaml) << c.type;
  }
  EXPECT_EQ(FieldPath("wikiDeployManifestPage.pages.hash"), "pages.hash");
  EXPECT_EQ(FieldPath("struct_type"), "struct_type");
  EXPECT_EQ(FieldPath("releaseAsset."), "");
}

}  // namespace
}  // namespace kilncraft::base
