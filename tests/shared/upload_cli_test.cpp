// `vendro upload` end to end against the stand-in file service.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shared/ops_stand_in.hpp"
#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"
#include "vendro/core/json.hpp"

namespace vendro {
namespace {

using testing::CliRun;
using testing::OpsStandIn;
using testing::run_vendro;
using testing::TempDir;
using testing::write_file;

std::map<std::string, std::optional<std::string>> env_for(const OpsStandIn& ops,
                                                          const TempDir& dir) {
  return {{"VENDRO_OPS_URL", ops.base_url()},         {"VENDRO_CONFIG_DIR", dir.path().string()},
          {"VENDRO_OPS_TOKEN", "cli-token"},          {"VENDRO_FILE_UPLOAD_ENDPOINT", std::nullopt},
          {"VENDRO_FILE_UPLOAD_FIELD", std::nullopt}, {"VENDRO_FILE_UPLOAD_FOLDER", std::nullopt},
          {"VENDRO_FILE_UPLOAD_PUBLIC", std::nullopt}};
}

TEST(UploadCli, PrintsUrlAndRawAnswer) {
  OpsStandIn ops;
  TempDir dir;
  write_file(dir / "listing.csv", "asin\nB0TEST\n");
  ops.answer(200, R"({"code":0,"data":{"url":"https://files.example/listing.csv","id":7}})");
  auto result = run_vendro(
      {.args = {"upload", (dir / "listing.csv").string(), "--purpose", "export", "--folder",
                "reports", "--public", "1", "--metadata", R"({"站点":"US"})"},
       .env = env_for(ops, dir)});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  Json printed = Json::parse(result.out);
  EXPECT_EQ(printed, Json::parse(R"({"url":"https://files.example/listing.csv",
      "raw":{"code":0,"data":{"url":"https://files.example/listing.csv","id":7}}})"));
  EXPECT_EQ(printed.begin().key(), "url");
  auto got = ops.uploads().at(0);
  EXPECT_EQ(got.authorization, "Bearer cli-token");
  EXPECT_EQ(got.part("folder")->content, "reports");
  EXPECT_EQ(got.part("public")->content, "1");
  EXPECT_EQ(got.part("metadata")->content, R"({"站点":"US"})");
  EXPECT_EQ(got.part("file")->content, "asin\nB0TEST\n");
}

TEST(UploadCli, EachFailurePrintsItsMessageAndCode) {
  OpsStandIn ops;
  TempDir dir;
  write_file(dir / "a.txt", "x");
  std::string file = (dir / "a.txt").string();
  struct Case {
    int status;
    std::string body;
    std::string expect_err;
  };
  for (const Case& c : std::vector<Case>{
           {200, R"({"code":40001,"msg":"无权限"})", "错误 [FILE_UPLOAD_BUSINESS_ERROR]：无权限"},
           {500, R"({"message":"内部错误"})", "错误 [FILE_UPLOAD_HTTP_ERROR]：内部错误"},
           {200, R"({"code":0})", "错误 [FILE_UPLOAD_BAD_JSON]：文件上传响应缺少下载链接"}}) {
    ops.answer(c.status, c.body);
    auto result =
        run_vendro({.args = {"upload", file, "--purpose", "p"}, .env = env_for(ops, dir)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.expect_err), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  auto missing = run_vendro({.args = {"upload", (dir / "none.txt").string(), "--purpose", "p"},
                             .env = env_for(ops, dir)});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("错误 [FILE_UPLOAD_ERROR]：上传文件不存在："), std::string::npos);

  auto bad_metadata = run_vendro(
      {.args = {"upload", file, "--purpose", "p", "--metadata", "[1]"}, .env = env_for(ops, dir)});
  EXPECT_EQ(bad_metadata.exit_code, 1);
  EXPECT_NE(bad_metadata.err.find("--metadata 必须是 JSON 对象"), std::string::npos);
  // Usage errors send nothing.
  auto before = ops.uploads().size();
  EXPECT_EQ(run_vendro({.args = {"upload", file}, .env = env_for(ops, dir)}).exit_code, 2);
  EXPECT_EQ(run_vendro({.args = {"upload", file, "--purpose", "p", "--public", "yes"},
                        .env = env_for(ops, dir)})
                .exit_code,
            2);
  // A default public flag from the environment is held to the same two values.
  for (const char* flag : {"yes", "true", "2", " "}) {
    auto env = env_for(ops, dir);
    env["VENDRO_FILE_UPLOAD_PUBLIC"] = flag;
    auto refused = run_vendro({.args = {"upload", file, "--purpose", "p"}, .env = env});
    EXPECT_EQ(refused.exit_code, 1) << flag;
    EXPECT_NE(refused.err.find("错误 [FILE_UPLOAD_ERROR]：VENDRO_FILE_UPLOAD_PUBLIC 只能是 0"),
              std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(ops.uploads().size(), before);
}

TEST(UploadCli, HostileInputAndAnswersEndInChineseErrors) {
  OpsStandIn ops;
  TempDir dir;
  write_file(dir / "a.txt", "x");
  std::string file = (dir / "a.txt").string();
  write_file(dir / "nul.json", std::string("{\"a\":1}\0{\"b\":2}", 15));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string metadata;
    std::string expect_err;
  };
  for (const Case& c : std::vector<Case>{
           {std::string(50000, '[') + std::string(50000, ']'), "错误 [JSON_TOO_DEEP]：--metadata"},
           {R"({"n": 1e400})", "错误 [JSON_NUMBER_OUT_OF_RANGE]：--metadata 中的数字超出"},
           {"@" + (dir / "nul.json").string(), "错误 [INVALID_INPUT]：--metadata 不是有效的 JSON"},
           {"@/dev/zero", "错误 [FILE_ERROR]：无法读取文件，这不是普通文件"},
           {"@" + (dir / "fifo").string(), "错误 [FILE_ERROR]：无法读取文件，这不是普通文件"}}) {
    SCOPED_TRACE(c.metadata.substr(0, 40));
    auto result = run_vendro({.args = {"upload", file, "--purpose", "p", "--metadata", c.metadata},
                              .env = env_for(ops, dir)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.expect_err), std::string::npos) << result.err;
  }
  EXPECT_TRUE(ops.uploads().empty());

  // A message from the server cannot drive the terminal.
  ops.answer(200, "{\"code\":1,\"msg\":\"无权限\\u001b]0;pwned\\u0007\\u001b[2J\"}");
  auto escaped = run_vendro({.args = {"upload", file, "--purpose", "p"}, .env = env_for(ops, dir)});
  EXPECT_NE(escaped.err.find("无权限]0;pwned[2J"), std::string::npos) << escaped.err;
  EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(escaped.err.find('\x07'), std::string::npos);

  // A password in the configured address never shows.
  auto env = env_for(ops, dir);
  env["VENDRO_OPS_URL"] = "http://ops:s3cret@127.0.0.1:1";
  auto refused = run_vendro({.args = {"upload", file, "--purpose", "p"}, .env = env});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("http://***@127.0.0.1:1"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("s3cret"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace vendro
