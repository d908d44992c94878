/*
 * Runs the openssl program to make a throwaway CA and a server certificate signed by it, then
 * serves HTTPS with that certificate from a background thread. TestCertificates links the two
 * steps: the server loads cert_file and key_file, while ca_file is left for the client. The
 * constructor binds, starts the thread and waits for it, so callers check ok first, then
 * running(), before they use Url(), which needs the bound port.
 */
#include "tests/fetch/tls_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/fetch/loopback_server.h"

namespace trelliq::testing {

TestCertificates MakeTestCertificates(const std::string& folder,
                                      const std::string& subject_alt_name) {
  TestCertificates certificates;
  certificates.ca_file = folder + "/ca.pem";
  certificates.cert_file = folder + "/server.pem";
  certificates.key_file = folder + "/server.key";
  {
    // The inner block closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream extensions(folder + "/server.ext");
    extensions << "subjectAltName=" << subject_alt_name << "\n"
               << "basicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n";
  }
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The cd lets the later steps use bare file names, and && stops the chain at the first failure.
  const std::string commands =
      "cd '" + folder + "' && " + "openssl req -x509" + ec +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Trelliq Test CA'" + " >/dev/null 2>&1 && " +
      "openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.2'" +
      " >/dev/null 2>&1 && " +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
      " -extfile server.ext -out server.pem >/dev/null 2>&1";
  certificates.ok = std::system(commands.c_str()) == 0;
  return certificates;
}

struct TlsServer::Impl {
  Impl(const TestCertificates& certificates)
      : server(certificates.cert_file.c_str(), certificates.key_file.c_str()) {}
  httplib::SSLServer server;
  std::thread thread;
  int port = 0;
};

TlsServer::TlsServer(const TestCertificates& certificates)
    : impl_(std::make_unique<Impl>(certificates)) {
  // Both early returns leave the thread unstarted, so running() stays false and the destructor
  // skips the join.
  if (!impl_->server.is_valid()) return;
  impl_->port = impl_->server.bind_to_any_port(kTestHost);
  if (impl_->port <= 0) return;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A listener that never starts ends this wait at the deadline instead of hanging the test.
  while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TlsServer::~TlsServer() {
  // stop() makes listen_after_bind() return; without it the join would wait forever.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool TlsServer::running() const { return impl_->server.is_running(); }

std::string TlsServer::Url(const std::string& path) const {
  return "https://" + std::string(kTestHost) + ":" + std::to_string(impl_->port) + path;
}

void TlsServer::Serve(const std::string& path, int status, const std::string& content_type,
                      const std::string& body) {
  // Copies status, body and content_type, because the handler runs after the caller's references
  // may be gone.
  impl_->server.Get(path, [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, content_type.c_str());
  });
}

}  // namespace trelliq::testing
