// Debian's nginx serving a folder on 127.0.0.2 and a free port, with the
// sample site's configuration (samples/nginx.conf.in), run as a child
// process of the test (daemon off) and stopped by its process id.
#pragma once

#include <memory>
#include <string>

#include "tests/cli/subprocess.h"

namespace trelliq::testing {

class NginxServer {
 public:
  // The nginx executable, or empty when it is not installed.
  static std::string Executable();

  // Starts nginx on `root`, keeping its files in `run_folder`. Check
  // started() and error().
  NginxServer(const std::string& root, const std::string& run_folder);
  ~NginxServer();  // stops nginx
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool started() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "http://127.0.0.2:<port>"
  std::string Origin() const;

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string error_;
};

}  // namespace trelliq::testing
