// The demo data generator: the same rows for the same seed, sizes, keys that
// hold together, dates that make sense, and ids that cannot be real.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/tools/DemoTestSupport.h"

namespace {

// Checks the generated demo data in memory, with no database involved. Dates are whole day
// numbers, so births, registrations, events and issues compare as plain integers. Many of the
// tests read one shared small data set, while those that need another seed, size or patient count
// generate their own. The key and date tests first gather the parent rows into sets or per-patient
// slots and then walk the child rows against them, so the order of their loops matters. The last
// test exercises the random number source by itself.
int DayOf(int year, int month, int day) {
  return static_cast<int>(EncodeDate(year, month, day).Val);
}

// Takes the difference of the calendar years, less one when the birthday has not yet come round in
// the later year. Born on 15 June 2000, a person is 25 - 1 = 24 on 31 March 2025. Someone born on
// 29 February turns a year older on 1 March in a common year.
int AgeAt(int dateOfBirth, int day) {
  int by = 0, bm = 0, bd = 0, y = 0, m = 0, d = 0;
  DecodeDate(TDateTime(dateOfBirth), by, bm, bd);
  DecodeDate(TDateTime(day), y, m, d);
  return y - by - ((m < bm || (m == bm && d < bd)) ? 1 : 0);
}

// Built on the first call and kept for the whole run, so the tests that share it must leave it
// unchanged; it is handed out const for that reason.
const TDemoData& SmallData() {
  static const TDemoData data = GenerateDemoData(DemoOptions(TDemoSize::Small, 1));
  return data;
}

} // namespace

TEST(DemoData, TheSameSeedGivesTheSameRows) {
  const TDemoData again = GenerateDemoData(DemoOptions(TDemoSize::Small, 1));
  EXPECT_EQ(ExpectedDemoRows(SmallData()), ExpectedDemoRows(again));
}

TEST(DemoData, AnotherSeedGivesOtherRows) {
  const TDemoData other = GenerateDemoData(DemoOptions(TDemoSize::Small, 2));
  auto rows = ExpectedDemoRows(SmallData());
  auto otherRows = ExpectedDemoRows(other);
  // The read codes are a fixed lookup that the seed must not touch; only the patient, journal and
  // medication rows vary with it.
  EXPECT_EQ(rows["READCODES"], otherRows["READCODES"]);
  EXPECT_NE(rows["PATIENT"], otherRows["PATIENT"]);
  EXPECT_NE(rows["JOURNAL"], otherRows["JOURNAL"]);
  EXPECT_NE(rows["MEDICATION"], otherRows["MEDICATION"]);
}

// The first 40 patients of a run must be the same whether 40 or 250 are generated, so one
// patient's rows may not use up random numbers that another's depend on.
TEST(DemoData, APatientsRowsDoNotDependOnTheSize) {
  TDemoOptions fewer = DemoOptions(TDemoSize::Small, 1);
  fewer.PatientCount = 40;
  const TDemoData part = GenerateDemoData(fewer);
  auto rows = ExpectedDemoRows(SmallData());
  auto partRows = ExpectedDemoRows(part);
  ASSERT_EQ(40u, partRows["PATIENT"].size());
  // This form of std::equal takes its length from the first range alone, so the shorter run has to
  // come first and the full one must hold at least as many rows.
  EXPECT_TRUE(std::equal(partRows["PATIENT"].begin(), partRows["PATIENT"].end(), rows["PATIENT"].begin()));
  EXPECT_TRUE(std::equal(partRows["JOURNAL"].begin(), partRows["JOURNAL"].end(), rows["JOURNAL"].begin()));
}

TEST(DemoData, SizesGiveAFewThousandAndAFewHundredThousandRows) {
  const TDemoData& small = SmallData();
  EXPECT_EQ(250u, small.Patients.size());
  // With 250 patients this asks for more than 2500 events, and the next line for more than 2500
  // issues.
  EXPECT_GT(small.Events.size(), 10 * small.Patients.size());
  EXPECT_GT(small.Issues.size(), 10 * small.Patients.size());
  EXPECT_LT(small.RowCount(), 50000);

  const TDemoData large = GenerateDemoData(DemoOptions(TDemoSize::Large, 1));
  EXPECT_EQ(5000u, large.Patients.size());
  EXPECT_GE(large.RowCount(), 200000);
  EXPECT_LE(large.RowCount(), 700000);
  // Ties RowCount to the sum of the ten tables, so a table counted there but not listed here, or
  // the reverse, shows up as a difference.
  EXPECT_EQ(large.RowCount(),
            static_cast<int64_t>(large.Patients.size() + large.Events.size() + large.Issues.size() +
                                 large.Practices.size() + large.SexCodes.size() + large.DeregReasons.size() +
                                 large.IssueTypes.size() + large.ReadCodes.size() + large.BNFChapters.size() +
                                 large.Drugs.size()));
}

// Inserting into a set reports false for a value already present, which is how duplicates are
// found. The lookup sets are filled before the patients, events and issues are checked against
// them, and the chapters before the drugs.
TEST(DemoData, KeysAreUniqueAndEveryCodeIsInItsLookup) {
  const TDemoData& data = SmallData();
  std::set<int> practices, patients;
  std::set<std::string> sexes, reasons, issueTypes, drugs, readCodes;
  std::set<int> chapters;
  for (const auto& r : data.Practices)
    EXPECT_TRUE(practices.insert(r.PracticeID).second);
  for (const auto& r : data.SexCodes)
    EXPECT_TRUE(sexes.insert(r.Code).second);
  for (const auto& r : data.DeregReasons)
    EXPECT_TRUE(reasons.insert(r.Code).second);
  for (const auto& r : data.IssueTypes)
    EXPECT_TRUE(issueTypes.insert(r.Code).second);
  for (const auto& r : data.BNFChapters)
    EXPECT_TRUE(chapters.insert(r.BNFChapter).second);
  for (const auto& r : data.ReadCodes) {
    EXPECT_EQ(5u, r.ReadCode.size()) << r.ReadCode;
    EXPECT_EQ(2u, r.TermCode.size()) << r.ReadCode;
    // The key is the pair of codes. Their fixed lengths, 5 and 2, keep the joined text
    // unambiguous, since no two different pairs can give the same 7 characters.
    EXPECT_TRUE(readCodes.insert(r.ReadCode + r.TermCode).second) << r.ReadCode;
  }
  for (const auto& r : data.Drugs) {
    EXPECT_TRUE(drugs.insert(r.DrugCode).second);
    EXPECT_EQ(1u, chapters.count(r.BNFChapter)) << r.DrugCode;
  }

  for (std::size_t i = 0; i < data.Patients.size(); ++i) {
    const TDemoPatient& p = data.Patients[i];
    // Patient IDs run from 1 without gaps in list order; the date test relies on this when it uses
    // them as vector indexes.
    EXPECT_EQ(static_cast<int>(i) + 1, p.PatientID);
    EXPECT_TRUE(patients.insert(p.PatientID).second);
    EXPECT_EQ(1u, practices.count(p.PracticeID)) << p.PatientID;
    EXPECT_EQ(1u, sexes.count(p.Sex)) << p.PatientID;
    EXPECT_FALSE(p.Forename.empty());
    EXPECT_FALSE(p.Surname.empty());
    // An empty reason stands for a patient who is still registered, so it is not looked up.
    if (!p.DeregReason.empty()) {
      EXPECT_EQ(1u, reasons.count(p.DeregReason)) << p.PatientID;
    }
  }
  for (std::size_t i = 0; i < data.Events.size(); ++i) {
    const TDemoEvent& e = data.Events[i];
    EXPECT_EQ(static_cast<int>(i) + 1, e.EventID);
    EXPECT_EQ(1u, patients.count(e.PatientID)) << e.EventID;
    EXPECT_EQ(1u, readCodes.count(e.ReadCode + e.TermCode)) << e.ReadCode << " " << e.TermCode;
  }
  for (std::size_t i = 0; i < data.Issues.size(); ++i) {
    const TDemoIssue& m = data.Issues[i];
    EXPECT_EQ(static_cast<int>(i) + 1, m.IssueID);
    EXPECT_EQ(1u, patients.count(m.PatientID)) << m.IssueID;
    EXPECT_EQ(1u, drugs.count(m.DrugCode)) << m.IssueID;
    EXPECT_EQ(1u, issueTypes.count(m.IssueType)) << m.IssueID;
    EXPECT_GT(m.Quantity, 0);
  }
}

TEST(DemoData, DatesLieBetweenBirthAndTodayAndInsideTheRegistration) {
  const TDemoData& data = SmallData();
  // Today comes from the generator's options and not from the clock, so the limits below stay the
  // same whenever the test runs.
  const int today = data.Options.Today;
  EXPECT_EQ(DayOf(2025, 3, 31), today);
  // One slot more than there are patients, because the slots are indexed by patient ID, which
  // starts at 1; slot 0 stays unused.
  std::vector<int> start(data.Patients.size() + 1), end(data.Patients.size() + 1),
      birth(data.Patients.size() + 1);
  int deregistered = 0;
  for (const TDemoPatient& p : data.Patients) {
    EXPECT_LE(p.DateOfBirth, today) << p.PatientID;
    EXPECT_LE(AgeAt(p.DateOfBirth, today), 100) << p.PatientID;
    EXPECT_LE(p.DateOfBirth, p.RegDate) << p.PatientID;
    EXPECT_LE(p.RegDate, today) << p.PatientID;
    EXPECT_EQ(p.DeregDate.has_value(), !p.DeregReason.empty()) << p.PatientID;
    if (p.DeregDate) {
      ++deregistered;
      // Deregistration must come strictly after registration, whereas registration on the day of
      // birth is allowed.
      EXPECT_LT(p.RegDate, *p.DeregDate) << p.PatientID;
      EXPECT_LE(*p.DeregDate, today) << p.PatientID;
    }
    birth[p.PatientID] = p.DateOfBirth;
    start[p.PatientID] = p.RegDate;
    // For a patient still registered the period is open, so today closes it and the event and
    // issue checks need no special case.
    end[p.PatientID] = p.DeregDate.value_or(today);
  }
  EXPECT_GT(deregistered, 0);
  // Integer division makes the limit 250 / 4 = 62, so at most 61 patients may have left.
  EXPECT_LT(deregistered, static_cast<int>(data.Patients.size()) / 4);

  int lastPatient = 0, lastDate = 0;
  for (const TDemoEvent& e : data.Events) {
    EXPECT_GE(e.EventDate, birth[e.PatientID]) << e.EventID;
    EXPECT_GE(e.EventDate, start[e.PatientID]) << e.EventID;
    EXPECT_LE(e.EventDate, end[e.PatientID]) << e.EventID;
    // Each patient's events in date order.
    EXPECT_GE(e.PatientID, lastPatient) << e.EventID;
    // Dates are compared only within one patient, as the next patient's events start again from an
    // earlier date. The first event skips this check too, because no patient has ID 0.
    if (e.PatientID == lastPatient) {
      EXPECT_GE(e.EventDate, lastDate) << e.EventID;
    }
    lastPatient = e.PatientID;
    lastDate = e.EventDate;
  }
  for (const TDemoIssue& m : data.Issues) {
    EXPECT_GE(m.IssueDate, birth[m.PatientID]) << m.IssueID;
    EXPECT_GE(m.IssueDate, start[m.PatientID]) << m.IssueID;
    EXPECT_LE(m.IssueDate, end[m.PatientID]) << m.IssueID;
  }
}

// Works in a single pass over the events because each patient's events are in date order: a
// diagnosis has been noted by the time a measurement that depends on it is reached.
TEST(DemoData, MeasurementsAndTreatmentsFollowTheConditions) {
  const TDemoData& data = SmallData();
  std::map<int, int> birth;
  for (const TDemoPatient& p : data.Patients)
    birth[p.PatientID] = p.DateOfBirth;
  // First diabetes diagnosis of each diabetic.
  std::map<int, int> diabetes;
  int readings = 0;
  for (const TDemoEvent& e : data.Events) {
    // Only the first diagnosis is kept. The metformin check runs after this loop, and with a later
    // date stored it would reject issues made between the two diagnoses.
    if ((e.ReadCode == "C10F." || e.ReadCode == "C10E.") && !diabetes.count(e.PatientID))
      diabetes[e.PatientID] = e.EventDate;
    if (e.ReadCode == "246..") {
      ++readings;
      // Fatal, because the next line reads both optional values.
      ASSERT_TRUE(e.Value1 && e.Value2) << e.EventID;
      EXPECT_GT(*e.Value1, *e.Value2) << e.EventID;
      EXPECT_GE(AgeAt(birth[e.PatientID], e.EventDate), 16) << e.EventID;
    } else if (e.ReadCode == "22K..") {
      ASSERT_TRUE(e.Value1.has_value()) << e.EventID;
      EXPECT_FALSE(e.Value2.has_value()) << e.EventID;
      EXPECT_GE(AgeAt(birth[e.PatientID], e.EventDate), 18) << e.EventID;
    } else if (e.ReadCode == "42W5.") {
      ASSERT_TRUE(e.Value1.has_value()) << e.EventID;
      // Must stay ahead of the lookup below: operator[] would add a missing patient with day 0,
      // and any event date would then pass.
      ASSERT_EQ(1u, diabetes.count(e.PatientID)) << e.EventID;
      EXPECT_GE(e.EventDate, diabetes[e.PatientID]) << e.EventID;
    } else if (e.ReadCode[0] == 'C' || e.ReadCode[0] == 'G' || e.ReadCode[0] == 'H') {
      EXPECT_FALSE(e.Value1.has_value()) << e.EventID;
    }
  }
  // Ensures that the loop really met such rows; without them its checks would pass unseen.
  EXPECT_GT(readings, 100);
  EXPECT_GT(diabetes.size(), 0u);
  int metformin = 0;
  for (const TDemoIssue& m : data.Issues)
    if (m.DrugCode == "D0501") {
      ++metformin;
      ASSERT_EQ(1u, diabetes.count(m.PatientID)) << m.IssueID;
      EXPECT_GE(m.IssueDate, diabetes[m.PatientID]) << m.IssueID;
      EXPECT_EQ("R", m.IssueType);
    }
  EXPECT_GT(metformin, 0);
}

TEST(DemoData, NHSNumbersAreSyntheticAndFailTheCheckDigit) {
  // A number with the right check digit is recognised (the check is not vacuous).
  EXPECT_TRUE(HasValidNHSCheckDigit("9434765919"));
  // Weighting the first nine digits by 10 down to 2 gives 299, which leaves 2 when divided by 11,
  // and 11 - 2 = 9 is the check digit; so a final 8 is wrong. The two cases after it have nine
  // digits and a letter.
  EXPECT_FALSE(HasValidNHSCheckDigit("9434765918"));
  EXPECT_FALSE(HasValidNHSCheckDigit("943476591"));
  EXPECT_FALSE(HasValidNHSCheckDigit("94347659x9"));

  // The large size puts 5000 numbers to the test, which gives a chance valid check digit or a
  // repeated number far more room to appear than 250 would.
  const TDemoData large = GenerateDemoData(DemoOptions(TDemoSize::Large, 5));
  std::set<std::string> numbers;
  for (const TDemoPatient& p : large.Patients) {
    ASSERT_EQ(10u, p.NHSNumber.size()) << p.PatientID;
    EXPECT_EQ("999", p.NHSNumber.substr(0, 3)) << p.PatientID;
    EXPECT_EQ(std::string::npos, p.NHSNumber.find_first_not_of("0123456789")) << p.NHSNumber;
    EXPECT_FALSE(HasValidNHSCheckDigit(p.NHSNumber)) << p.NHSNumber;
    EXPECT_TRUE(numbers.insert(p.NHSNumber).second) << p.NHSNumber;
  }
}

// Both ends are refused with an exception, not clamped. The exact upper limit is not pinned down
// here, only that a million lies beyond it.
TEST(DemoData, RefusesPatientCountsOutOfRange) {
  TDemoOptions options = DemoOptions(TDemoSize::Small, 1);
  options.PatientCount = 0;
  EXPECT_THROW(GenerateDemoData(options), Exception);
  options.PatientCount = 1000000;
  EXPECT_THROW(GenerateDemoData(options), Exception);
}

TEST(DemoRandom, SequenceIsFixedForASeed) {
  TDemoRandom a(42), b(42), c(43);
  for (int i = 0; i < 100; ++i) {
    // Each call moves the generator on, so the value is held and all three are drawn once per
    // round to stay in step.
    const uint64_t value = a.Next();
    EXPECT_EQ(value, b.Next());
    EXPECT_NE(value, c.Next());
  }
  TDemoRandom r(7);
  for (int i = 0; i < 1000; ++i) {
    // Both bounds belong to the range, which gives ten possible values, while Real below may
    // return 0 but not 1.
    const int v = r.Between(-3, 6);
    EXPECT_GE(v, -3);
    EXPECT_LE(v, 6);
    const double x = r.Real();
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
  // No number lies below 0 in an empty range, so the call has to throw instead of returning
  // something.
  EXPECT_THROW(r.Below(0), Exception);
}
