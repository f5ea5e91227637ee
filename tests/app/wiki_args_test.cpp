// The deploy-wiki option parser and the category mapping readers.
#include <gtest/gtest.h>

#include "app/changelog_command.hpp"
#include "app/wiki_commands.hpp"
#include "base/env.hpp"

namespace kilncraft::app {
namespace {

TEST(DeployWikiArgs, ValuesSwitchesAndEnvironment) {
  const base::EnvLookup env = base::MapEnv({{"NODEBB_API_ENDPOINT", "http://env"},
                                            {"NODEBB_API_TOKEN", "env-token"},
                                            {"GITHUB_REF_NAME", "rel-1"},
                                            {"NODEBB_WIKI_CATEGORIES", "classes=8,, feat = 9 ,"}});
  auto o = parseDeployWikiArgs("deploy-wiki", {"--source-dir", " pages ", "--token", "", "--namespace", "feat",
                                               "--namespace= spells ", "--category", "classes=3", "--category=races=4",
                                               "--manifest", "a.json", "--manifest= b.json ", "--stale-policy",
                                               " purge", "--username", "u", "--password=p", "--version", "--dry-run",
                                               "--force", "--create", "--reset-managed-namespaces"},
                               env);
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->SourceDir, " pages ");  // verbatim
  EXPECT_EQ(o->Endpoint, "http://env");
  EXPECT_EQ(o->Token, "env-token");    // an empty value counts as not given
  EXPECT_EQ(o->Version, "--dry-run");  // the next argument, whatever it is
  EXPECT_EQ(o->Namespaces, (std::vector<std::string>{"feat", "spells"}));
  EXPECT_EQ(o->Categories, (std::map<std::string, int64_t>{{"classes", 8}, {"feat", 9}, {"races", 4}}));
  EXPECT_EQ(o->ManifestPath, "b.json");
  EXPECT_EQ(o->StalePolicy, " purge");
  EXPECT_EQ(o->Username, "u");
  EXPECT_EQ(o->Password, "p");
  EXPECT_FALSE(o->DryRun);
  EXPECT_TRUE(o->Force && o->Create && o->ResetManagedNamespaces);
  EXPECT_TRUE(o->PageIndexPath.empty() && o->LegacyDokuWikiOption.empty());
  EXPECT_EQ(o->TitlePrefixMinLength, 0);

  auto given = parseDeployWikiArgs("deploy-wiki", {"--endpoint=http://opt", "--version", "v9"}, env);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->Endpoint, "http://opt");
  EXPECT_EQ(given->Version, "v9");
}

TEST(DeployWikiArgs, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--token="}, "--token requires a value"},
      {{"--category="}, "--category requires a value"},
      {{"--category"}, "--category requires a namespace=cid value"},
      {{"--namespace"}, "--namespace requires a value"},
      {{"--stale-policy"}, "--stale-policy requires a value"},
      {{"extra"}, "unknown deploy-wiki argument \"extra\""},
      {{"--tokn=s3cret"}, "unknown deploy-wiki argument \"--tokn=<set>\""},
      {{"--force=yes"}, "unknown deploy-wiki argument \"--force=<set>\""},
      {{"--category", "feat=0"}, "wiki category mapping \"feat=0\" has invalid cid"},
      {{"--category", "feat=-3"}, "wiki category mapping \"feat=-3\" has invalid cid"},
      {{"--category", "feat=x"}, "wiki category mapping \"feat=x\" has invalid cid"},
      {{"--category", "feat=5=6"}, "wiki category mapping \"feat=5=6\" has invalid cid"},
      {{"--category", "feat"}, "wiki category mapping \"feat\" must be namespace=cid"},
      {{"--category", " =5"}, "wiki category mapping \" =5\" must be namespace=cid"},
      {{"--category", "feat= "}, "wiki category mapping \"feat= \" must be namespace=cid"},
      {{"--dry-run", "-h"},
       "usage: deploy-wiki [--source-dir <path>] [--endpoint <url>] [--token <token>] [--version <ver>] "
       "[--namespace <ns> ...] [--category <namespace=cid> ...] [--manifest <path>] "
       "[--stale-policy <report|archive|purge>] [--dry-run] [--create] [--force] [--reset-managed-namespaces]"},
  };
  for (const Case& c : cases) {
    auto o = parseDeployWikiArgs("deploy-wiki", c.args, base::MapEnv({}));
    ASSERT_FALSE(o) << c.want;
    EXPECT_EQ(o.error().text(), c.want);
  }
  auto o = parseDeployWikiArgs("deploy-wiki", {}, base::MapEnv({{"NODEBB_WIKI_CATEGORIES", "feat=5,,spells=x"}}));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text(), "wiki category mapping \"spells=x\" has invalid cid");
}

TEST(DeployWikiArgs, CategoryListKeepsMappingsBeforeAnError) {
  std::map<std::string, int64_t> m{{"feat", 1}};
  auto st = parseWikiCategoryList(" feat=2 , skills=3,bad,races=4", m);
  ASSERT_FALSE(st);
  EXPECT_EQ(m, (std::map<std::string, int64_t>{{"feat", 2}, {"skills", 3}}));
}

// The changelog command hides the values of unknown inline options the same way.
TEST(DeployWikiArgs, SharedUnknownArgumentRule) {
  auto o = parseBuildChangelogArgs("build-changelog", {"--tokn=s3cret"});
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text(), "unknown build-changelog argument \"--tokn=<set>\"");
}

}  // namespace
}  // namespace kilncraft::app
