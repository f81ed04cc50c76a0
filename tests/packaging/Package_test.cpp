// The Debian package of this build: CPack's DEB generator makes it; it holds
// the programs, the desktop entry, the icon, the metainfo and the D-Bus
// interface description, declares the libraries and engines the programs
// need, its desktop entry and metainfo pass their validators, and a program
// unpacked from it into a scratch root starts from there.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "tests/support/TestSupport.h"

namespace {

struct TCommand {
  int Status = -1;
  std::string Output;
};

// Runs a shell command line; its standard output and error together.
TCommand RunCommand(const std::string& commandLine) {
  TCommand result;
  FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.Output.append(buffer, got);
  const int status = pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

TEST(Package, HoldsTheProgramsAndTheirDesktopFilesAndStartsFromAScratchRoot) {
  TTempDir folder;
  // zstd: the quickest of the generator's compressions for a sanitizer build.
  const TCommand made =
      RunCommand(std::string(QUORIN_CPACK) + " -G DEB --config " + Quote(QUORIN_CPACK_CONFIG) + " -B " +
                 Quote(folder.Path().string()) + " -D CPACK_DEBIAN_COMPRESSION_TYPE=zstd");
  ASSERT_EQ(0, made.Status) << made.Output;
  std::string deb;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_NE("", deb) << made.Output;

  const TCommand contents = RunCommand("dpkg-deb --contents " + Quote(deb));
  ASSERT_EQ(0, contents.Status) << contents.Output;
  for (const char* file :
       {"./usr/bin/quorin\n", "./usr/bin/quorin-run\n", "./usr/bin/quorin-demogen\n",
        "./usr/bin/quorin-hostadmin\n", "./usr/share/applications/org.kestrin.Quorin.desktop\n",
        "./usr/share/icons/hicolor/scalable/apps/org.kestrin.Quorin.svg\n",
        "./usr/share/icons/hicolor/48x48/apps/org.kestrin.Quorin.png\n",
        "./usr/share/metainfo/org.kestrin.Quorin.metainfo.xml\n",
        "./usr/share/dbus-1/interfaces/org.kestrin.Quorin.KsQuorinLib.xml\n",
        "./usr/share/quorin/programdb/firebird.sql\n"})
    EXPECT_NE(std::string::npos, contents.Output.find(file)) << file;

  const TCommand depends = RunCommand("dpkg-deb --field " + Quote(deb) + " Depends");
  ASSERT_EQ(0, depends.Status) << depends.Output;
  for (const char* package : {"libsqlite3-0", "libfbclient2", "libodbc2", "libqt6widgets6", "libqt6dbus6",
                              "firebird3.0-server-core", "qt6-qpa-plugins"})
    EXPECT_NE(std::string::npos, depends.Output.find(package)) << package << " in " << depends.Output;

  const std::string root = folder.File("root");
  const TCommand unpacked = RunCommand("dpkg -x " + Quote(deb) + " " + Quote(root));
  ASSERT_EQ(0, unpacked.Status) << unpacked.Output;
  const TCommand desktop = RunCommand("desktop-file-validate " +
                                      Quote(root + "/usr/share/applications/org.kestrin.Quorin.desktop"));
  EXPECT_EQ(0, desktop.Status) << desktop.Output;
  const TCommand metainfo = RunCommand("appstreamcli validate --no-net " +
                                       Quote(root + "/usr/share/metainfo/org.kestrin.Quorin.metainfo.xml"));
  EXPECT_EQ(0, metainfo.Status) << metainfo.Output;

  const TCommand version = RunCommand("env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 " +
                                      Quote(root + "/usr/bin/quorin-run") + " --version");
  EXPECT_EQ(0, version.Status) << version.Output;
  EXPECT_EQ(0u, version.Output.rfind(std::string("quorin-run ") + QUORIN_VERSION + "\n", 0))
      << version.Output;
}

} // namespace
