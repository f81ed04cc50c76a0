#pragma once
// A desktop of the test's own for the mail and file helpers (xdg-utils): the
// XDG folders point into a temporary folder, one mail program is set up (a
// script that records the mail link it is given), and the desktop counts as
// graphical so that links are handed to applications. The environment is
// restored when the object goes.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

class TTestDesktop {
public:
  TTestDesktop() {
    namespace fs = std::filesystem;
    fs::create_directories(FDir.Path() / "data/applications");
    fs::create_directories(FDir.Path() / "config");
    Record = FDir.File("mail-link.txt");
    WriteFileBytes(FDir.File("mail.sh"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Record + "'\n");
    fs::permissions(FDir.File("mail.sh"), fs::perms::owner_all);
    WriteFileBytes(FDir.File("data/applications/testmail.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" + FDir.File("mail.sh") +
                       " %u\nMimeType=x-scheme-handler/mailto;\n");
    WriteFileBytes(FDir.File("config/mimeapps.list"),
                   "[Default Applications]\nx-scheme-handler/mailto=testmail.desktop\n");
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER", "DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = std::getenv(name)) FSaved.emplace_back(name, value);
      unsetenv(name);
    }
    setenv("XDG_DATA_HOME", FDir.File("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", FDir.File("config").c_str(), 1);
    setenv("XDG_DATA_DIRS", FDir.File("none").c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  }
  ~TTestDesktop() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "WAYLAND_DISPLAY"})
      unsetenv(name);
    for (const auto& [name, value] : FSaved)
      setenv(name.c_str(), value.c_str(), 1);
  }
  TTestDesktop(const TTestDesktop&) = delete;
  TTestDesktop& operator=(const TTestDesktop&) = delete;

  // The mail link the mail program was last given; empty when none.
  std::string MailLink() const { return ReadFileBytes(Record); }

  std::string Record;

private:
  TTempDir FDir;
  std::vector<std::pair<std::string, std::string>> FSaved;
};
