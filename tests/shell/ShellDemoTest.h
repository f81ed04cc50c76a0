#pragma once
// A test suite on a shell demo setup: each test starts on the setup as it was
// made, as it does when CTest runs it in a process of its own; when the
// suite's tests run one after another in one process, each after the first
// gets a new copy.

#include <gtest/gtest.h>

#include "tests/shell/ShellTestSupport.h"
#include "tests/support/ProgramDBTemplate.h"

class ShellDemoTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    UsePrivateFirebirdLocks();
    Demo = new TShellDemo;
    TestsStarted = 0;
  }
  static void TearDownTestSuite() {
    delete Demo;
    Demo = nullptr;
  }
  // The setup was made, and its folders are the session's. A fixture's own
  // SetUp calls this first and stops at a fatal failure.
  void SetUp() override {
    if (TestsStarted++ > 0) {
      delete Demo;
      Demo = new TShellDemo;
    }
    ASSERT_EQ("", Demo->Problem);
    Demo->UseFolders();
  }

  static inline TShellDemo* Demo = nullptr;
  static inline int TestsStarted = 0;
};
