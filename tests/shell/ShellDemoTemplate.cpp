// Makes the demo setup that the gui and dbus tests copy (WriteShellDemo in
// ShellTestSupport.h), once per build (target shell_demo_template):
//
//   shell-demo-template DEST REPORTS
//
// DEST is replaced; REPORTS is the folder of the demo's saved reports.

#include <filesystem>
#include <iostream>

#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellTestSupport.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: shell-demo-template DEST REPORTS" << std::endl;
    return 2;
  }
  std::error_code error;
  std::filesystem::remove_all(argv[1], error);
  TDemoLayout layout(argv[1]);
  const std::string problem = WriteShellDemo(layout, argv[2]);
  if (!problem.empty()) {
    std::cerr << "shell-demo-template: " << problem << std::endl;
    return 1;
  }
  return 0;
}
