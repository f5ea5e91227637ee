// Checks of the topdata value rules and class feat injections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/project_test_util.hpp"
#include "project/validate.hpp"

namespace kilncraft::project {
namespace {

using testing::Texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TopDataValueEncodingConfig enc(std::string dataset, std::string column, int64_t min, int64_t max, int64_t width,
                               std::string mode = "id_hex_list") {
  return {dataset, column, mode, min, max, width};
}

TEST(ValidateTopData, ValueEncodings) {
  EXPECT_THAT(Texts(validateTopDataValueEncodings({enc("feat", "Col", 0, 255, 2)})), IsEmpty());
  EXPECT_THAT(Texts(validateTopDataValueEncodings({enc("feat", "Col", 0, 256, 2)})),
              ElementsAre("topdata.value_encodings[0].max does not fit in hex_width 2"));
  EXPECT_THAT(Texts(validateTopDataValueEncodings({enc("feat", "Col", 0, 256, 0)})),
              ElementsAre("topdata.value_encodings[0].hex_width must be greater than zero"));
  EXPECT_THAT(Texts(validateTopDataValueEncodings({enc("feat", "Col", 0, INT64_MAX, 16),
                                                   enc("feat", "Other", 0, INT64_MAX, 99)})),
              IsEmpty());
  EXPECT_THAT(Texts(validateTopDataValueEncodings({enc("feat", "Col", -1, -2, 1)})),
              ElementsAre("topdata.value_encodings[0].min must be zero or greater",
                          "topdata.value_encodings[0].max must be greater than or equal to min"));
  EXPECT_THAT(Texts(validateTopDataValueEncodings({enc("feat", "Col", 0, 1, 1, ""), enc("feat", "X", 0, 1, 1, "ID_HEX_LIST")})),
              ElementsAre("topdata.value_encodings[0].mode \"\" is not supported",
                          "topdata.value_encodings[1].mode \"ID_HEX_LIST\" is not supported"));
}

TEST(ValidateTopData, RepeatedDatasetColumnRules) {
  // Columns compare without letter case, datasets exactly with "\" as "/".
  EXPECT_THAT(Texts(validateTopDataValueEncodings({enc("a/b", "Col", 0, 1, 1), enc("a\\b", "col", 0, 1, 1),
                                                   enc("A/b", "col", 0, 1, 1)})),
              ElementsAre("topdata.value_encodings[1] duplicates an earlier dataset/column encoding"));
  EXPECT_THAT(Texts(validateTopDataValueEncodings({enc("", "c", 0, 1, 1), enc(" ", "c", 0, 1, 1)})),
              ElementsAre("topdata.value_encodings[0].dataset is required",
                          "topdata.value_encodings[1].dataset is required",
                          "topdata.value_encodings[1] duplicates an earlier dataset/column encoding"));
  // An encoding and a default for the same column do not conflict.
  std::vector<TopDataValueDefaultConfig> defaults = {{"feat", "Col", {}}, {"feat", "COL", GenericValue(3)}, {"", " ", {}}};
  EXPECT_THAT(Texts(validateTopDataValueDefaults(defaults)),
              ElementsAre("topdata.value_defaults[1] duplicates an earlier dataset/column default",
                          "topdata.value_defaults[2].dataset is required", "topdata.value_defaults[2].column is required"));
}

TEST(ValidateTopData, RowGenerationAndExtensions) {
  std::vector<TopDataRowGenerationConfig> gen = {
      {"", "spells", "", 0},           // namespace alone passes
      {"", "", "after_base", 0},        // neither
      {"spells", "", "middle", -1},     // repeats the first by its namespace
  };
  EXPECT_THAT(Texts(validateTopDataRowGeneration(gen)),
              ElementsAre("topdata.row_generation[1].dataset is required",
                          "topdata.row_generation[2].mode \"middle\" is not supported",
                          "topdata.row_generation[2].minimum_row must be zero or greater",
                          "topdata.row_generation[2] duplicates an earlier dataset row generation rule"));
  std::vector<TopDataRowExtensionConfig> ext = {{"classes/x", "repeat_last", "Level", 20},
                                                {"classes\\x", "", "", 0}};
  EXPECT_THAT(Texts(validateTopDataRowExtensions(ext)),
              ElementsAre("topdata.row_extensions[1].mode \"\" is not supported",
                          "topdata.row_extensions[1].level_column is required",
                          "topdata.row_extensions[1].target_level must be greater than zero",
                          "topdata.row_extensions[1] duplicates an earlier dataset row extension rule"));
}

TEST(ValidateTopData, ClassFeatInjections) {
  std::vector<TopDataClassFeatGlobalRule> global = {
      {"feat:alertness", "1", "+3", "-1", {"feat:x"}, {}},
      {"Feat:x", "1", "1.5", " ", {" ", "spell:y"}, {}},
      {"", "+-1", "9223372036854775808", "-9223372036854775808", {}, {}},
  };
  std::vector<TopDataClassFeatMasterfeatRule> master = {{"masterfeats:", "0", "1", "1"}, {"feat:x", "", "1", "1"}};
  EXPECT_THAT(Texts(validateTopDataClassFeatInjections(global, master)),
              ElementsAre("topdata.class_feat_injections.global_feats[1].feat must use a feat: reference",
                          "topdata.class_feat_injections.global_feats[1].granted_on_level must be an integer",
                          "topdata.class_feat_injections.global_feats[1].on_menu is required",
                          "topdata.class_feat_injections.global_feats[1].require_present[0] is required",
                          "topdata.class_feat_injections.global_feats[1].require_present[1] must use a feat: reference",
                          "topdata.class_feat_injections.global_feats[2].feat is required",
                          "topdata.class_feat_injections.global_feats[2].list must be an integer",
                          "topdata.class_feat_injections.global_feats[2].granted_on_level must be an integer",
                          "topdata.class_feat_injections.class_skill_masterfeats[1].masterfeat must use a "
                          "masterfeats: reference",
                          "topdata.class_feat_injections.class_skill_masterfeats[1].list is required"));
}

TEST(ValidateTopData, IntPow) {
  EXPECT_EQ(intPow(16, 0), 1);
  EXPECT_EQ(intPow(16, 2), 256);
  EXPECT_EQ(intPow(16, 15), int64_t{1} << 60);
}

}  // namespace
}  // namespace kilncraft::project
