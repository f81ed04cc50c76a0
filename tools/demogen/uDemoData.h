#pragma once
// The synthetic general-practice clinical data of the demo setup: practices,
// patients with their registrations, clinical events with Read-style codes
// (five-character code plus two-character term code), medication issues and
// the lookup tables of codes and descriptions they use.
//
// Everything is made up from a seed: the same seed and size give the same
// rows on every run. Nothing refers to a real person: names come from short
// lists of common names, and NHS-number-like ids start 999 (the range kept
// for test data) and never carry the right modulus-11 check digit.
//
// Dates are whole days since 30 December 1899 (the TDateTime day numbers).
// No date lies after the data's fixed "today"; every event and issue falls
// inside its patient's registration and after the date of birth.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TDemoSize { Small, Large };

struct TDemoOptions {
  uint64_t Seed = 1;
  int PatientCount = 0;
  // The last day of the data: 31 March 2025 unless set.
  int Today = 0;
};

// The options of a size: Small (a few hundred patients, for tests) or Large
// (a few hundred thousand rows in all).
TDemoOptions DemoOptions(TDemoSize size, uint64_t seed);
// The default "today" of the data, 31 March 2025.
int DemoDefaultToday();

struct TDemoPractice {
  int PracticeID = 0;
  std::string NationalCode;
  std::string PracticeName;
};

// A row of a lookup table keyed by a short code.
struct TDemoLookup {
  std::string Code;
  std::string Description;
};

struct TDemoReadCode {
  std::string ReadCode; // five characters, "." filling the end
  std::string TermCode; // "00" the preferred term, "11" .. synonyms
  std::string Description;
};

struct TDemoBNFChapter {
  int BNFChapter = 0;
  std::string Description;
};

struct TDemoDrug {
  std::string DrugCode;
  std::string DrugName;
  int BNFChapter = 0;
};

struct TDemoPatient {
  int PatientID = 0;
  std::string NHSNumber;
  std::string Forename;
  std::string Surname;
  std::string Sex; // "M", "F" or "U"
  int DateOfBirth = 0;
  int PracticeID = 0;
  int RegDate = 0;
  std::optional<int> DeregDate;
  std::string DeregReason; // empty while registered
};

struct TDemoEvent {
  int EventID = 0;
  int PatientID = 0;
  int EventDate = 0;
  std::string ReadCode;
  std::string TermCode;
  // Measurements: blood pressure systolic and diastolic, a test result, a weight.
  std::optional<double> Value1;
  std::optional<double> Value2;
};

struct TDemoIssue {
  int IssueID = 0;
  int PatientID = 0;
  int IssueDate = 0;
  std::string DrugCode;
  int Quantity = 0;
  std::string Dosage;
  std::string IssueType; // "A" acute, "R" repeat
};

struct TDemoData {
  TDemoOptions Options;
  std::vector<TDemoPractice> Practices;
  std::vector<TDemoLookup> SexCodes;
  std::vector<TDemoLookup> DeregReasons;
  std::vector<TDemoLookup> IssueTypes;
  std::vector<TDemoReadCode> ReadCodes;
  std::vector<TDemoBNFChapter> BNFChapters;
  std::vector<TDemoDrug> Drugs;
  std::vector<TDemoPatient> Patients;
  std::vector<TDemoEvent> Events;
  std::vector<TDemoIssue> Issues;

  // Rows of every table together.
  int64_t RowCount() const;
};

// The data of the options. Raises for a patient count below 1 or above 999999.
TDemoData GenerateDemoData(const TDemoOptions& options);

// True when the ten digits carry the modulus-11 check digit of an NHS number.
bool HasValidNHSCheckDigit(std::string_view number);

// A small pseudo-random generator (splitmix64) whose sequence is the same on
// every platform, unlike the standard library's distributions.
class TDemoRandom {
public:
  explicit TDemoRandom(uint64_t seed) : FState(seed) {}
  uint64_t Next();
  // 0 .. count-1; count must be at least 1.
  int Below(int count);
  // low .. high, both included.
  int Between(int low, int high);
  // [0, 1)
  double Real();
  bool Chance(double probability) { return Real() < probability; }
  // Normally distributed, rounded to the decimals given.
  double Normal(double mean, double deviation, int decimals);

private:
  uint64_t FState;
};
