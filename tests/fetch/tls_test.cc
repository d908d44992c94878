// HTTPS: certificates are verified, here against a CA the test makes; a
// certificate nobody vouches for fails the URL with libcurl's number.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/url_helpers.h"
#include "pipeline/pipeline.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/fetch/tls_server.h"

namespace trelliq::pipeline {
namespace {

// Each test gets its own CA, certificate and server. Members are destroyed in reverse order, so
// the server goes before the folder that holds its certificate files.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificates_ = testing::MakeTestCertificates(certificate_dir_.path());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_TRUE(certificates_.ok) << "the openssl program made no certificates";
    server_ = std::make_unique<testing::TlsServer>(certificates_);
    ASSERT_TRUE(server_->running());
    server_->Serve("/missing", 404, "text/html", "<html>gone</html>");
    options_.home_dir = layout_.dir().path();
  }

  // Builds a new pipeline for each call, so a test can change options_ right up to the fetch. The
  // URL is always on the fixture's server_.
  testing::FiledRecord Fetch(const PipelineOptions& options, const std::string& path) {
    auto pipeline = CreatePipeline(options);
    testing::RecordingSink sink(layout_.task(), testing::QuickSettings());
    store::UrlRecord record = testing::QueuedRecord(server_->Url(path));
    pipeline->ProcessUrl(sink, record);
    return sink.Only();
  }

  testing::ScratchDir certificate_dir_;
  testing::TestCertificates certificates_;
  std::unique_ptr<testing::TlsServer> server_;
  testing::TaskLayout layout_;
  PipelineOptions options_;
};

TEST_F(TlsTest, ATrustedCertificateIsAnswered) {
  options_.ca_bundle_path = certificates_.ca_file;
  testing::FiledRecord filed = Fetch(options_, "/missing");
  // The 404 can only come from the server's HTTP answer, so it shows that the handshake succeeded;
  // a failed verification would file 60 instead.
  EXPECT_EQ(filed.table, testing::Filed::kPage);
  EXPECT_EQ(filed.record.status_code, 404u);
}

TEST_F(TlsTest, AnUntrustedCertificateFailsTheUrl) {
  // The system's CA store knows nothing of the test's CA.
  testing::FiledRecord filed = Fetch(options_, "/missing");
  EXPECT_EQ(filed.table, testing::Filed::kFailed);
  EXPECT_EQ(filed.record.status_code, 60u);  // CURLE_PEER_FAILED_VERIFICATION
  EXPECT_EQ(filed.record.reason.view(), DescribeCode(60));
  // Without this check, an empty reason would pass the comparison above if DescribeCode(60) were
  // empty too.
  EXPECT_FALSE(filed.record.reason.empty());
}

TEST_F(TlsTest, TheCertificateMustNameTheHost) {
  // Signed by the trusted CA, but for another name than 127.0.0.2.
  testing::ScratchDir other_dir;
  testing::TestCertificates other =
      testing::MakeTestCertificates(other_dir.path(), "DNS:example.com");
  ASSERT_TRUE(other.ok);
  // Binds a port of its own, so it runs beside the fixture's server.
  testing::TlsServer misnamed(other);
  ASSERT_TRUE(misnamed.running());
  misnamed.Serve("/missing", 404, "text/html", "<html>gone</html>");
  // Trusting this CA leaves the name as the only mismatch. With the fixture's CA, the 60 could
  // come from the unknown issuer and prove nothing about names.
  options_.ca_bundle_path = other.ca_file;
  auto pipeline = CreatePipeline(options_);
  testing::RecordingSink sink(layout_.task(), testing::QuickSettings());
  store::UrlRecord record = testing::QueuedRecord(misnamed.Url("/missing"));
  pipeline->ProcessUrl(sink, record);
  EXPECT_EQ(sink.Only().table, testing::Filed::kFailed);
  EXPECT_EQ(sink.Only().record.status_code, 60u);
}

}  // namespace
}  // namespace trelliq::pipeline
