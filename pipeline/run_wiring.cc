#include "pipeline/run_wiring.h"

#include <curl/curl.h>
#include <sqlite3.h>
#include <unicode/uversion.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/program_paths.h"
#include "base/program_settings.h"
#include "pipeline/pipeline.h"

namespace trelliq::pipeline {

engine::ProcessorFactory MakeRunPipelineFactory(
    std::function<void(const std::string&)> on_warning) {
  return [on_warning =
              std::move(on_warning)](task::CrawlTask&) -> std::unique_ptr<engine::UrlProcessor> {
    PipelineOptions options;
    options.program = ReadProgramSettings();
    if (on_warning) {
      // The pipeline names the file and the cause; the lead says what it
      // means for the run.
      options.on_warning = [on_warning](const std::string& message) {
        on_warning("Cookie 读写出了问题，运行照常继续：" + message);
      };
    }
    const std::string data_dir = UserDataDir();
    if (MakeDirectories(data_dir)) {
      options.cookie_jar_path = data_dir + "/cookies.txt";
    } else if (on_warning) {
      // Without its folder the jar can be neither read nor written; the run
      // still has the browser's cookies.
      on_warning("无法创建保存 Cookie 的文件夹：" + data_dir +
                 "（本次运行不读取也不保存以前运行得到的 Cookie；请检查该位置的权限）");
    }
    return CreatePipeline(options);
  };
}

std::vector<std::string> LibraryVersions() {
  std::vector<std::string> versions;
  versions.push_back(std::string("SQLite ") + sqlite3_libversion());
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string curl_text = std::string("libcurl ") + (curl && curl->version ? curl->version : "?");
  if (curl && curl->ssl_version) curl_text += std::string(" (") + curl->ssl_version + ")";
  versions.push_back(curl_text);
  UVersionInfo icu;
  u_getVersion(icu);
  char icu_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(icu, icu_text);
  versions.push_back(std::string("ICU ") + icu_text);
  versions.push_back(std::string("zlib ") + zlibVersion());
  return versions;
}

}  // namespace trelliq::pipeline
