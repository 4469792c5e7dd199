#include "fslib/error/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace {

using VX::Error;

TEST(Error, FromErrnoKeepsTheCodeTheTextAndErrno) {
  struct Case {
    int errnum;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {ENOTEMPTY, "Directory not empty"},
      {EIO, "Input/output error"},
      {0, "Success"},
      {-1, "Unknown error -1"},
      {100000, "Unknown error 100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    errno = EBUSY;
    auto err = Error::fromErrno(c.errnum);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->domain(), "VX::SYSTEM");
    EXPECT_EQ(err->code(), c.errnum);
    EXPECT_EQ(err->message().str(), c.text);
    EXPECT_TRUE(err->userInfo().empty());
  }
}

TEST(Error, DefaultErrorIsEmpty) {
  Error err;
  EXPECT_EQ(err.domain(), "");
  EXPECT_TRUE(err.message().empty());
  EXPECT_EQ(err.code(), 0);
  EXPECT_TRUE(err.userInfo().empty());
  EXPECT_EQ(err.cause(), nullptr);
}

TEST(Error, TheFirstCauseAndTheFirstValueUnderAKeyStay) {
  auto err = Error::make(VX::ErrorDomain::fs(), -999998, quorbit::u8string("/Volumes/Data/file"));
  err->addCause(*Error::fromErrno(EACCES));
  err->addCause(*Error::fromErrno(ENOSPC));
  err->addUserInfo(VX::ErrorKey::suberr(), boost::any(Error()));
  ASSERT_NE(err->cause(), nullptr);
  EXPECT_EQ(err->cause()->code(), EACCES);

  err->addUserInfo(VX::ErrorKey::copySource(), boost::any(std::string("/a")));
  err->addUserInfo(VX::ErrorKey::copySource(), boost::any(std::string("/b")));
  EXPECT_EQ(boost::any_cast<std::string>(*err->userInfoValue("vx.fs.copy_source")), "/a");
  EXPECT_EQ(err->userInfoValue("vx.fs.copy_dest"), nullptr);
}

TEST(Error, ACopyInAnAnyHoldsAllFourFields) {
  Error inner("VX::SYSTEM", ENOENT, quorbit::u8string("No such file or directory"));
  Error outer(VX::ErrorDomain::backup(), -99997, quorbit::u8string("Bücher"));
  outer.addCause(inner);
  outer.addUserInfo(VX::ErrorKey::copyDest(), boost::any(std::string("/dest")));

  boost::any held(outer);
  // A later change of the original does not reach the copy.
  outer.addUserInfo("later", boost::any(1));
  const Error& copy = boost::any_cast<const Error&>(held);
  EXPECT_EQ(copy.domain(), "VX::BACKUP");
  EXPECT_EQ(copy.code(), -99997);
  EXPECT_EQ(copy.message().compare(quorbit::u8string("Bücher")), 0);
  EXPECT_EQ(copy.userInfo().size(), 2u);
  EXPECT_EQ(copy.userInfoValue("later"), nullptr);
  ASSERT_NE(copy.cause(), nullptr);
  EXPECT_EQ(copy.cause()->domain(), "VX::SYSTEM");
  EXPECT_EQ(copy.cause()->code(), ENOENT);
  EXPECT_EQ(boost::any_cast<std::string>(*copy.userInfoValue("vx.fs.copy_dest")), "/dest");
}

TEST(Error, SetErrorFillsOnlyAGivenOutParameter) {
  std::shared_ptr<Error> out;
  VX::setError(&out, Error::fromErrno(EPERM));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code(), EPERM);
  VX::setError(nullptr, Error::fromErrno(EPERM));
}

TEST(Error, ExceptionLoggersWriteOneLineToStandardOutput) {
  testing::internal::CaptureStdout();
  VX::logException(std::runtime_error("bad state"), 0);
  VX::logUnknownException(959);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception @ 0: bad state\nUnknown exception @ 959\n");
}

TEST(Error, LocalizedMessageAnswersTheTextItself) {
  EXPECT_EQ(VX::localizedMessage("Unknown error.").str(), "Unknown error.");
  EXPECT_EQ(VX::localizedMessage("Item does not exist.").str(), "Item does not exist.");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(VX::localizedMessage(nullptr).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception @ 45: u8string NULL\n");
}

}  // namespace
