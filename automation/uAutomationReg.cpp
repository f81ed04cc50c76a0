/*
 * Builds two files under the user's D-Bus data folder from fixed texts and the program's path, and
 * removes them again. Both locations are worked out from the environment on each call, so
 * unregistering finds what registering wrote only while XDG_DATA_HOME and HOME are unchanged.
 */
#include "automation/uAutomationReg.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "automation/uAutomationFiles.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksStringFuncs.h"

namespace fs = std::filesystem;

namespace {

std::string DataHome() {
  const char* value = std::getenv("XDG_DATA_HOME");
  // Relative base folders are ignored, as the base-directory rules ask.
  if (value && value[0] == '/') return value;
  // With HOME unset or empty the result is "//.local/share", a folder under the root.
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "/") + "/.local/share";
}

// The path as one word of the activation file's Exec line, whose words are
// split the way a shell splits them.
std::string ExecWord(const std::string& path) {
  if (path.find_first_of(" \t'\"\\$`") == std::string::npos) return path;
  // Within single quotes only the quote itself needs care: it closes the quoting, adds an escaped
  // quote and opens it again, so /opt/it's becomes '/opt/it'\''s'.
  return "'" + StringReplace(path, "'", "'\\''", rfReplaceAll) + "'";
}

} // namespace

std::string AutomationDataFolder() {
  return DataHome() + "/dbus-1";
}

std::string ServiceFilePath() {
  return AutomationDataFolder() + "/services/" + AutomationServiceName + ".service";
}

std::string InterfaceFilePath() {
  return AutomationDataFolder() + "/interfaces/" + AutomationInterfaceName + ".xml";
}

std::string ServiceFileText(const std::string& programPath) {
  return StringReplace(ServiceFileTemplate, "@PROGRAM@", ExecWord(programPath), rfReplaceAll);
}

std::string InterfaceDescriptionText() {
  return InterfaceDescription;
}

std::string InterfaceElementText() {
  const std::string text = InterfaceDescription;
  const std::size_t start = text.find("<interface ");
  const std::string endTag = "</interface>";
  const std::size_t end = text.rfind(endTag);
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  // The length takes in the closing tag: a start of 100 and an end of 400 give 400 + 12 - 100 =
  // 312 characters.
  return text.substr(start, end + endTag.size() - start) + "\n";
}

int RegisterAutomationServer(const std::string& programPath, std::string& message) {
  // A newline in the path would end the Exec line early and turn the rest into a line of its own.
  if (programPath.empty() || programPath[0] != '/' || programPath.find('\n') != std::string::npos) {
    message = "The automation server cannot be registered: the program's path '" + programPath +
              "' is not an absolute path";
    return 1;
  }
  const std::string serviceFile = ServiceFilePath();
  const std::string interfaceFile = InterfaceFilePath();
  try {
    for (const std::string& file : {serviceFile, interfaceFile}) {
      std::error_code error;
      // A folder that already exists leaves the error clear, so registering again succeeds.
      fs::create_directories(fs::path(file).parent_path(), error);
      if (error)
        throw Exception("The folder " + fs::path(file).parent_path().string() +
                        " cannot be made: " + error.message());
    }
    SafeSaveFile(serviceFile, ServiceFileText(programPath));
    SafeSaveFile(interfaceFile, InterfaceDescriptionText());
  } catch (const std::exception& e) {
    message = std::string("The automation server cannot be registered: ") + e.what();
    return 1;
  }
  message = "The automation server " + std::string(AutomationServiceName) + " is registered: " + serviceFile +
            " starts " + programPath + " /AUTOMATION";
  return 0;
}

int UnregisterAutomationServer(std::string& message) {
  for (const std::string& file : {ServiceFilePath(), InterfaceFilePath()}) {
    std::error_code error;
    // A missing file sets no error. A real failure returns at once, so the interface file is not
    // tried when the activation file cannot be removed.
    fs::remove(file, error);
    if (error) {
      message =
          "The automation server cannot be unregistered: " + file + " cannot be removed: " + error.message();
      return 1;
    }
  }
  message = "The automation server " + std::string(AutomationServiceName) + " is no longer registered";
  return 0;
}
