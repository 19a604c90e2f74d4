#include <gtest/gtest.h>

#include "sif/sif_stand_in.hpp"
#include "sif/xlsx_builder.hpp"
#include "support/local_server.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"
#include "vendro/core/error.hpp"
#include "vendro/core/http_client.hpp"
#include "vendro/sif/client.hpp"
#include "vendro/sif/compare_scenarios.hpp"
#include "vendro/sif/errors.hpp"
#include "vendro/sif/export.hpp"

namespace vendro::sif {
namespace {

namespace fs = std::filesystem;
using testing::LocalServer;
using testing::SifStandIn;
using testing::TempDir;

const Json SALES = compare_sales_payload({.query = {.asins = {"B01", "B02"}}});

SifApiClient client_for(const std::string& base_url, SifSettings settings = {}) {
  settings.base_url = base_url;
  return SifApiClient({.settings = settings, .timeout = std::chrono::seconds(5)});
}

// The SifApiError thrown by `call`, checked to hold none of `secrets` in any message of its chain.
template <typename Call>
std::vector<std::string> api_error_chain(Call call, std::vector<std::string> secrets = {}) {
  try {
    call();
  } catch (const SifApiError& e) {
    std::vector<std::string> chain = error_chain(e);
    for (const auto& message : chain) {
      for (const auto& secret : secrets) EXPECT_EQ(message.find(secret), std::string::npos);
    }
    return chain;
  }
  ADD_FAILURE() << "no SifApiError";
  return {};
}

// Downloads into a fresh file and returns what arrived.
std::string download(const SifApiClient& client, const Json& payload, std::string_view country) {
  TempDir temp;
  fs::path file = temp / "answer.xlsx.part";
  auto size = client.download_post(COMPARE_SALES_PATH, payload, country, file);
  std::string content = testing::read_file(file);
  EXPECT_EQ(size, content.size());
  return content;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SifApiClient, PostsThePayloadForTheSiteWithTokenAndCookie) {
  SifStandIn sif;
  SifApiClient client = client_for(sif.base_url() + "/", {.cookie = "sid=abc", .token = "tk"});
  std::string content = download(client, SALES, "UK");
  EXPECT_TRUE(is_xlsx(content));
  auto seen = sif.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/compare/sales/export");
  EXPECT_EQ(seen[0].country, "UK");
  EXPECT_EQ(seen[0].payload, SALES);
  EXPECT_EQ(seen[0].authorization, "Bearer tk");
  EXPECT_EQ(seen[0].cookie, "sid=abc");
}

TEST(SifApiClient, AccountCredentialsGoAsBasicAuthorization) {
  SifStandIn sif({.expected_authorization = "Basic b3BzOnMzY3JldA=="});
  SifApiClient client =
      client_for(sif.base_url(), {.token = "ignored", .username = "ops", .password = "s3cret"});
  EXPECT_TRUE(is_xlsx(download(client, SALES, "US")));

  SifApiClient half = client_for(sif.base_url(), {.username = "ops"});
  EXPECT_THROW(download(half, SALES, "US"), SifConfigError);
  EXPECT_EQ(sif.requests().size(), 1u);  // the incomplete account sent nothing
}

TEST(SifApiClient, HttpAndJsonErrorsBecomeSifErrorsWithoutSecrets) {
  SifStandIn sif({.expected_authorization = "Bearer right", .fail_on_request = 2});
  SifApiClient wrong = client_for(sif.base_url(), {.token = "wrong-token"});
  auto chain = api_error_chain([&] { download(wrong, SALES, "US"); }, {"wrong-token"});
  ASSERT_FALSE(chain.empty());
  EXPECT_TRUE(contains(chain[0], "HTTP 401")) << chain[0];
  EXPECT_TRUE(contains(chain[0], "未登录")) << chain[0];

  SifApiClient right = client_for(sif.base_url(), {.token = "right"});
  chain = api_error_chain([&] { download(right, SALES, "US"); });
  ASSERT_FALSE(chain.empty());
  EXPECT_TRUE(contains(chain[0], "HTTP 500")) << chain[0];
  EXPECT_TRUE(contains(chain[0], "导出服务繁忙（代码 500）")) << chain[0];

  // A payload the service rejects: its 400 message reaches the operator.
  chain = api_error_chain([&] { download(right, Json{{"asins", Json::array()}}, "US"); });
  ASSERT_FALSE(chain.empty());
  EXPECT_TRUE(contains(chain[0], "asins must be a list")) << chain[0];
}

TEST(SifApiClient, JsonAnswerInsteadOfSpreadsheetIsAnError) {
  LocalServer server;
  server.server().Post(
      "/api/compare/sales/export", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"success":false,"msg":"会员已过期"})", "application/json");
      });
  server.start();
  auto chain = api_error_chain([&] { download(client_for(server.base_url()), SALES, "US"); });
  ASSERT_FALSE(chain.empty());
  EXPECT_TRUE(contains(chain[0], "没有返回表格")) << chain[0];
  EXPECT_TRUE(contains(chain[0], "会员已过期")) << chain[0];
}

TEST(SifApiClient, HostileAnswersAndAddressesStayBounded) {
  LocalServer server;
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  server.server().Post("/api/compare/sales/export",
                       [&](const httplib::Request& req, httplib::Response& res) {
                         res.status = req.get_param_value("country") == "US" ? 500 : 200;
                         res.set_content(deep, "application/json");
                       });
  server.start();
  TempDir temp;
  for (const char* country : {"US", "UK"}) {
    auto chain = api_error_chain([&] {
      client_for(server.base_url())
          .download_post(COMPARE_SALES_PATH, SALES, country, temp / "a.part");
    });
    ASSERT_FALSE(chain.empty());
    EXPECT_TRUE(contains(chain[0], "[[[[")) << chain[0].substr(0, 200);
    EXPECT_LT(chain[0].size(), 1000u);
    EXPECT_FALSE(fs::exists(temp / "a.part"));
  }
  // A password in the configured address never reaches a message.
  std::string dead = "http://ops:s3cret@127.0.0.1:" + std::to_string(testing::refused_port());
  auto chain = api_error_chain([&] { download(client_for(dead), SALES, "US"); }, {"s3cret"});
  ASSERT_FALSE(chain.empty());
  EXPECT_TRUE(contains(chain[0], "http://***@127.0.0.1:")) << chain[0];
}

TEST(SifApiClient, TransportFailureKeepsTheCause) {
  std::string dead = "http://127.0.0.1:" + std::to_string(testing::refused_port());
  SifApiClient client =
      client_for(dead, {.token = "tok-secret", .username = "u", .password = "pw"});
  try {
    download(client, SALES, "US");
    FAIL() << "no error";
  } catch (const SifApiError& e) {
    EXPECT_TRUE(contains(e.what(), "无法连接 Sif 服务")) << e.what();
    bool nested_transport = false;
    try {
      std::rethrow_if_nested(e);
    } catch (const http::TransportError&) {
      nested_transport = true;
    }
    EXPECT_TRUE(nested_transport);
    for (const auto& message : error_chain(e)) {
      EXPECT_FALSE(contains(message, "tok-secret"));
      EXPECT_FALSE(contains(message, "pw"));
    }
  }
}

TEST(SifExport, SavesWorkbooksAndReportsPathNameAndSize) {
  TempDir temp;
  std::string workbook = testing::make_xlsx("对比销量");
  fs::path target = temp / "run" / "对比销量_2个ASIN_1.xlsx";
  testing::write_file(temp / "download.part", workbook);
  SifExportResult record =
      save_sif_xlsx({.downloaded = temp / "download.part", .output_path = target});
  EXPECT_EQ(testing::read_file(target), workbook);
  EXPECT_FALSE(fs::exists(temp / "download.part"));
  EXPECT_EQ(record.to_json(), (Json{{"path", target.string()},
                                    {"filename", "对比销量_2个ASIN_1.xlsx"},
                                    {"size_bytes", workbook.size()}}));
}

TEST(SifExport, RefusesContentThatIsNotAWorkbookAndLeavesTheTargetAlone) {
  TempDir temp;
  fs::path fresh = temp / "fresh.xlsx";
  fs::path existing = temp / "existing.xlsx";
  testing::write_file(existing, "old");
  std::string zip_without_types = testing::make_xlsx("x");
  for (std::size_t at; (at = zip_without_types.find("[Content_Types].xml")) != std::string::npos;) {
    zip_without_types.replace(at, 19, "[Other_Document].xm");
  }
  for (std::string bad :
       {std::string(), std::string("<html>登录</html>"), std::string(R"({"code":1})"),
        std::string("PK\x03\x04", 4), std::string("\xff\xfe\x00\x01", 4), zip_without_types}) {
    for (const fs::path& target : {fresh, existing}) {
      testing::write_file(temp / "download.part", bad);
      EXPECT_THROW(save_sif_xlsx({.downloaded = temp / "download.part", .output_path = target}),
                   SifExportError);
      EXPECT_FALSE(fs::exists(temp / "download.part"));
    }
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(testing::read_file(existing), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vendro::sif
