// The form-urlencoded decoder, typed query records and their refusals, path
// parameters, and the token check on requests built in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "server/http/extract.hpp"
#include "server/http/form.hpp"
#include "server/project_server/auth.hpp"

namespace {

namespace http = server::http;

// Builds a request with only its target set; every other field keeps its default, so the code
// under test sees nothing but the target's text, plus params where a test sets them.
http::Request request(const std::string& target) {
  http::Request r;
  r.target = target;
  return r;
}

// Returns the body only when it is held as bytes, and an empty string for any other alternative,
// so comparing with "" cannot tell an empty byte body from a body of another kind.
std::string body_of(const http::Response& r) {
  const auto* bytes = std::get_if<http::Response::Bytes>(&r.body);
  return bytes ? *bytes : std::string();
}

TEST(FormDecoding, LenientPairsAsTheQueryRulesSay) {
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  // Each row gives a raw query and the exact pairs it must yield, in their order, with duplicates
  // and empty keys or values kept as they stand.
  const std::vector<Case> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},          // empty pieces are skipped
      {"token", {{"token", ""}}},                       // no "=": empty value
      {"a=b=c", {{"a", "b=c"}}},                        // split at the first "="
      {"k+1=v+2", {{"k 1", "v 2"}}},                    // "+" is a space
      {"%74oken=%41%62%2B%2f", {{"token", "Ab+/"}}},    // escapes, either case
      {"a=%zz%4&b=%", {{"a", "%zz%4"}, {"b", "%"}}},    // broken escapes stay
      {"a=%00%ff", {{"a", std::string("\0\xff", 2)}}},  // bytes, not text
      {"=v", {{"", "v"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    // Copies each decoded pair into a plain std::pair so that order, count and content all compare
    // in one EXPECT_EQ.
    for (auto& p : http::parse_form(c.query)) got.emplace_back(p.key, p.value);
    EXPECT_EQ(got, c.pairs) << c.query;
  }
  // With false as its second argument the decoder keeps a literal "+", while the escape %2B still
  // decodes, so "a+b%2B" gives "a+b+".
  EXPECT_EQ(http::percent_decode("a+b%2B", false), "a+b+");  // paths keep "+"
}

// A query record: query_fields pairs each query key with a member pointer, and http::query fills
// the record through it; the refusal table shows the plain member is required and the optionals
// may be absent.
struct FramesQuery {
  // Not optional, so a query without "from" is refused with "missing field `from`"; the default 0
  // is never taken as the value.
  std::uint32_t from = 0;
  std::optional<float> scale;
  std::optional<std::string> name;
  std::optional<bool> flag;
  std::optional<std::int32_t> delta;

  static constexpr auto query_fields() {
    using Q = FramesQuery;
    return std::tuple{http::field("from", &Q::from), http::field("scale", &Q::scale),
                      http::field("name", &Q::name), http::field("flag", &Q::flag),
                      http::field("delta", &Q::delta)};
  }
};

TEST(QueryRecord, ReadsFieldsAndRefusesWithTheReasonOfTheFirstFault) {
  // Every refusal body starts with this text, and the reason follows it.
  const std::string prefix = "Failed to deserialize query string: ";
  struct Case {
    std::string target;
    std::string refusal;  // empty: accepted
  };
  // Bounds rows: 4294967295 is the largest uint32 and is accepted, one more is refused; delta's
  // rows lie one below and one above int32's range. "%2B7" is accepted because the escape gives a
  // leading "+", while a literal "+" becomes a space and fails.
  const std::vector<Case> cases = {
      {"/f?from=3", ""},
      {"/f?from=%2B7&token=x&token=y", ""},             // unknown keys are ignored, even twice
      {"/f?from=+7", "invalid digit found in string"},  // "+" is a space
      {"/f", "missing field `from`"},
      {"/f?scale=2", "missing field `from`"},
      {"/f?from=", "cannot parse integer from empty string"},
      {"/f?from=x1", "invalid digit found in string"},
      {"/f?from=-1", "invalid digit found in string"},
      {"/f?from=1.0", "invalid digit found in string"},
      {"/f?from=4294967295", ""},
      {"/f?from=4294967296", "number too large to fit in target type"},
      {"/f?from=1&from=2", "duplicate field `from`"},
      {"/f?from=1&scale=abc", "invalid float literal"},
      {"/f?from=1&scale=", "cannot parse float from empty string"},
      {"/f?scale=abc&from=x", "invalid float literal"},  // the query's order decides
      {"/f?from=1&scale=0x10", "invalid float literal"},
      {"/f?from=1&scale=1e", "invalid float literal"},
      {"/f?from=1&scale=.", "invalid float literal"},
      {"/f?from=1&flag=yes", "provided string was not `true` or `false`"},
      {"/f?from=1&delta=-2147483649", "number too small to fit in target type"},
      {"/f?from=1&delta=2147483648", "number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    auto got = http::query<FramesQuery>(request(c.target));
    if (c.refusal.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is read only on a
      // refused result.
      EXPECT_TRUE(got.ok()) << c.target << ": " << body_of(got.error());
    } else {
      // ASSERT ends the test on an accepted result, so the error() reads below never run on one.
      ASSERT_FALSE(got.ok()) << c.target;
      EXPECT_EQ(got.error().status, 400u);
      EXPECT_EQ(body_of(got.error()), prefix + c.refusal) << c.target;
      EXPECT_EQ(got.error().header("content-type"), std::optional<std::string_view>(http::kTextPlain));
    }
  }
}

TEST(QueryRecord, ValuesAsParsed) {
  // Worked values: "-2.5e1" is -25, "+" and %20 each give a space, and the two escapes after them
  // are kept as their bytes.
  auto got =
      http::query<FramesQuery>(request("/f?from=12&scale=-2.5e1&name=a+b%20%C3%A9&flag=true&delta=-3"));
  ASSERT_TRUE(got.ok());
  // Moves the record out of the result, which is used no further.
  FramesQuery q = std::move(got).value();
  EXPECT_EQ(q.from, 12u);
  EXPECT_EQ(q.scale, std::optional<float>(-25.0f));
  EXPECT_EQ(q.name, std::optional<std::string>("a b \xc3\xa9"));
  EXPECT_EQ(q.flag, std::optional<bool>(true));
  EXPECT_EQ(q.delta, std::optional<std::int32_t>(-3));

  // Float parsing accepts the inf and NaN spellings, while "0x10", "1e" and "." were refused in
  // the table above.
  auto f = http::parse_value<float>("inf");
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(std::isinf(*f));
  f = http::parse_value<float>("NaN");
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(std::isnan(*f));
  f = http::parse_value<float>("1e39");  // beyond the range: infinity
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(std::isinf(*f));
  // A digit on one side of the point is enough: "5." is 5 and ".5" is 0.5; only a lone "." was
  // refused.
  f = http::parse_value<float>("5.");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, 5.0f);
  f = http::parse_value<float>(".5");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, 0.5f);
  // Unlike parse_form, which kept "%00%ff" as raw bytes, a string value is never refused for bad
  // UTF-8; each bad byte is replaced.
  auto s = http::parse_value<std::string>("\xff");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "\xef\xbf\xbd");  // not UTF-8: U+FFFD
  // A value that does not fit is the request's fault, whatever its type.
  EXPECT_EQ(http::parse_value<double>("x").error().kind, common::ErrorKind::invalid_input);
  // Only the words true and false are booleans, so "1" is refused like any other bad input.
  EXPECT_EQ(http::parse_value<bool>("1").error().kind, common::ErrorKind::invalid_input);
  EXPECT_EQ(http::parse_value<std::int64_t>("").error().kind, common::ErrorKind::invalid_input);
}

// The refusal names the raw value and the type as `u32`, with its own "Invalid URL: " prefix
// rather than the query prefix.
TEST(PathParameter, ParsedOrRefusedWithTheValueAndTheType) {
  http::Request r = request("/frame/abc");
  // params is set directly; the target is not matched against any route here.
  r.params = {{"n", "abc"}};
  auto bad = http::path_param<std::uint32_t>(r, "n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().status, 400u);
  EXPECT_EQ(body_of(bad.error()), "Invalid URL: Cannot parse `abc` to a `u32`");

  // Path parameters are percent-decoded before they are parsed: "%34%32" reads as "42".
  r.params = {{"n", "%34%32"}};
  auto good = http::path_param<std::uint32_t>(r, "n");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 42u);
}

// The media type matches without regard to case and ignores anything after ";"; a subtype of
// "json" or one ending in "+json" matches, but "+json" with nothing before it, a "json" prefix or
// another type does not, and an absent header never does.
TEST(JsonContentType, JsonAndPlusJsonWithParameters) {
  EXPECT_TRUE(http::is_json_content_type("application/json"));
  EXPECT_TRUE(http::is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(http::is_json_content_type("application/vnd.api+json"));
  EXPECT_FALSE(http::is_json_content_type(std::nullopt));
  EXPECT_FALSE(http::is_json_content_type("text/json"));
  EXPECT_FALSE(http::is_json_content_type("application/jsonx"));
  EXPECT_FALSE(http::is_json_content_type("application/+json"));
}

TEST(TokenCheck, OnlyTheExactTokenOnceGetsThrough) {
  // The token holds "+" and "/", so the table can tell a literal "+" (read as a space) from %2B,
  // and "/" from %2F.
  const server::AppState state(server::ProjectConfig{}, "Ab3+Zz9/x");
  struct Case {
    std::string target;
    unsigned status;  // 0: let through
  };
  // Keys are percent-decoded but compared with case (tok%65n passes, Token fails), and escape
  // digits may be in either case; a repeated token key is refused with 400 even when both copies
  // are right, and that refusal comes before any check of a wrong value.
  const std::vector<Case> cases = {
      {"/frames", 401},
      {"/frames?", 401},
      {"/frames?token", 401},
      {"/frames?token=", 401},
      {"/frames?token=wrong", 401},
      {"/frames?Token=Ab3%2BZz9/x", 401},
      {"/frames?token=Ab3+Zz9/x", 401},     // "+" reads as a space
      {"/frames?token=Ab3%2BZz9/", 401},    // a prefix
      {"/frames?token=Ab3%2BZz9/xx", 401},  // longer
      {"/frames?token=Ab3%2BZz9%2Fx", 0},
      {"/frames?from=0&token=Ab3%2bZz9/x&to=3", 0},
      {"/frames?tok%65n=Ab3%2BZz9/x", 0},
      {"/frames?token=Ab3%2BZz9/x&token=Ab3%2BZz9/x", 400},
      {"/frames?token=wrong&token=Ab3%2BZz9/x", 400},
  };
  for (const Case& c : cases) {
    // An empty optional lets the request through; otherwise it holds the response to send instead.
    auto answer = server::auth_middleware(state, request(c.target));
    if (c.status == 0) {
      EXPECT_FALSE(answer) << c.target;
      continue;
    }
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    // A 401 carries an empty body and no headers at all, while a 400 reuses the query refusal
    // text.
    if (c.status == 401) {
      EXPECT_EQ(body_of(*answer), "") << c.target;
      EXPECT_TRUE(answer->headers.empty()) << c.target;
    } else {
      EXPECT_EQ(body_of(*answer), "Failed to deserialize query string: duplicate field `token`");
    }
  }
}

TEST(TokenCheck, ConstantTimeEqualityIsPlainEquality) {
  // Only results are checked here, not timing: a differing byte, a shorter, longer or empty string
  // all compare unequal.
  EXPECT_TRUE(server::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(server::constant_time_equal("abd", "abc"));
  EXPECT_FALSE(server::constant_time_equal("ab", "abc"));
  EXPECT_FALSE(server::constant_time_equal("abcd", "abc"));
  EXPECT_FALSE(server::constant_time_equal("", "abc"));
  // The length of 4 keeps the trailing NUL, so the lengths differ; a comparison that stopped at
  // the first NUL would call these equal.
  EXPECT_FALSE(server::constant_time_equal(std::string("abc\0", 4), "abc"));
}

}  // namespace
