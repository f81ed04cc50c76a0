// Downloads from a web server of the test's own on 127.0.0.1: a served
// folder, and routes that fail in the ways a real server or network does.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/ksDownload.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs the server on a thread of its own for each test. The routes are registered and the port is
// bound before that thread starts, so a test can send requests as soon as SetUp returns. Downloads
// go to a folder separate from the served one, which lets the tests count its entries to detect
// leftovers.
class DownloadTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(Served.Path() / "folder");
    std::ofstream(Served.File("folder/Index Ü&.kqr"), std::ios::binary) << "index body";
    ASSERT_TRUE(Server.set_mount_point("/files", Served.File("folder")));
    Server.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
      // Promises 1000 bytes, sends 10 and drops the connection.
      response.set_content_provider(1000, "application/octet-stream",
                                    [](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset == 0) sink.write("0123456789", 10);
                                      return false;
                                    });
    });
    Server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/passwd");
    });
    Server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("ftp://127.0.0.1/x");
    });
    // The handler reads Base when a request arrives, not when the route is registered; Base is
    // filled in further down, before the server thread starts.
    Server.Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(Base + "/files/" + URLEncodeSegment("Index Ü&.kqr"));
    });
    // Each answer points to the next number, /loop/0 to /loop/1 and so on, so no address repeats
    // and only a limit on the number of redirects ends the chain.
    Server.Get(R"(/loop/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
      response.set_redirect(Base + "/loop/" + std::to_string(std::stoi(request.matches[1]) + 1));
    });
    Server.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      // One chunk, then nothing until the test ends.
      response.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        // The first call sends one byte, so the next comes with offset 1 and goes on to the wait.
        if (offset == 0) return sink.write("x", 1);
        std::unique_lock<std::mutex> lock(SlowMutex);
        SlowReleased.wait(lock, [this] { return Released; });
        return false;
      });
    });
    // Binding apart from listening makes the port known here, in time to build Base from it.
    Port = Server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(Port, 0);
    Base = "http://127.0.0.1:" + std::to_string(Port);
    Thread = std::thread([this] { Server.listen_after_bind(); });
  }
  void TearDown() override {
    {
      // The release has to come before the stop and the join: a handler still waiting in /slow
      // would keep the server thread from finishing. The flag is set under the mutex so that the
      // waiting handler cannot miss the change.
      std::lock_guard<std::mutex> lock(SlowMutex);
      Released = true;
    }
    SlowReleased.notify_all();
    Server.stop();
    // There is no thread to join when SetUp failed before starting it.
    if (Thread.joinable()) Thread.join();
  }
  // The failure of a download to Target, or "" when it succeeded.
  std::string Failure(const std::string& url, const TDownloadSettings& settings = {},
                      const TDownloadProgress& progress = {}, bool* cancelled = nullptr) {
    try {
      DownloadFile(url, Target(), settings, progress);
    } catch (const EDownloadError& e) {
      // Written only when the download fails, so the caller sets a starting value.
      if (cancelled) *cancelled = e.Cancelled();
      return e.what();
    }
    return "";
  }
  std::string Target() const { return Into.File("index.kqr"); }

  TTempDir Served;
  TTempDir Into;
  httplib::Server Server;
  std::thread Thread;
  int Port = 0;
  std::string Base;
  std::mutex SlowMutex;
  std::condition_variable SlowReleased;
  // Guarded by SlowMutex.
  bool Released = false;
};

TEST_F(DownloadTest, AServedFileArrivesUnderItsEncodedName) {
  // The name is encoded byte by byte in UTF-8: the blank becomes %20, Ü the two bytes %C3%9C and &
  // becomes %26. A slash inside the name becomes %2F, so the name stays one path segment, and a
  // base address ending in a slash gets no second one.
  EXPECT_EQ(Base + "/files/Index%20%C3%9C%26.kqr", URLJoin(Base + "/files", "Index Ü&.kqr"));
  EXPECT_EQ(Base + "/files/a%2F..%2Fb", URLJoin(Base + "/files/", "a/../b"));
  int64_t last = -1;
  EXPECT_EQ("", Failure(URLJoin(Base + "/files", "Index Ü&.kqr"), {}, [&](int64_t received, int64_t) {
              last = received;
              return true;
            }));
  EXPECT_EQ("index body", ReadFileBytes(Target()));
  // The last progress call reports the full length of "index body", 10 bytes.
  EXPECT_EQ(10, last);
  // Through a redirect too; the old file is replaced only by a complete one.
  std::filesystem::remove(Target());
  EXPECT_EQ("", Failure(Base + "/moved"));
  EXPECT_EQ("index body", ReadFileBytes(Target()));
  // A single entry also shows that no temporary file stays beside the target.
  EXPECT_EQ(1, Into.EntryCount());
}

// Every failure leaves the target folder as it was: no file, no partial one.
TEST_F(DownloadTest, FailuresLeaveNoFile) {
  TDownloadSettings small;
  // Less than the 10 bytes of the served file, so that download goes over the limit.
  small.MaxBytes = 4;
  const struct {
    const char* Name;
    std::string Url;
    TDownloadSettings Settings;
    const char* Reason;
  } cases[] = {
      {"not found", Base + "/files/none.kqr", {}, "status 404"},
      {"cut short", Base + "/cut", {}, "transfer closed"},
      {"redirect to file", Base + "/to-file", {}, "failed"},
      {"redirect to ftp", Base + "/to-ftp", {}, "failed"},
      {"too many redirects", Base + "/loop/0", {}, "redirect"},
      {"too large", URLJoin(Base + "/files", "Index Ü&.kqr"), small, "larger than 4 bytes"},
      {"not http", "file://" + Served.File("folder/Index Ü&.kqr"), {}, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string failure = Failure(c.Url, c.Settings);
    EXPECT_NE(std::string::npos, failure.find(c.Reason)) << failure;
    EXPECT_EQ(0, Into.EntryCount());
  }
  // The table's "failed" would also fit a refused connection to an FTP port; this text shows that
  // the protocol itself was turned down.
  EXPECT_NE(std::string::npos, Failure(Base + "/to-ftp").find("Protocol \"ftp\" not supported"))
      << Failure(Base + "/to-ftp");
}

TEST_F(DownloadTest, ASlowBodyIsCancelled) {
  bool cancelled = false;
  // The callback lets the download go on while nothing has arrived and returns false once the
  // single byte of /slow is counted, which cancels it. The server sends no more, so the transfer
  // would not end by itself.
  const std::string failure = Failure(
      Base + "/slow", {}, [](int64_t received, int64_t) { return received == 0; }, &cancelled);
  EXPECT_TRUE(cancelled) << failure;
  EXPECT_EQ("Download of " + Base + "/slow cancelled", failure);
  EXPECT_EQ(0, Into.EntryCount());
}

} // namespace
