// An HTTPS server on 127.0.0.2 with a certificate from a CA the test makes.
#pragma once

#include <memory>
#include <string>

namespace trelliq::testing {

struct TestCertificates {
  std::string ca_file;    // the CA certificate (PEM): the bundle a client trusts
  std::string cert_file;  // the server's certificate for IP 127.0.0.2, signed by the CA
  std::string key_file;
  bool ok = false;
};

// Makes a CA and a server certificate for `subject_alt_name` in `folder`
// with the openssl program.
TestCertificates MakeTestCertificates(const std::string& folder,
                                      const std::string& subject_alt_name = "IP:127.0.0.2");

class TlsServer {
 public:
  explicit TlsServer(const TestCertificates& certificates);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  bool running() const;
  // "https://127.0.0.2:<port>" followed by path.
  std::string Url(const std::string& path) const;
  void Serve(const std::string& path, int status, const std::string& content_type,
             const std::string& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelliq::testing
