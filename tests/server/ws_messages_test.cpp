// The live connection's messages: the server's written byte for byte, the
// client's read with every rejection the editor's sloppiness can produce.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.hpp"
#include "server/live/messages.hpp"

namespace {

using common::json::OwnedValue;
using server::ClientMsg;
using server::read_client_msg;
using server::ServerMsg;

// Parses the JSON and copies its root into an owned value, so the result outlives the parsed
// document. EXPECT is used rather than ASSERT because ASSERT cannot return from a function with a
// non-void result.
OwnedValue info_of(const std::string& json) {
  auto doc = common::json::parse(json);
  EXPECT_TRUE(doc.ok()) << json;
  return common::json::to_owned(doc->root());
}

TEST(ServerMsgText, EachVariantInItsFixedForm) {
  struct Case {
    ServerMsg msg;
    std::string text;
  };
  // Edge values: the largest 32-bit frame rate, empty text, a null exit code, and a default
  // RunSummary whose lists are all empty.
  const Case cases[] = {
      {ServerMsg::Config{24}, R"({"type":"config","fps":24})"},
      {ServerMsg::Config{4294967295u}, R"({"type":"config","fps":4294967295})"},
      {ServerMsg::Output{"hello"}, R"({"type":"output","text":"hello"})"},
      {ServerMsg::Output{""}, R"({"type":"output","text":""})"},
      {ServerMsg::Error{"Traceback"}, R"({"type":"error","text":"Traceback"})"},
      {ServerMsg::Done{0}, R"({"type":"done","exit_code":0})"},
      {ServerMsg::Done{3}, R"({"type":"done","exit_code":3})"},
      // an exit status above 2147483647 read as a signed 32-bit number
      {ServerMsg::Done{static_cast<std::int32_t>(0xC0000005u)}, R"({"type":"done","exit_code":-1073741819})"},
      {ServerMsg::Done{std::nullopt}, R"({"type":"done","exit_code":null})"},
      {ServerMsg::FileChanged{"scenes/a.qmpy"}, R"({"type":"file_changed","path":"scenes/a.qmpy"})"},
      {server::RunSummary{},
       R"({"type":"tree","key_frames":[],"cue_frames":[],"frame_count":0,"scenes":[]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.msg.serialize(), c.text);
    // Also checks that type() names the "type" member and that this member starts at offset 1,
    // right after the opening brace.
    EXPECT_EQ(c.text.find(std::string("\"type\":\"") + std::string(c.msg.type()) + "\""), 1u) << c.text;
  }
}

TEST(ServerMsgText, StringsEscapeQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string in;
    std::string out;  // the JSON string, quotes included
  };
  const Case cases[] = {
      {"a\tb\"c\xc3\xa9", R"("a\tb\"cé")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xf0\x9f\x8e\xac", "\"\xf0\x9f\x8e\xac\""},
  };
  for (const Case& c : cases) {
    ServerMsg m = ServerMsg::Output{c.in};
    EXPECT_EQ(m.serialize(), R"({"type":"output","text":)" + c.out + "}");
  }
}

TEST(ServerMsgText, TreeWithScenesListsAndInfoInSortedOrder) {
  engine::SceneSummary intro;
  intro.name = "Intro \"1\"";
  intro.key_frames = {0, 4, 10};
  intro.cue_frames = {4, 0};
  intro.frame_count = 10;
  // The duplicate key "b" leaves its last value, 2.
  intro.info = info_of(R"({"b":1,"a":{"z":[1.0,2.5,-3,1e300],"y":null},"B":true,"é":"x","b":2})");
  engine::SceneSummary outro;
  outro.name = "Outro";
  outro.frame_count = 5;
  ServerMsg m = server::RunSummary{{0, 4, 10}, {0, 4, 10, 12}, 15, {intro, outro}};
  // Info keys come out in byte order: "B" (0x42) before "a" and "b", and "é" (its first byte is
  // 0xC3) last. Cue frames keep their given order [4,0]. 1.0 keeps its decimal point and 1e300 is
  // written 1e+300. A scene without info gets "info":null.
  EXPECT_EQ(m.serialize(),
            R"({"type":"tree","key_frames":[0,4,10],"cue_frames":[0,4,10,12],"frame_count":15,"scenes":[)"
            R"({"name":"Intro \"1\"","key_frames":[0,4,10],"cue_frames":[4,0],"frame_count":10,)"
            R"("info":{"B":true,"a":{"y":null,"z":[1.0,2.5,-3,1e+300]},"b":2,"é":"x"}},)"
            R"({"name":"Outro","key_frames":[],"cue_frames":[],"frame_count":5,"info":null}]})");
}

// Each double is written with a '.' or an 'e', so it reads back as a float even when it is whole,
// and it must parse back equal. The cases include the smallest subnormal and the largest finite
// double.
TEST(ServerMsgText, InfoNumbersReadBackAndStayFloats) {
  const double values[] = {0.1, 1.0 / 3.0, 1e-7, 123456789.125, -0.0, 5e-324, 1.7976931348623157e308};
  for (double v : values) {
    OwnedValue info;
    info.v = v;
    std::string out;
    common::JsonWriter w(out);
    server::serialize_info(w, info);
    EXPECT_TRUE(out.find_first_of(".e") != std::string::npos) << out;
    auto back = common::json::parse(out);
    ASSERT_TRUE(back.ok()) << out;
    EXPECT_EQ(back->root().as_f64(), v) << out;
  }
  OwnedValue nan;
  nan.v = std::numeric_limits<double>::quiet_NaN();
  std::string out;
  common::JsonWriter w(out);
  server::serialize_info(w, nan);
  // JSON has no NaN, so a NaN is written as null.
  EXPECT_EQ(out, "null");
}

TEST(ClientMsgText, AcceptedMessages) {
  struct Case {
    std::string text;
    ClientMsg msg;
  };
  // A run without "debug" gets debug false. "path" may be empty.
  const Case cases[] = {
      {R"({"type":"run","path":"scenes/a.qmpy"})", {ClientMsg::Run{"scenes/a.qmpy", false}}},
      {R"({"type":"run","path":"a.py","debug":true})", {ClientMsg::Run{"a.py", true}}},
      {R"({"type":"run","path":"a.py","debug":false})", {ClientMsg::Run{"a.py", false}}},
      // "type" last, escapes decoded, white space around the value
      {" \r\n\t{\"path\":\"s\\u00e9.py\",\"debug\":true,\"type\":\"run\"} \n",
       {ClientMsg::Run{"s\xc3\xa9.py", true}}},
      // other members ignored whatever their value; "is_debug" is not "debug"
      {R"({"type":"run","path":"a.py","is_debug":true,"x":[1,{"y":null}]})", {ClientMsg::Run{"a.py", false}}},
      {R"({"type":"run","path":""})", {ClientMsg::Run{"", false}}},
      {R"({"type":"terminate"})", {ClientMsg::Terminate{}}},
      // a terminate ignores every other member, "path" and "debug" included
      {R"({"path":1,"type":"terminate","debug":null,"path":"x"})", {ClientMsg::Terminate{}}},
  };
  // ASSERT per case, so a rejected text is reported before *got is read.
  for (const Case& c : cases) {
    std::optional<ClientMsg> got = read_client_msg(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.msg) << c.text;
  }
}

TEST(ClientMsgText, RejectedMessages) {
  // Rejected inputs: text that is not exactly one object, trailing bytes or commas, non-object
  // roots, "type" values of the wrong case or unknown, any duplicate key, a missing or wrongly
  // typed path or debug, and a lone surrogate escape. A run rejects duplicates, while a terminate
  // ignores a duplicated "path".
  const std::string cases[] = {
      "",
      "not json",
      R"({"type":"run","path":"a.py")",
      R"({"type":"run","path":"a.py"} x)",
      R"({"type":"run","path":"a.py"}{})",
      R"({"type":"terminate"},)",
      R"(["run","a.py"])",
      R"("run")",
      "null",
      R"({})",
      R"({"path":"a.py"})",
      R"({"type":"Run","path":"a.py"})",
      R"({"type":"TERMINATE"})",
      R"({"type":"stop"})",
      R"({"type":null})",
      R"({"type":1})",
      R"({"type":"run","type":"run","path":"a.py"})",
      R"({"type":"terminate","type":"terminate"})",
      R"({"type":"run"})",
      R"({"type":"run","path":null})",
      R"({"type":"run","path":3})",
      R"({"type":"run","path":"a.py","path":"a.py"})",
      R"({"type":"run","path":"a.py","debug":null})",
      R"({"type":"run","path":"a.py","debug":1})",
      R"({"type":"run","path":"a.py","debug":"true"})",
      R"({"type":"run","path":"a.py","debug":true,"debug":true})",
      R"({"type":"run","path":"\ud800"})",
  };
  for (const std::string& text : cases) EXPECT_FALSE(read_client_msg(text).has_value()) << text;
}

// An object holding 100 nested arrays, 101 levels deep, is accepted. At 201 levels it is rejected,
// so the reader's depth limit lies between those. It applies even inside members that are
// otherwise ignored.
TEST(ClientMsgText, NestingInIgnoredMembersIsBoundedByTheReader) {
  const std::string deep_ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(read_client_msg(R"({"type":"terminate","x":)" + deep_ok + "}").has_value());
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(read_client_msg(R"({"type":"terminate","x":)" + too_deep + "}").has_value());
}

}  // namespace
