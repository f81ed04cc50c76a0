/*
 * Supplies companion programs that behave as not installed, brings Read codes into the form a
 * browser takes, and splits the text of a multiple pick. BuiltInCompanionPrograms fills the
 * factories; each call of one makes a new object owned by the caller. In these objects, work such
 * as connecting or picking throws ECompanionMissing, while the availability questions and the
 * closing calls do not, so a caller can ask first and clean up afterwards without an exception.
 */
#include "ui/uCompanionPrograms.h"

#include <algorithm>

#include "foundation/ksSysUtils.h"

namespace {

// [[noreturn]] lets the bool methods below end with this call and no return value.
[[noreturn]] void Missing(const std::string& what) {
  throw ECompanionMissing("The " + what + " is not installed");
}

class TMissingReadCodeBrowser : public IReadCodeBrowser {
public:
  void Connect(const TBrowserLogin&) override { Missing("Read code browser"); }
  void Close() override {}
  bool Pick(const std::string&, const std::string&, TBrowserItem&) override { Missing("Read code browser"); }
  bool PickMany(const std::string&, std::string&) override { Missing("Read code browser"); }
};

class TMissingS6000Browser : public IS6000Browser {
public:
  bool Available() override { return false; }
  void SetOptions() override {}
  bool Pick(const std::string&, const std::string&, bool, std::vector<TBrowserItem>&) override {
    Missing("System 6000 Read code browser");
  }
  void Close() override {}
};

class TMissingClinicalBrowser : public IClinicalBrowser {
public:
  explicit TMissingClinicalBrowser(std::string name) : FName(std::move(name)) {}
  void Connect(const TBrowserLogin&) override { Missing(FName); }
  void Close() override {}
  bool Pick(int, const std::vector<std::string>&, std::vector<std::string>&) override { Missing(FName); }

private:
  std::string FName;
};

class TMissingScheduler : public IQueryScheduler {
public:
  bool Installed() override { return false; }
  void Connect() override { Missing("query scheduler"); }
  void Disconnect() override {}
  bool Connected() override { return false; }
  void Open() override { Missing("query scheduler"); }
  void Show() override { Missing("query scheduler"); }
};

class TMissingMergeTool : public IMergeTool {
public:
  std::string InstalledPath() override { return ""; }
  void ActivateOrOpen(const std::string&) override { Missing("merge tool KestrinMerge"); }
};

} // namespace

TCompanionPrograms BuiltInCompanionPrograms() {
  TCompanionPrograms programs;
  programs.CreateReadCodeBrowser = [] { return std::make_unique<TMissingReadCodeBrowser>(); };
  programs.CreateS6000Browser = [] { return std::make_unique<TMissingS6000Browser>(); };
  programs.CreateClinicalBrowser = [](const std::string& kind) {
    // The kind is matched exactly, case included; any other text, not just "Pathology", gets the
    // pathology name.
    const std::string name = kind == "ICPC2"          ? "ICPC-2 browser"
                             : kind == "Drug"         ? "drug browser"
                             : kind == "Immunisation" ? "immunisation browser"
                                                      : "pathology browser";
    return std::make_unique<TMissingClinicalBrowser>(name);
  };
  programs.CreateScheduler = [] { return std::make_unique<TMissingScheduler>(); };
  programs.CreateMergeTool = [] { return std::make_unique<TMissingMergeTool>(); };
  return programs;
}

std::string FormatReadCode(const std::string& code) {
  std::string result = code;
  for (char& c : result)
    if (c == '%') c = '.';
  if (result.size() != 5) {
    // Pads short codes and leaves long ones, which the next line cuts: "H33%" has become "H33."
    // and ends as "H33..", "G30..00" ends as "G30..", and an empty code as ".....".
    result.resize(std::max<std::size_t>(result.size(), 5), '.');
    result.resize(5);
  }
  return result;
}

std::vector<std::string> ReadCodeSlots(const std::string& slotText) {
  std::vector<std::string> codes;
  // substr stops at the end of the text, so a last slot shorter than 8 still counts: "H33..
  // G30.." has slots at 0 and 8 and gives "H33.." and "G30..". Order and duplicates are kept.
  for (std::size_t at = 0; at < slotText.size(); at += 8) {
    const std::string code = Trim(slotText.substr(at, 8));
    if (!code.empty()) codes.push_back(code);
  }
  return codes;
}
