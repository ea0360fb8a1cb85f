// Errors carry a kind and the system's errno beside their message; callers
// decide on the kind, so it has to survive every layer that passes the
// error on.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/os_error.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"

namespace {

using common::Error;
using common::ErrorKind;

TEST(ErrorKind, OsErrorsCarryTheirKindErrnoAndText) {
  struct Case {
    int errnum;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {ENOENT, ErrorKind::not_found, "No such file or directory (os error 2)"},
      {EEXIST, ErrorKind::exists, "File exists (os error 17)"},
      {EACCES, ErrorKind::access_denied, "Permission denied (os error 13)"},
      // Not a refusal that writing elsewhere could get round.
      {EPERM, ErrorKind::io, "Operation not permitted (os error 1)"},
      {EISDIR, ErrorKind::io, "Is a directory (os error 21)"},
      {ENOMEM, ErrorKind::io, "Cannot allocate memory (os error 12)"},
  };
  for (const Case& c : cases) {
    const Error e = common::os_error(c.errnum);
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.errnum, c.errnum) << c.message;
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.message, common::os_error_text(c.errnum));
  }
}

TEST(ErrorKind, PassingAnErrorOnKeepsItsKindAndErrno) {
  const Error inner = common::os_error(ENOENT);
  const Error outer = inner.prefixed("failed to read a.json: ").prefixed("scene 0: ");
  EXPECT_EQ(outer.message, "scene 0: failed to read a.json: No such file or directory (os error 2)");
  EXPECT_EQ(outer.kind, ErrorKind::not_found);
  EXPECT_EQ(outer.errnum, ENOENT);

  // A layer that knows what the failure means to its callers changes the
  // kind, never the words.
  const Error rekinded = Error(outer).as(ErrorKind::invalid_input);
  EXPECT_EQ(rekinded.message, outer.message);
  EXPECT_EQ(rekinded.kind, ErrorKind::invalid_input);
  EXPECT_EQ(rekinded.errnum, ENOENT);

  // What nobody tells apart is `other`, without an errno.
  const Error plain("not a regular file");
  EXPECT_EQ(plain.kind, ErrorKind::other);
  EXPECT_EQ(plain.errnum, 0);

  // Through a result and a propagation macro.
  auto fails = []() -> common::Result<int> { return common::os_error(EEXIST); };
  auto passes_on = [&]() -> common::Status {
    QM_TRY(int value, fails());
    (void)value;
    return {};
  };
  const common::Status passed = passes_on();
  ASSERT_FALSE(passed.ok());
  EXPECT_EQ(passed.error().kind, ErrorKind::exists);
  EXPECT_EQ(passed.error().errnum, EEXIST);
}

TEST(ErrorKind, TextThatIsNotUtf8) {
  const Error e = common::not_utf8_error();
  EXPECT_EQ(e.message, "stream did not contain valid UTF-8");
  EXPECT_EQ(e.kind, ErrorKind::invalid_data);
}

}  // namespace
