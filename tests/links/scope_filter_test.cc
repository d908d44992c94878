#include "pipeline/scope_filter.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trelliq::pipeline {
namespace {

TEST(ScopeMatchesTest, SingleScopeRule) {
  struct Case {
    const char* scope;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      // A bare host: that host and every host ending with it, any path.
      {"http://example.com", "http://example.com/a/b.html", true},
      {"http://example.com", "https://www.example.com:8443/x?y=1", true},
      {"http://example.com", "http://badexample.com/", true},  // plain suffix, no dot needed
      {"http://example.com", "http://example.org/", false},
      {"http://example.com", "http://example.com.cn/", false},
      // Host and "/": every non-empty path of exactly that host.
      {"http://example.com/", "http://example.com/a.html", true},
      {"http://example.com/", "http://example.com/", true},
      {"http://example.com/", "http://www.example.com/a.html", false},
      // A path is a plain text prefix.
      {"http://h.cn/blog", "http://h.cn/blog", true},
      {"http://h.cn/blog", "http://h.cn/blog/a.html", true},
      {"http://h.cn/blog", "http://h.cn/blog2/x", true},
      {"http://h.cn/blog", "http://h.cn/blo", false},
      {"http://h.cn/blog", "http://www.h.cn/blog/a.html", false},
      {"http://h.cn/blog", "http://h.cn/news/blog", false},
      // Query pieces: each one a substring of the URL's extra, any order.
      {"http://h.cn/list?a=1&b=2", "http://h.cn/list?b=2&a=1&c=3", true},
      {"http://h.cn/list?a=1&b=2", "http://h.cn/list?a=10&b=2", true},
      {"http://h.cn/list?a=1&b=2", "http://h.cn/list", false},
      {"http://h.cn/list?a=1&b=2", "http://h.cn/list?a=1", false},
      {"http://h.cn/list?a=1&b=2", "http://h.cn/list#xa=1b=2", true},
      {"http://h.cn/list?a=1&", "http://h.cn/list?a=1", true},  // a final "&" adds no piece
      {"http://h.cn/list?a=1&b=2", "http://h.cn/list/more?a=1&b=2", false},
      {"http://h.cn/list?a=1", "http://sub.h.cn/list?a=1", false},
      // A query without a path matches only the empty path.
      {"http://h.cn?a=1", "http://h.cn?a=1", true},
      {"http://h.cn?a=1", "http://h.cn/x?a=1", false},
      // Letter case never matters, on either side; scheme and port play no part.
      {"HTTP://Example.COM/Blog?Tag=News", "https://example.com:81/blog?tag=news&p=2", true},
      {"http://example.com/blog?tag=news", "HTTP://EXAMPLE.COM/BLOG?TAG=NEWS", true},
      {"http://h.cn/ÉTÉ", "http://h.cn/été/x.html", true},
      // A URL that cannot be taken apart matches no real scope.
      {"http://h.cn", "not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScopeMatches(c.url, c.scope), c.matches) << "scope " << c.scope << " url " << c.url;
  }
}

TEST(ScopeFilterTest, IncludeAndExcludeLists) {
  struct Case {
    std::vector<std::string> includeds;
    std::vector<std::string> excludeds;
    const char* url;
    bool filtered;
  };
  const Case cases[] = {
      {{}, {}, "http://any.where/x", false},
      {{}, {}, "http://localhost/x", true},
      {{}, {}, "http://LocalHost:8080/x", true},
      {{}, {}, "https://127.0.0.1/", true},
      {{}, {}, "http://127.0.0.2/", false},
      {{"http://localhost"}, {}, "http://localhost/x", true},  // loopback wins over any scope
      {{"http://a.cn", "http://b.cn/docs"}, {}, "http://b.cn/docs/1.html", false},
      {{"http://a.cn", "http://b.cn/docs"}, {}, "http://b.cn/news/1.html", true},
      {{"http://a.cn"}, {"http://a.cn/private"}, "http://a.cn/private/x", true},
      {{"http://a.cn"}, {"http://a.cn/private"}, "http://a.cn/public/x", false},
      {{}, {"http://ads.cn"}, "http://x.ads.cn/banner", true},
      {{}, {"http://ads.cn"}, "http://news.cn/", false},
      {{"http://a.cn"}, {}, "garbage", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFiltered(c.url, c.includeds, c.excludeds), c.filtered) << c.url;
  }
  EXPECT_TRUE(IsIncluded("http://x.cn/", {}));
  EXPECT_FALSE(IsExcluded("http://x.cn/", {}));
}

// The refusal of the machine's own 127.0.0.1 holds for every spelling that
// libcurl would connect there with; the rest of 127/8 stays reachable.
TEST(ScopeFilterTest, LoopbackInAnySpellingIsFiltered) {
  struct Case {
    const char* url;
    bool filtered;
  };
  const Case cases[] = {
      {"http://2130706433/", true},
      {"http://0177.0.0.1/", true},
      {"http://0x7f000001/", true},
      {"http://0x7f.1/", true},
      {"http://127.1/", true},
      {"http://127.0.1/", true},
      {"http://127.0.0.01/", true},
      {"http://%31%32%37.0.0.1/", true},
      {"http://127.0.0.1./", true},
      {"http://[::1]/", true},
      {"http://[0:0:0:0:0:0:0:1]:8080/", true},
      {"http://[::1%25lo]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://[::ffff:7f00:1]/", true},
      {"http://user@127.0.0.1/", true},
      {"http://LOCALHOST./x", true},
      {"http://%6C%6Fcalhost/", true},
      {"http://www.localhost/", true},
      {"http://0.0.0.0:80/", true},
      {"http://0/", true},
      {"http://[::]/", true},
      // Forms that the request's IDNA step turns into a loopback name.
      {"http://\uff11\uff12\uff17.\uff10.\uff10.\uff11/", true},  // full-width digits
      {"http://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54/", true},
      {"http://LOCALHOST\xe2/", true},  // a stray byte the host parts drop
      // Other addresses, loopback ones included.
      {"http://127.0.0.2/", false},
      {"http://127.2/", false},
      {"http://2130706434/", false},
      {"http://[::ffff:127.0.0.2]/", false},
      {"http://[::2]/", false},
      {"http://localhost.example/", false},
      {"http://notlocalhost/", false},
      {"http://10.0.0.1/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFiltered(c.url, {}, {}), c.filtered) << c.url;
  }
}

}  // namespace
}  // namespace trelliq::pipeline
