#pragma once
// A test suite on one shell demo setup, made once for all the suite's tests.

#include <gtest/gtest.h>

#include "tests/shell/ShellTestSupport.h"
#include "tests/support/ProgramDBTemplate.h"

class ShellDemoTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    UsePrivateFirebirdLocks();
    Demo = new TShellDemo;
  }
  static void TearDownTestSuite() {
    delete Demo;
    Demo = nullptr;
  }
  // The setup was made, and its folders are the session's. A fixture's own
  // SetUp calls this first and stops at a fatal failure.
  void SetUp() override {
    ASSERT_EQ("", Demo->Problem);
    Demo->UseFolders();
  }

  static inline TShellDemo* Demo = nullptr;
};
