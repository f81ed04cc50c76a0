// Cost of encrypting a CSV file for e-mail, in one run: the envelope of one
// 100 MB CSV (triple DES, base64 in 76-character lines, the XML around it)
// against the anchor of the same work done by the openssl command line
// (`openssl enc -des-ede`) followed by `base64` on the same file. Each
// measurement runs in a child process of its own, interleaved, so that its
// wall time and its peak memory are its own; memory is reported beyond that
// of a child that does nothing (the program itself).
//   encrypt_bench [megabytes] [runs] [folder]

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "platform/crypto/uDMEncrypt.h"

namespace fs = std::filesystem;

namespace {

struct TSample {
  double Seconds = 0;
  double PeakMB = 0;
};

// Runs work in a child; its wall time and peak resident memory.
TSample InChild(const std::function<int()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  TSample sample{Seconds(start), usage.ru_maxrss / 1024.0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measured step failed\n");
    std::exit(1);
  }
  return sample;
}

void WriteCSV(const std::string& path, long long bytes) {
  std::ofstream out(path, std::ios::binary);
  char line[160];
  long long written = 0;
  for (long long i = 0; written < bytes; ++i) {
    const int n = std::snprintf(
        line, sizeof line, "%lld,C%lld,Patient name %lld,%lld.%02lld,%04lld-%02lld-%02lld,Note %lld\r\n", i,
        i % 1000, i, i * 3, i % 100, 1950 + i % 70, 1 + i % 12, 1 + i % 28, i % 977);
    out.write(line, n);
    written += n;
  }
}

// A site's key file with a fresh 1024-bit RSA public key.
void WriteKeyFile(const std::string& path) {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  unsigned char* der = nullptr;
  const int length = i2d_PublicKey(key, &der);
  const std::string text =
      Base64Encode(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  std::ofstream(path) << "<?xml version=\"1.0\"?><Keys><EncryptionKey><Site Name=\"Bench lab\" GUID=\"{B}\" "
                         "Email=\"lab@example.org\"/><PublicKey>"
                      << text << "</PublicKey></EncryptionKey></Keys>";
}

double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

void Report(const char* name, const std::vector<TSample>& samples, double baseMB) {
  std::vector<double> times, peaks;
  for (const auto& s : samples) {
    times.push_back(s.Seconds);
    peaks.push_back(s.PeakMB - baseMB);
  }
  std::printf("%-28s median %.3f s (min %.3f, max %.3f), peak memory beyond the program %.1f MB\n", name,
              Median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), *std::max_element(peaks.begin(), peaks.end()));
}

} // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 100;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path folder = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "encrypt_bench";
  fs::create_directories(folder);
  const std::string csv = (folder / "Report.csv").string();
  const std::string keyFile = (folder / "site.ksk").string();
  WriteCSV(csv, megabytes * 1024 * 1024);
  WriteKeyFile(keyFile);
  std::printf("encrypting %lld MB of CSV, %d interleaved rounds, load average %.2f on %ld processors\n",
              megabytes, runs, LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));

  const double baseMB = InChild([] { return 0; }).PeakMB;
  const std::string anchor = "openssl enc -des-ede -K 000102030405060708090a0b0c0d0e0f -in '" + csv +
                             "' -out '" + (folder / "anchor.des").string() + "' && base64 '" +
                             (folder / "anchor.des").string() + "' > '" + (folder / "anchor.b64").string() +
                             "'";
  std::vector<TSample> ours, theirs;
  for (int round = 0; round < runs; ++round) {
    ours.push_back(InChild([&] {
      TDMEncrypt encrypt;
      TKsCryptSite site;
      std::string envelope;
      encrypt.EncryptFiles({csv}, keyFile, site, envelope);
      return envelope.empty() ? 1 : 0;
    }));
    theirs.push_back(InChild([&] { return std::system(anchor.c_str()) == 0 ? 0 : 1; }));
  }
  Report("envelope (ours)", ours, baseMB);
  Report("openssl enc + base64", theirs, baseMB);
  std::vector<double> a, b;
  for (const auto& s : ours)
    a.push_back(s.Seconds);
  for (const auto& s : theirs)
    b.push_back(s.Seconds);
  std::printf("ratio ours / anchor (medians): %.2f (goal at most 1.5); load average now %.2f\n",
              Median(a) / Median(b), LoadAverage());
  fs::remove_all(folder);
  return 0;
}
