#include <gtest/gtest.h>

#include "sif/sif_stand_in.hpp"
#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"
#include "vendro/core/json.hpp"

namespace vendro::testing {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The CLI against a stand-in, with a private configuration directory.
struct CliSif {
  explicit CliSif(SifStandIn::Options options = {}) : sif(options) {
    write_file(config / "sif" / "settings.yaml",
               "base_url: " + sif.base_url() + "\ntoken: cfg-token\n");
  }
  CliResult run(std::vector<std::string> args) const {
    return run_vendro({.args = std::move(args),
                       .env = {{"VENDRO_CONFIG_DIR", config.path().string()},
                               {"HOME", home.path().string()},
                               {"VENDRO_SIF_BASE_URL", std::nullopt},
                               {"VENDRO_SIF_TOKEN", std::nullopt},
                               {"VENDRO_SIF_USERNAME", std::nullopt},
                               {"VENDRO_SIF_PASSWORD", std::nullopt},
                               {"VENDRO_SIF_OUTPUT_DIR", std::nullopt}}});
  }
  SifStandIn sif;
  TempDir config, home, out;
};

TEST(SifCli, SiteCommandPrintsTheCodeAsJsonOrTheChineseError) {
  CliResult ok = run_vendro({.args = {"sif", "site", "美国站"}});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "\"US\"\n");
  CliResult bad = run_vendro({.args = {"sif", "site", "XX"}});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(contains(bad.err, "错误 [SIF_SITE_NOT_SUPPORTED]：不支持的 Sif 站点：XX")) << bad.err;
  EXPECT_EQ(run_vendro({.args = {"sif", "site"}}).exit_code, 2);
  CliResult blank = run_vendro({.args = {"sif", "site", " "}});
  EXPECT_EQ(blank.exit_code, 0) << blank.err;
  EXPECT_EQ(blank.out, "\"US\"\n");
}

// Values the module could not use well are usage errors, before anything is written or sent.
TEST(SifCli, CompareRefusesUnusableOptionValues) {
  CliSif cli;
  const std::vector<std::string> base = {"sif",   "compare",      "--asin",
                                         "A1,A2", "--output-dir", cli.out.path().string()};
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--timeout", "0.0001"}, "--timeout"},
      {{"--timeout", "nan"}, "--timeout"},
      {{"--timeout", "inf"}, "--timeout"},
      {{"--timeout", "1e300"}, "--timeout"},
      {{"--timeout", "-1"}, "--timeout"},
      {{"--page-num", "99999999999999999999"}, "超出范围"},
      {{"--page-size", "-1"}, "超出范围"},
      {{"--page-num", "1e3"}, "必须是整数"},
      {{"--sections", "sales,nosuch"}, "未知的板块「nosuch」，可用：sales（"},
      {{"--sections", "sales", "--sections", "销量x"}, "my_ad_keywords（"},
  };
  for (const auto& [extra, expected] : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    CliResult r = cli.run(args);
    EXPECT_EQ(r.exit_code, 2) << extra.back();
    EXPECT_TRUE(contains(r.err, expected)) << r.err;
  }
  EXPECT_TRUE(cli.sif.requests().empty());
  EXPECT_TRUE(fs::is_empty(cli.out.path()));

  CliResult ok = cli.run({"sif", "compare", "--asin", "A1,A2", "--output-dir",
                          cli.out.path().string(), "--sections", " 销量 ,ALL", "--timeout", "0.5",
                          "--page-num", "+3", "--job-id", "ok"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(cli.sif.requests().size(), 5u);  // "all" among them: every section
}

TEST(SifCli, JobIdAndOutputDirectoryMistakesAreNotInternalErrors) {
  CliSif cli;
  CliResult long_id = cli.run({"sif", "compare", "--asin", "A1,A2", "--job-id",
                               std::string(300, 'j'), "--output-dir", cli.out.path().string()});
  EXPECT_EQ(long_id.exit_code, 1);
  EXPECT_TRUE(contains(long_id.err, "错误 [INVALID_INPUT]：任务 ID 太长")) << long_id.err;
  fs::create_directory_symlink(cli.out / "b", cli.out / "a");
  fs::create_directory_symlink(cli.out / "a", cli.out / "b");
  CliResult loop =
      cli.run({"sif", "compare", "--asin", "A1,A2", "--output-dir", (cli.out / "a").string()});
  EXPECT_EQ(loop.exit_code, 1);
  EXPECT_TRUE(contains(loop.err, "错误 [FILE_ERROR]：输出目录不可用：")) << loop.err;
  EXPECT_TRUE(contains(loop.err, "原因：")) << loop.err;
  EXPECT_TRUE(cli.sif.requests().empty());
}

TEST(SifCli, CompareRunsEndToEndAndPrintsTheResult) {
  CliSif cli;
  CliResult r = cli.run({"sif",
                         "compare",
                         "--asin",
                         "b01,b02",
                         "--site",
                         "de",
                         "--sections",
                         "sales",
                         "--sections",
                         "流量词,traffic_score",
                         "--job-id",
                         "cli-1",
                         "--output-dir",
                         cli.out.path().string(),
                         "--time-piece-value",
                         "30",
                         "--page-num",
                         "1",
                         "--username",
                         "cli-user",
                         "--password",
                         "cli-pass"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json out = Json::parse(r.out);
  fs::path root = fs::canonical(cli.out.path()) / "cli-1";
  EXPECT_EQ(out["job_id"], "cli-1");
  EXPECT_EQ(out["feature"], nullptr);
  EXPECT_EQ(out["provider"], "sif");
  EXPECT_EQ(out["asins"], (Json{"B01", "B02"}));
  EXPECT_EQ(out["site"], "DE");
  EXPECT_EQ(out["root_dir"], root.string());
  EXPECT_EQ(out["result_path"], (root / "result.json").string());
  EXPECT_EQ(out["summary"], (Json{{"asin_count", 2}, {"export_count", 3}, {"warning_count", 0}}));
  ASSERT_EQ(out["exports"].size(), 3u);
  for (const auto& [key, record] : out["exports"].items()) {
    EXPECT_TRUE(fs::exists(record["path"].get<std::string>())) << key;
    EXPECT_EQ(record["size_bytes"], fs::file_size(record["path"].get<std::string>()));
  }

  auto seen = cli.sif.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.authorization, "Basic Y2xpLXVzZXI6Y2xpLXBhc3M=");
    EXPECT_EQ(request.country, "DE");
  }
  EXPECT_EQ(seen[0].payload["timePieceValue"], "30");  // text stays text
  EXPECT_FALSE(seen[0].payload.contains("timePieceType"));

  Json params = Json::parse(read_file(root / "params.json"));
  EXPECT_EQ(params["auth_mode"], "credentials");
  // Options left out stay null; nothing is invented.
  EXPECT_EQ(params["query"]["page_size"], nullptr);
  EXPECT_EQ(params["query"]["time_piece_type"], nullptr);
  EXPECT_EQ(params["query"]["time_piece_value"], "30");
  EXPECT_EQ(params["query"]["page_num"], 1);
  EXPECT_EQ(params["params"]["asin"], "b01,b02");
  EXPECT_EQ(params["params"]["sections"], (Json{"sales", "流量词,traffic_score"}));
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_FALSE(contains(read_file(entry.path()), "cli-pass")) << entry.path();
  }
  EXPECT_FALSE(contains(r.out, "cli-pass"));
}

TEST(SifCli, DefaultOutputIsSifUnderHomeWithConfiguredToken) {
  CliSif cli;
  CliResult r =
      cli.run({"sif", "compare", "--asin", "A1,A2", "--sections", "sales", "--job-id", "home-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(cli.home / "sif" / "home-run" / "result.json"));
  ASSERT_EQ(cli.sif.requests().size(), 1u);
  EXPECT_EQ(cli.sif.requests()[0].authorization, "Bearer cfg-token");
}

TEST(SifCli, FailuresExitOneWithTheChineseMessage) {
  CliSif cli({.fail_on_request = 1});
  CliResult failed = cli.run({"sif", "compare", "--asin", "A1,A2", "--job-id", "f", "--output-dir",
                              cli.out.path().string()});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(contains(failed.err, "错误 [SIF_API_ERROR]")) << failed.err;
  EXPECT_TRUE(contains(failed.err, "导出服务繁忙")) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_FALSE(fs::exists(cli.out / "f" / "raw.json"));

  CliResult escape = cli.run({"sif", "compare", "--asin", "A1,A2", "--job-id", "../x",
                              "--output-dir", (cli.out / "sub").string()});
  EXPECT_EQ(escape.exit_code, 1);
  EXPECT_TRUE(contains(escape.err, "错误 [INVALID_INPUT]：任务 ID 不能用作运行目录名"))
      << escape.err;
  EXPECT_FALSE(fs::exists(cli.out / "sub"));
  EXPECT_FALSE(fs::exists(cli.out / "x"));

  CliResult one = cli.run({"sif", "compare", "--asin", "A1"});
  EXPECT_EQ(one.exit_code, 1);
  EXPECT_TRUE(contains(one.err, "多产品对比至少需要 2 个 ASIN")) << one.err;
  EXPECT_EQ(cli.sif.requests().size(), 1u);  // only the first run reached the service

  EXPECT_EQ(cli.run({"sif", "compare", "--asin", "A1,A2", "--page-size", "many"}).exit_code, 2);
  EXPECT_EQ(cli.run({"sif", "compare"}).exit_code, 2);
}

}  // namespace
}  // namespace vendro::testing
