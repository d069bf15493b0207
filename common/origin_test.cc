#include "common/origin.h"

#include <gtest/gtest.h>

#include "tests/support/web.h"

namespace kiv {
namespace {

TEST(HostAllowed, OnlyTheBoxsOwnNames) {
  const std::vector<testing::HostCase> cases = testing::host_cases();
  ASSERT_GT(cases.size(), 20u);
  for (const testing::HostCase& c : cases)
    EXPECT_EQ(host_allowed(c.host, testing::kCaseOwnName, testing::kCaseAllowed), c.allowed)
        << c.host;
  EXPECT_FALSE(host_allowed("", "nas", ""));
  // A full host name: its first label counts as the box's name too.
  EXPECT_TRUE(host_allowed("nas.lan", "nas.example.org", ""));
  EXPECT_TRUE(host_allowed("nas.example.org", "nas.example.org", ""));
  EXPECT_FALSE(host_allowed("example.org", "nas.example.org", ""));
  // No host name of its own: names in the list still pass, nothing else.
  EXPECT_FALSE(host_allowed("anything", "", ""));
  EXPECT_TRUE(host_allowed("box.test:81", "", "box.test"));
}

TEST(SentFromElsewhere, BrowserMarksDecide) {
  using O = std::optional<std::string_view>;
  struct Case {
    const char* what;
    O fetch_site, origin, referer;
    bool refused;
  };
  const O none;
  const Case cases[] = {
      {"tool: no marks at all", none, none, none, false},
      {"page of the box", "same-origin", none, "http://box:8080/", false},
      {"typed address", "none", none, none, false},
      {"other site", "cross-site", "http://evil.example", none, true},
      {"other port, same site", "same-site", none, none, true},
      {"fetch metadata decides first", "same-origin", "http://evil.example", none, false},
      {"same origin", none, "http://box:8080", none, false},
      {"same origin, other case", none, "HTTP://BOX:8080", none, false},
      {"other origin", none, "http://evil.example", "http://box:8080/", true},
      {"other port", none, "http://box:8081", none, true},
      {"https origin for an http host", none, "https://box:8080", none, false},
      {"opaque origin", none, "null", none, true},
      {"referer of the box", none, none, "http://box:8080/index.html?x", false},
      {"referer elsewhere", none, none, "http://evil.example/box:8080", true},
      {"referer with the box as user", none, none, "http://box:8080@evil.example/", true},
      // Passes here; the page header keeps such a request out.
      {"browser with its referer suppressed", none, none, none, false},
  };
  for (const Case& c : cases) {
    RequestEdge edge{"box:8080", c.fetch_site, c.origin, c.referer};
    EXPECT_EQ(sent_from_elsewhere(edge), c.refused) << c.what;
  }
  // The default port is the same origin with or without its number.
  EXPECT_FALSE(sent_from_elsewhere({"box", none, "http://box:80", none}));
  EXPECT_FALSE(sent_from_elsewhere({"box:80", none, "http://box", none}));
  EXPECT_TRUE(sent_from_elsewhere({none, none, "http://box", none}));
  // A Host that is more than host:port is nobody's page (found by fuzz_origin).
  EXPECT_TRUE(sent_from_elsewhere({"box?x:80", none, none, "http://box/"}));
}

}  // namespace
}  // namespace kiv
