// The collector's configuration: the origin its page URLs are built from, and the stored account
// with its environment overrides.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "vendro/seller_sprite/account_store.hpp"
#include "vendro/seller_sprite/errors.hpp"
#include "vendro/seller_sprite/origin.hpp"
#include "vendro/seller_sprite/scraper.hpp"

namespace vendro::seller_sprite {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(SellerSpriteOrigin, BuildsThePageUrlsAndTheSiteDomain) {
  ScopedEnv config("VENDRO_CONFIG_DIR", "/nonexistent/vendro-config");
  {
    ScopedEnv origin("VENDRO_SELLERSPRITE_ORIGIN", std::nullopt);
    SellerSpriteScraper scraper;
    EXPECT_EQ(scraper.KEYWORD_MINING_URL, "https://www.sellersprite.com/v3/keyword-miner");
    EXPECT_EQ(scraper.KEYWORD_REVERSE_URL, "https://www.sellersprite.com/v3/keyword-reverse");
    EXPECT_EQ(scraper.LOGIN_URL,
              "https://www.sellersprite.com/w/user/login?callback=/v3/keyword-miner");
    EXPECT_EQ(scraper.profile_dir,
              std::filesystem::path("/nonexistent/vendro-config/seller_sprite/browser_profile"));
    EXPECT_FALSE(scraper.headless);
    EXPECT_EQ(scraper.timeout_ms, 120000);
    // Nothing is created by constructing a collector.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/vendro-config"));
  }
  {
    ScopedEnv origin("VENDRO_SELLERSPRITE_ORIGIN", "HTTP://127.0.0.1:8123/");
    SellerSpriteScraper scraper({.headless = true, .timeout_ms = 5000});
    EXPECT_EQ(scraper.KEYWORD_MINING_URL, "http://127.0.0.1:8123/v3/keyword-miner");
    EXPECT_TRUE(scraper.headless);
    EXPECT_EQ(scraper.timeout_ms, 5000);
  }
  EXPECT_EQ(SellerSpriteOrigin::parse("https://www.sellersprite.com").site_domain(),
            "sellersprite.com");
  EXPECT_EQ(SellerSpriteOrigin::parse("https://Cn.SellerSprite.com:8443").site_domain(),
            "cn.sellersprite.com");
  EXPECT_EQ(SellerSpriteOrigin::parse("https://cn.sellersprite.com:8443").origin(),
            "https://cn.sellersprite.com:8443");
}

TEST(SellerSpriteOrigin, RefusesWhatIsNoOriginWithoutShowingSecrets) {
  for (const char* bad :
       {"www.sellersprite.com", "ftp://host", "https://host/v3", "https://host?x=1", "https://",
        "not a url", "https://user:hunter2@host", "https://user:hunter2@host/path?q=1"}) {
    try {
      SellerSpriteOrigin::parse(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const SellerSpriteConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("VENDRO_SELLERSPRITE_ORIGIN"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
    }
  }
}

TEST(SellerSpriteAccount, StoresPrivatelyAndLetsTheEnvironmentOverride) {
  TempDir config;
  ScopedEnv dir("VENDRO_CONFIG_DIR", config.path().string());
  ScopedEnv user("VENDRO_SELLERSPRITE_USERNAME", std::nullopt);
  ScopedEnv pass("VENDRO_SELLERSPRITE_PASSWORD", std::nullopt);

  EXPECT_FALSE(load_account());
  EXPECT_FALSE(describe_account()["configured"].get<bool>());
  EXPECT_FALSE(clear_account());

  save_account("13800138000", "s3cret");
  struct stat info {};
  ASSERT_EQ(::stat(account_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load_account(), (Account{{"password", "s3cret"}, {"username", "13800138000"}}));

  Json shown = describe_account();
  EXPECT_EQ(shown["username"], "13800138000");
  EXPECT_TRUE(shown["password_set"].get<bool>());
  EXPECT_EQ(to_compact_json(shown).find("s3cret"), std::string::npos);

  {
    ScopedEnv env_pass("VENDRO_SELLERSPRITE_PASSWORD", "from-env");
    EXPECT_EQ(load_account()->at("password"), "from-env");
    EXPECT_EQ(describe_account()["source"]["password"], "VENDRO_SELLERSPRITE_PASSWORD");
  }
  EXPECT_TRUE(clear_account());
  EXPECT_FALSE(load_account());
  {
    ScopedEnv env_user("VENDRO_SELLERSPRITE_USERNAME", "only-user");
    EXPECT_EQ(load_account(), (Account{{"username", "only-user"}}));
  }
  EXPECT_THROW(save_account("", "x"), InputError);
}

TEST(SellerSpriteAccount, RefusesAFileThatIsNoMapOfTexts) {
  TempDir config;
  ScopedEnv dir("VENDRO_CONFIG_DIR", config.path().string());
  ScopedEnv user("VENDRO_SELLERSPRITE_USERNAME", std::nullopt);
  ScopedEnv pass("VENDRO_SELLERSPRITE_PASSWORD", std::nullopt);
  for (const char* content : {"- a\n- b\n", "username: [a]\n", "username: !!python/object:x {}\n",
                              "username: a\n  - b: c\n"}) {
    testing::write_file(account_file(), content);
    EXPECT_THROW(load_account(), SellerSpriteConfigError) << content;
  }
  testing::write_file(account_file(), "username: 12345\npassword: pw\n");
  EXPECT_EQ(load_account()->at("username"), "12345");
}

}  // namespace
}  // namespace vendro::seller_sprite
