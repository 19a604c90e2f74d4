// Proxies: the environment's proxy reaches Chromium without its credentials, which the driver
// gives only to the proxy's own challenge, through the protocol.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/auth_proxy.hpp"
#include "support/temp_dir.hpp"
#include "vendro/browser/blocking.hpp"
#include "vendro/browser/errors.hpp"
#include "vendro/browser/executable.hpp"

namespace vendro::testing {
namespace {

using namespace vendro::browser;

// Every variable the proxy is read from, unset for the life of the object.
struct NoProxyEnvironment {
  ScopedEnv v1{"HTTPS_PROXY", std::nullopt}, v2{"https_proxy", std::nullopt},
      v3{"ALL_PROXY", std::nullopt}, v4{"all_proxy", std::nullopt}, v5{"NO_PROXY", std::nullopt},
      v6{"no_proxy", std::nullopt}, v7{"VENDRO_CHROMIUM_ARGS", std::nullopt};
};

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += s + " ";
  return out;
}

TEST(ProxyTest, CredentialsAreDecodedAndKeptOffTheCommandLine) {
  NoProxyEnvironment clean;
  EXPECT_EQ(proxy_from_environment(), std::nullopt);
  EXPECT_EQ(joined(chromium_switches({.user_data_dir = "/tmp/p"})).find("--proxy"),
            std::string::npos);

  ScopedEnv proxy("HTTPS_PROXY", "http://shop%20user:p%40ss%3Aw0rd@proxy.local:3128/");
  ScopedEnv no_proxy("no_proxy", " localhost, .shop.test,,127.0.0.1 ");
  auto settings = proxy_from_environment();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->server, "http://proxy.local:3128");
  ASSERT_TRUE(settings->credentials);
  EXPECT_EQ(settings->credentials->username, "shop user");
  EXPECT_EQ(settings->credentials->password, "p@ss:w0rd");
  EXPECT_EQ(settings->bypass, "localhost;.shop.test;127.0.0.1");

  const std::string line = joined(chromium_switches({.user_data_dir = "/tmp/p"}));
  EXPECT_NE(line.find("--proxy-server=http://proxy.local:3128 "), std::string::npos) << line;
  EXPECT_NE(line.find("--proxy-bypass-list=localhost;.shop.test;127.0.0.1 "), std::string::npos)
      << line;
  for (const char* secret : {"p%40ss", "p@ss", "shop%20user", "shop user", "@proxy"}) {
    EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
  }

  // A user without a password.
  ScopedEnv user_only("HTTPS_PROXY", "http://shopper@proxy.local:3128");
  settings = proxy_from_environment();
  ASSERT_TRUE(settings && settings->credentials);
  EXPECT_EQ(settings->credentials->username, "shopper");
  EXPECT_EQ(settings->credentials->password, "");
}

TEST(ProxyTest, SchemesPortsAndWhichVariableWins) {
  NoProxyEnvironment clean;
  {
    // Without a scheme the value is an http proxy; the lower-case variable counts too.
    ScopedEnv proxy("https_proxy", "proxy.local:8080");
    auto settings = proxy_from_environment();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->server, "http://proxy.local:8080");
    EXPECT_EQ(settings->credentials, std::nullopt);
    EXPECT_EQ(settings->bypass, std::nullopt);
  }
  {
    ScopedEnv proxy("https_proxy", "u:p@proxy.local:8080");
    auto settings = proxy_from_environment();
    ASSERT_TRUE(settings && settings->credentials);
    EXPECT_EQ(settings->server, "http://proxy.local:8080");
    EXPECT_EQ(settings->credentials->password, "p");
  }
  {
    // ALL_PROXY is used when no HTTPS proxy is set; curl's socks5h is Chromium's socks5.
    ScopedEnv all("ALL_PROXY", "socks5h://127.0.0.1");
    EXPECT_EQ(proxy_from_environment()->server, "socks5://127.0.0.1:1080");
    ScopedEnv https("HTTPS_PROXY", "HTTPS://[::1]");
    EXPECT_EQ(proxy_from_environment()->server, "https://[::1]:443");
    ScopedEnv plain("HTTPS_PROXY", "http://proxy.local");
    EXPECT_EQ(proxy_from_environment()->server, "http://proxy.local:80");
  }
}

TEST(ProxyTest, UnusableValueIsRefusedWithoutShowingThePassword) {
  NoProxyEnvironment clean;
  for (const char* value :
       {"http://shopper:s3cret@", "ftp://shopper:s3cret@proxy.local:21",
        "http://shopper:s3cret@proxy.local:99999", "http://shopper:s3cret@proxy local:3128"}) {
    SCOPED_TRACE(value);
    ScopedEnv proxy("HTTPS_PROXY", value);
    try {
      proxy_from_environment();
      FAIL() << "accepted";
    } catch (const LaunchError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
      EXPECT_NE(text.find("HTTPS_PROXY"), std::string::npos) << text;
      EXPECT_NE(text.find("代理"), std::string::npos) << text;
    }
    EXPECT_THROW(chromium_switches({.user_data_dir = "/tmp/p"}), LaunchError);
  }
  // An explicit --proxy-server leaves the environment alone, broken or not.
  ScopedEnv proxy("HTTPS_PROXY", "ftp://proxy.local");
  EXPECT_NO_THROW(
      chromium_switches({.user_data_dir = "/tmp/p", .extra = {"--proxy-server=direct://"}}));
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Fetched {
  long status = 0;
  std::string headers;
  std::string body;
};

// Fetches `url` through `proxy` with libcurl, which sends credentials only after a challenge.
Fetched fetch_through(const std::string& proxy, const std::string& url,
                      const std::optional<std::string>& user_password) {
  Fetched out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (user_password) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, user_password->c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

TEST(AuthProxyTest, ChallengesUntilTheRightCredentialsThenAnswersItself) {
  AuthProxy proxy("shopper", "p@ss w0rd");
  proxy.set_body("<html><body>店铺首页</body></html>");

  auto anonymous = fetch_through(proxy.url(), "http://shop.test/", std::nullopt);
  EXPECT_EQ(anonymous.status, 407);
  EXPECT_NE(anonymous.headers.find("Proxy-Authenticate: Basic realm=\"vendro-test\""),
            std::string::npos)
      << anonymous.headers;
  EXPECT_EQ(proxy.challenges(), 1);
  EXPECT_EQ(proxy.authorised(), 0);

  auto wrong = fetch_through(proxy.url(), "http://shop.test/", "shopper:wrong");
  EXPECT_EQ(wrong.status, 407);
  EXPECT_EQ(proxy.authorised(), 0);

  const int before = proxy.challenges();
  auto right = fetch_through(proxy.url(), "http://shop.test/page?q=1", "shopper:p@ss w0rd");
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.body, "<html><body>店铺首页</body></html>");
  EXPECT_EQ(proxy.challenges(), before + 1);  // asked once, then answered on the same connection
  EXPECT_EQ(proxy.authorised(), 1);
  const auto urls = proxy.requested_urls();
  ASSERT_FALSE(urls.empty());
  EXPECT_EQ(urls.front(), "http://shop.test/");
  EXPECT_EQ(urls.back(), "http://shop.test/page?q=1");
}

// The browser's command line as every local user can read it.
std::string command_line_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

TEST(ProxyTest, AnAuthenticatingProxyIsAnsweredThroughTheProtocol) {
  NoProxyEnvironment clean;
  AuthProxy proxy("shop user", "p@ss:w0rd");
  proxy.set_body("<html><body><p id='via'>经代理打开</p></body></html>");
  ScopedEnv https("HTTPS_PROXY",
                  "http://shop%20user:p%40ss%3Aw0rd@127.0.0.1:" + std::to_string(proxy.port()));

  blocking::Driver driver;
  auto browser = driver.launch();
  const std::string line = command_line_of(browser.pid());
  EXPECT_NE(line.find("--proxy-server=http://127.0.0.1:" + std::to_string(proxy.port())),
            std::string::npos)
      << line;
  for (const char* secret : {"p%40ss", "p@ss", "w0rd", "shop%20user", "shop user"}) {
    EXPECT_EQ(line.find(secret), std::string::npos) << secret;
  }
  auto page = browser.new_context().new_page();
  page.goto_url("http://shop.test/products?page=2");
  EXPECT_EQ(page.locator("#via").inner_text(), "经代理打开");
  EXPECT_GE(proxy.challenges(), 1);
  EXPECT_GE(proxy.authorised(), 1);
  const auto urls = proxy.requested_urls();
  EXPECT_NE(std::find(urls.begin(), urls.end(), "http://shop.test/products?page=2"), urls.end());
  browser.close();
}

TEST(ProxyTest, RefusedCredentialsEndTheNavigationInsteadOfAskingForever) {
  NoProxyEnvironment clean;
  AuthProxy proxy("shopper", "right");
  ScopedEnv https("HTTPS_PROXY", "http://shopper:wrong@127.0.0.1:" + std::to_string(proxy.port()));
  blocking::Driver driver;
  auto browser = driver.launch();
  auto page = browser.new_context().new_page();
  // Chromium shows the proxy's own 407 page once the challenge is given up.
  try {
    page.goto_url("http://shop.test/", {.timeout_ms = 10000});
  } catch (const NavigationError&) {
  }
  EXPECT_EQ(proxy.authorised(), 0);
  // Each of the page's requests (the page, its icon) is answered once and then given up: their
  // number settles. (The browser's own background requests are not the page's to answer.)
  auto page_requests = [&] {
    int n = 0;
    for (const auto& url : proxy.requested_urls()) n += url.starts_with("http://shop.test/");
    return n;
  };
  page.wait_for_timeout(1000);  // the icon comes after the page
  const int asked = page_requests();
  EXPECT_GE(asked, 1);
  EXPECT_LE(asked, 6);
  page.wait_for_timeout(1000);
  EXPECT_EQ(page_requests(), asked) << ::testing::PrintToString(proxy.requested_urls());
  browser.close();
}

}  // namespace
}  // namespace vendro::testing
