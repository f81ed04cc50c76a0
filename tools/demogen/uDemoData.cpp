/*
 * Builds the demo practice's data in memory from a patient count, a seed and a last day, without
 * reading a clock or a database. GenerateDemoData copies the lookup rows from fixed tables, then
 * gives each patient a random stream of their own. MakePatient draws the identity and registration
 * from that stream, and MakeHistory goes on with it to draw conditions, recordings and drug issues
 * into a TPatientHistory. Those rows are sorted by day, numbered on across the patients and moved
 * into the result. In one build equal options give equal rows, so adding, removing or reordering a
 * draw changes what that patient gets after it.
 */
#include "tools/demogen/uDemoData.h"

#include "foundation/ksSysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

// ---------------------------------------------------------------------------
// Random numbers

uint64_t TDemoRandom::Next() {
  // A SplitMix64 step: the state itself only moves on by a fixed odd amount, and the lines below
  // scramble a copy of it. Overflow wraps, as unsigned arithmetic defines, and a state of 0 works
  // like any other.
  uint64_t z = (FState += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Gives 0 to count - 1. A count of 0 would divide by zero and a negative one would become a huge
// divisor, so both are refused.
int TDemoRandom::Below(int count) {
  if (count < 1) throw Exception("TDemoRandom::Below needs a count of at least 1");
  return static_cast<int>(Next() % static_cast<uint64_t>(count));
}

// Both ends can come up: Between(14, 60) is 14 + Below(47), which gives 14 to 60. When high is
// below low the count falls under 1 and Below throws, so callers have to make sure that the range
// is not empty.
int TDemoRandom::Between(int low, int high) {
  return low + Below(high - low + 1);
}

double TDemoRandom::Real() {
  // Keeps the upper 53 bits, as many as a double holds exactly, so the result runs from 0 up to
  // but not including 1.
  return static_cast<double>(Next() >> 11) / 9007199254740992.0; // 2^53
}

double TDemoRandom::Normal(double mean, double deviation, int decimals) {
  // Box-Muller; 1 - Real() is never 0.
  const double u1 = 1.0 - Real();
  // Each value costs exactly two draws; the second one that Box-Muller could supply is not kept.
  const double u2 = Real();
  const double value = mean + deviation * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  // Rounds to the decimals asked for: with 2 decimals, 1.6278 becomes 162.78, then 163, then 1.63.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// ---------------------------------------------------------------------------

namespace {

// Days are handled as whole day numbers in this code, so they can be added, compared and drawn
// like any int.
int DayOf(int year, int month, int day) {
  return static_cast<int>(EncodeDate(year, month, day).Val);
}

// The same day and month so many years later (or earlier); 29 February
// becomes 28 February in other years.
int AddYears(int day, int years) {
  int y = 0, m = 0, d = 0;
  DecodeDate(TDateTime(day), y, m, d);
  y += years;
  return DayOf(y, m, std::min(d, DaysInAMonth(y, m)));
}

int YearOf(int day) {
  int y = 0, m = 0, d = 0;
  DecodeDate(TDateTime(day), y, m, d);
  return y;
}

// Whole years from birth to the day.
int AgeAt(int dateOfBirth, int day) {
  int by = 0, bm = 0, bd = 0, y = 0, m = 0, d = 0;
  DecodeDate(TDateTime(dateOfBirth), by, bm, bd);
  DecodeDate(TDateTime(day), y, m, d);
  int age = y - by;
  // The year difference counts one too many until the birthday is reached: born on 15 June 1980, a
  // person is 39 on 14 June 2020 and 40 the day after. A birthday on 29 February counts from 1
  // March in other years.
  if (m < bm || (m == bm && d < bd)) --age;
  return age;
}

// Values beyond a limit are set to the limit, not drawn again, so the number of draws does not
// depend on the values.
double Clamp(double value, double low, double high) {
  return std::max(low, std::min(high, value));
}

uint64_t PatientSeed(uint64_t seed, int patientID) {
  // The multiplier is odd, so under one seed two patients never get the same product, even where
  // it wraps. Next then scrambles the mix, so that neighbouring patient numbers do not start from
  // similar states.
  TDemoRandom mix(seed ^ (static_cast<uint64_t>(patientID) * 0xD1B54A32D192ED03ULL));
  return mix.Next();
}

// Names: short lists of common given names and surnames.
const char* const MaleNames[] = {"James",  "John",   "Robert",  "Michael", "David",  "William", "Richard",
                                 "Thomas", "Daniel", "Paul",    "Mark",    "George", "Oliver",  "Harry",
                                 "Jack",   "Peter",  "Andrew",  "Stephen", "Simon",  "Matthew", "Samuel",
                                 "Joseph", "Adam",   "Charlie", "Alfie",   "Noah",   "Leo",     "Arthur"};
const char* const FemaleNames[] = {
    "Mary",  "Elizabeth", "Sarah",     "Emma",   "Olivia",   "Amelia", "Jessica", "Emily", "Sophie", "Lucy",
    "Grace", "Hannah",    "Charlotte", "Alice",  "Margaret", "Susan",  "Helen",   "Karen", "Julie",  "Rachel",
    "Laura", "Claire",    "Joanne",    "Louise", "Ruby",     "Isla",   "Ava",     "Freya"};
const char* const Surnames[] = {"Smith",  "Jones",  "Williams", "Taylor",  "Brown",    "Davies",   "Evans",
                                "Wilson", "Thomas", "Johnson",  "Roberts", "Robinson", "Thompson", "Wright",
                                "Walker", "White",  "Edwards",  "Hughes",  "Green",    "Hall",     "Lewis",
                                "Harris", "Clarke", "Patel",    "Jackson", "Wood",     "Turner",   "Martin",
                                "Cooper", "Hill",   "Ward",     "Morris",  "Moore",    "Clark",    "Lee",
                                "King",   "Baker",  "Harrison", "Morgan",  "Allen"};

// Taking the array by reference lets the compiler supply its length, so a list can grow without
// another change here. The result refers into the list itself.
template <typename T, std::size_t N> const T& Pick(TDemoRandom& rng, const T (&items)[N]) {
  return items[rng.Below(static_cast<int>(N))];
}

// Codes the generator writes. Each has its row in the Read code lookup.
namespace rc {
// The codes are five characters long, filled up with dots, and the part before the dots is shared
// by the codes below it: "G2" begins both "G2..." and "G20..". A search by prefix "H3" therefore
// finds COPD and asthma.
const char* const Type1Diabetes = "C10E.";
const char* const Type2Diabetes = "C10F.";
const char* const Hypertension = "G20..";
const char* const Asthma = "H33..";
const char* const COPD = "H3...";
const char* const CHD = "G3...";
const char* const AtrialFibrillation = "G573.";
const char* const Hypothyroidism = "C04..";
const char* const Depression = "E2B..";
const char* const URTI = "H05..";
const char* const UTI = "K190.";
const char* const BackPain = "N142.";
const char* const BloodPressure = "246..";
const char* const Weight = "22A..";
const char* const BMI = "22K..";
const char* const HbA1c = "42W5.";
const char* const Cholesterol = "44P..";
const char* const TSH = "442W.";
const char* const NeverSmoked = "1371.";
const char* const Smoker = "137R.";
const char* const ExSmoker = "137S.";
const char* const FluVaccination = "65E..";
const char* const DiabetesReview = "66A..";
const char* const AsthmaReview = "663..";
} // namespace rc

// A code can have two rows, "00" for the main term and "11" for a synonym. Diagnosis may be told
// that a code has a synonym only if its "11" row is here; otherwise an event could point to a term
// that is not in the lookup.
const TDemoReadCode ReadCodeRows[] = {
    {"C10..", "00", "Diabetes mellitus"},
    {rc::Type1Diabetes, "00", "Type 1 diabetes mellitus"},
    {rc::Type2Diabetes, "00", "Type 2 diabetes mellitus"},
    {rc::Type2Diabetes, "11", "Type II diabetes mellitus"},
    {rc::Hypothyroidism, "00", "Hypothyroidism"},
    {"G2...", "00", "Hypertensive disease"},
    {rc::Hypertension, "00", "Essential hypertension"},
    {rc::Hypertension, "11", "High blood pressure"},
    {rc::CHD, "00", "Ischaemic heart disease"},
    {rc::AtrialFibrillation, "00", "Atrial fibrillation"},
    {rc::COPD, "00", "Chronic obstructive pulmonary disease"},
    {rc::COPD, "11", "COPD"},
    {rc::Asthma, "00", "Asthma"},
    {rc::URTI, "00", "Upper respiratory tract infection"},
    {rc::UTI, "00", "Urinary tract infection"},
    {rc::BackPain, "00", "Low back pain"},
    {rc::Depression, "00", "Depressive disorder"},
    {rc::Depression, "11", "Depression"},
    {rc::BloodPressure, "00", "Blood pressure reading"},
    {rc::Weight, "00", "Body weight"},
    {rc::BMI, "00", "Body mass index"},
    {rc::HbA1c, "00", "Haemoglobin A1c level"},
    {rc::Cholesterol, "00", "Serum cholesterol"},
    {rc::TSH, "00", "Serum TSH level"},
    {rc::NeverSmoked, "00", "Never smoked tobacco"},
    {rc::Smoker, "00", "Current smoker"},
    {rc::ExSmoker, "00", "Ex-smoker"},
    {rc::FluVaccination, "00", "Influenza vaccination"},
    {rc::AsthmaReview, "00", "Asthma review"},
    {rc::DiabetesReview, "00", "Diabetes annual review"},
};

// The last number in each drug's row below is one of these chapter numbers, so a drug of a new
// chapter needs a row here too.
const TDemoBNFChapter BNFChapterRows[] = {
    {2, "Cardiovascular system"},  {3, "Respiratory system"},
    {4, "Central nervous system"}, {5, "Infections"},
    {6, "Endocrine system"},       {10, "Musculoskeletal and joint diseases"},
};

// A drug with how it is issued: a repeat every so many days, or acute only (0).
struct TDrugDef {
  // The part that goes into the drug lookup. The other fields are used when an issue is made.
  TDemoDrug Drug;
  const char* Dosage;
  // Repeats uses this as its step, so a drug with 0 must not be passed to it: the day might then
  // stand still or go back.
  int RepeatDays;
  // The amount of one issue, to be kept in line with the dosage: two a day for 28 days is 56,
  // while an inhaler counts as 1.
  int Quantity;
};

// The values are positions in DrugRows, so both have to keep the same order. Nothing checks this
// when compiling, and a row out of place would issue the wrong drug.
enum TDrugIndex {
  dRamipril,
  dAmlodipine,
  dBendroflumethiazide,
  dAtorvastatin,
  dAspirin,
  dApixaban,
  dSalbutamol,
  dBeclometasone,
  dTiotropium,
  dSertraline,
  dCitalopram,
  dParacetamol,
  dAmoxicillin,
  dTrimethoprim,
  dMetformin,
  dGliclazide,
  dInsulinGlargine,
  dLevothyroxine,
  dIbuprofen,
};

const TDrugDef DrugRows[] = {
    {{"D0101", "Ramipril 5mg capsules", 2}, "ONE DAILY", 28, 28},
    {{"D0102", "Amlodipine 5mg tablets", 2}, "ONE DAILY", 28, 28},
    {{"D0103", "Bendroflumethiazide 2.5mg tablets", 2}, "ONE EACH MORNING", 28, 28},
    {{"D0104", "Atorvastatin 20mg tablets", 2}, "ONE AT NIGHT", 28, 28},
    {{"D0105", "Aspirin 75mg dispersible tablets", 2}, "ONE DAILY", 56, 56},
    {{"D0106", "Apixaban 5mg tablets", 2}, "ONE TWICE DAILY", 28, 56},
    {{"D0201", "Salbutamol 100micrograms/dose inhaler", 3}, "TWO PUFFS WHEN REQUIRED", 90, 1},
    {{"D0202", "Beclometasone 100micrograms/dose inhaler", 3}, "TWO PUFFS TWICE DAILY", 56, 1},
    {{"D0203", "Tiotropium 18microgram inhalation powder capsules", 3}, "INHALE ONE CAPSULE DAILY", 30, 30},
    {{"D0301", "Sertraline 50mg tablets", 4}, "ONE DAILY", 28, 28},
    {{"D0302", "Citalopram 20mg tablets", 4}, "ONE DAILY", 28, 28},
    {{"D0303", "Paracetamol 500mg tablets", 4}, "TWO FOUR TIMES A DAY WHEN REQUIRED", 0, 32},
    {{"D0401", "Amoxicillin 500mg capsules", 5}, "ONE THREE TIMES A DAY", 0, 15},
    {{"D0402", "Trimethoprim 200mg tablets", 5}, "ONE TWICE DAILY", 0, 6},
    {{"D0501", "Metformin 500mg tablets", 6}, "ONE TWICE DAILY", 28, 56},
    {{"D0502", "Gliclazide 80mg tablets", 6}, "ONE DAILY WITH BREAKFAST", 28, 28},
    {{"D0503", "Insulin glargine 100units/ml pre-filled pens", 6}, "AS DIRECTED", 56, 5},
    {{"D0504", "Levothyroxine 50microgram tablets", 6}, "ONE EACH MORNING", 28, 28},
    {{"D0601", "Ibuprofen 400mg tablets", 10}, "ONE THREE TIMES A DAY WITH FOOD", 0, 24},
};

std::string NHSNumberOf(int patientID) {
  char digits[16];
  // The six padded digits hold a patient number up to 999999, the limit GenerateDemoData sets. The
  // first nine digits alone already tell the patients apart.
  std::snprintf(digits, sizeof digits, "999%06d", patientID);
  int sum = 0;
  // The weights run from 10 down to 2. For patient 1 the digits are 999000001 and the sum is 90 +
  // 81 + 72 + 2 = 245, which leaves 3 after division by 11. The check digit would be 8, so 9 is
  // written and the number is 9990000019.
  for (int i = 0; i < 9; ++i)
    sum += (digits[i] - '0') * (10 - i);
  const int check = 11 - sum % 11; // 11 stands for 0; 10 is never valid
  const int valid = check == 11 ? 0 : check;
  // Deliberately not the check digit, so the id can never be a real number.
  const int wrong = valid == 10 ? 0 : (valid + 1) % 10;
  return std::string(digits) + static_cast<char>('0' + wrong);
}

// The rows of one patient, made between the registration's start and end.
class TPatientHistory {
public:
  // The end is the day of leaving or, for a patient still registered, today. Both ends belong to
  // the registration.
  TPatientHistory(TDemoRandom& rng, const TDemoPatient& patient, int today)
      : FRng(rng), FPatient(patient), FStart(patient.RegDate), FEnd(patient.DeregDate.value_or(today)) {}

  // Rows stand here in the order they were made and without ids; GenerateDemoData sorts and
  // numbers them.
  std::vector<TDemoEvent> Events;
  std::vector<TDemoIssue> Issues;

  int DateOfBirth() const { return FPatient.DateOfBirth; }
  int Start() const { return FStart; }
  int End() const { return FEnd; }
  int Age(int day) const { return AgeAt(FPatient.DateOfBirth, day); }
  // Sex "U" gives false, so such a patient takes the other branch wherever this is asked,
  // whichever list the forename came from.
  bool Female() const { return FPatient.Sex == "F"; }

  // A day from..to (clamped to the registration); nullopt when that is empty.
  std::optional<int> DayBetween(int from, int to) {
    // With a registration from day 100 to 200, asking for 50 to 120 draws from 100 to 120, and
    // asking for 50 to 90 leaves nothing and makes no draw.
    from = std::max(from, FStart);
    to = std::min(to, FEnd);
    if (from > to) return std::nullopt;
    return FRng.Between(from, to);
  }

  void Event(int day, const char* code, std::optional<double> value1 = std::nullopt,
             std::optional<double> value2 = std::nullopt, const char* termCode = "00") {
    // Days outside the registration are dropped without a word. The vaccination loop relies on
    // this, since its autumn day may fall before the start or after the end.
    if (day < FStart || day > FEnd) return;
    TDemoEvent event;
    event.PatientID = FPatient.PatientID;
    event.EventDate = day;
    event.ReadCode = code;
    event.TermCode = termCode;
    event.Value1 = value1;
    event.Value2 = value2;
    Events.push_back(std::move(event));
  }

  // The diagnosis, now and then written with its synonym.
  void Diagnosis(int day, const char* code, bool hasSynonym) {
    // The draw is made only for a code with a synonym, because && stops at a false left side.
    Event(day, code, std::nullopt, std::nullopt, hasSynonym && FRng.Chance(0.2) ? "11" : "00");
  }

  void Issue(int day, TDrugIndex drug, const char* issueType) {
    if (day < FStart || day > FEnd) return;
    // Quantity and dosage come from the table, so they are the same on each issue of a drug.
    const TDrugDef& def = DrugRows[drug];
    TDemoIssue issue;
    issue.PatientID = FPatient.PatientID;
    issue.IssueDate = day;
    issue.DrugCode = def.Drug.DrugCode;
    issue.Quantity = def.Quantity;
    issue.Dosage = def.Dosage;
    issue.IssueType = issueType;
    Issues.push_back(std::move(issue));
  }

  // Repeat issues from a little after the day given until "to" (or the end).
  void Repeats(int from, TDrugIndex drug, std::optional<int> to = std::nullopt) {
    // A course never runs past the registration, even when the end asked for is later.
    const int last = std::min(to.value_or(FEnd), FEnd);
    const int interval = DrugRows[drug].RepeatDays;
    // Each gap is drawn anew, from 3 days less to 6 days more than the interval: 28 gives 25 to
    // 34. A start after the last day makes no issues at all, which lets callers add long delays
    // without checking them.
    for (int day = from + FRng.Between(0, 14); day <= last; day += interval + FRng.Between(-3, 6))
      Issue(day, drug, "R");
  }

  // A recording every interval days (give or take a few weeks) from the day given.
  void Every(int from, int interval, const std::function<void(int)>& record) {
    // A gap of 182 becomes 152 to 212 days. The interval has to be more than 30 for the day to
    // move on each time. Draws that record makes come from the same stream, between those for the
    // gaps.
    for (int day = from + FRng.Between(7, 60); day <= FEnd; day += interval + FRng.Between(-30, 30))
      record(day);
  }

private:
  // The stream and the patient are referred to, not copied. Both have to outlive this object, and
  // the patient must not be moved away while it is in use.
  TDemoRandom& FRng;
  const TDemoPatient& FPatient;
  int FStart;
  int FEnd;
};

// The registration, its end, and the patient's identity.
TDemoPatient MakePatient(TDemoRandom& rng, int patientID, int today) {
  TDemoPatient patient;
  patient.PatientID = patientID;
  patient.NHSNumber = NHSNumberOf(patientID);
  const int practiceRoll = rng.Below(100);
  // Half of the patients go to practice 1, 30 in 100 to practice 2 and 20 in 100 to practice 3.
  patient.PracticeID = practiceRoll < 50 ? 1 : practiceRoll < 80 ? 2 : 3;
  const int sexRoll = rng.Below(1000);
  // Of 1000 rolls, 505 give "F", 493 give "M" and 2 give "U".
  patient.Sex = sexRoll < 505 ? "F" : sexRoll < 998 ? "M" : "U";
  // For "U" a coin decides which list the forename comes from; the Sex field stays "U".
  const bool female = patient.Sex == "F" || (patient.Sex == "U" && rng.Chance(0.5));
  patient.Forename = female ? Pick(rng, FemaleNames) : Pick(rng, MaleNames);
  patient.Surname = Pick(rng, Surnames);

  // Ages at "today" spread roughly as a practice list is.
  struct TAgeBand {
    int Low, High, Weight;
  };
  // The weights add up to 100, the range of the roll below, and have to go on doing so when a band
  // is changed.
  static constexpr TAgeBand Bands[] = {{0, 4, 6},    {5, 17, 15},  {18, 29, 15}, {30, 44, 20},
                                       {45, 64, 26}, {65, 79, 13}, {80, 99, 5}};
  int roll = rng.Below(100);
  TAgeBand band = Bands[0];
  // Takes off each band's weight until the roll fits: 30 less 6 is 24, less 15 is 9, and 9 is
  // below 15, so the band is 18 to 29.
  for (const TAgeBand& b : Bands) {
    band = b;
    if (roll < b.Weight) break;
    roll -= b.Weight;
  }
  const int age = rng.Between(band.Low, band.High);
  // Going back up to 364 days more keeps the age on "today" at the one drawn while spreading the
  // birthdays over the year.
  patient.DateOfBirth = AddYears(today, -age) - rng.Below(365);

  // Registered at birth for many of the young, otherwise on a day between
  // birth (or 1985) and today.
  const int firstRegistration = std::max(patient.DateOfBirth, DayOf(1985, 1, 1));
  // The first test holds for those born in 1985 or later, whose first possible day is their birth.
  // The limit to today matters for a baby born less than 60 days ago.
  if (patient.DateOfBirth >= firstRegistration && rng.Chance(0.55))
    patient.RegDate = std::min(today, patient.DateOfBirth + rng.Between(14, 60));
  else
    patient.RegDate = rng.Between(firstRegistration, today);

  // Someone registered today is left out, because the range from the next day to today would be
  // empty and Between would throw.
  if (patient.RegDate < today && rng.Chance(0.1)) {
    const int deregDate = rng.Between(patient.RegDate + 1, today);
    patient.DeregDate = deregDate;
    const int ageThen = AgeAt(patient.DateOfBirth, deregDate);
    // Age at leaving decides how likely death is as the reason. The remaining leavers are split
    // 80, 15 and 5 in 100 between "L", "E" and "O".
    const double deathChance = ageThen >= 80 ? 0.7 : ageThen >= 65 ? 0.35 : 0.03;
    if (rng.Chance(deathChance))
      patient.DeregReason = "D";
    else {
      const int reason = rng.Below(100);
      patient.DeregReason = reason < 80 ? "L" : reason < 95 ? "E" : "O";
    }
  }
  return patient;
}

// A chronic condition's chance by age at the end of the registration.
struct TConditionRisk {
  int FromAge;
  double Base;
  double PerYear;
  // The limit applies before FemaleFactor, so the final chance may be higher: a cap of 0.2 with a
  // factor of 0.8 allows men 0.25.
  double Cap;
  double FemaleFactor; // the chance is multiplied by it for women, divided for men
};

double Chance(const TConditionRisk& risk, int age, bool female) {
  if (age < risk.FromAge) return 0;
  // For the risk {25, 0.02, 0.002, 0.2, 0.8} at age 65 this is 0.02 + 0.002 * 40 = 0.10, which
  // gives women 0.08 and men 0.125.
  const double chance = std::min(risk.Cap, risk.Base + risk.PerYear * (age - risk.FromAge));
  return female ? chance * risk.FemaleFactor : chance / risk.FemaleFactor;
}

// Draws the whole history in a fixed order: the patient's own measures, the new-patient check, the
// conditions, the acute episodes and the vaccinations. The conditions come before the vaccinations
// because they set fluRisk, which the last loop reads.
void MakeHistory(TDemoRandom& rng, TPatientHistory& h) {
  const int start = h.Start();
  const int end = h.End();
  const int ageAtEnd = h.Age(end);
  const bool female = h.Female();

  // Onset of a condition that may start from the age given; nullopt when the
  // patient does not have it.
  auto onset = [&](const TConditionRisk& risk) -> std::optional<int> {
    // Whether the condition occurs depends on the age at the end; the day is drawn afterwards. It
    // lies no earlier than the birthday of FromAge or the start of the registration, whichever is
    // later, so a condition from before registration is dated within it.
    if (!rng.Chance(Chance(risk, ageAtEnd, female))) return std::nullopt;
    return h.DayBetween(AddYears(h.DateOfBirth(), risk.FromAge), end);
  };
  auto bloodPressure = [&](double systolicMean) {
    // The mean is captured by value, because the returned function is used after this call has
    // ended; the history and the stream live on and are captured by reference.
    return [&h, &rng, systolicMean](int day) {
      const double systolic = Clamp(rng.Normal(systolicMean, 12, 0), 90, 200);
      // The lower value follows the upper one just drawn: 150 gives a mean of 93, so high readings
      // come in pairs.
      const double diastolic = Clamp(rng.Normal(systolic * 0.62, 6, 0), 50, 120);
      h.Event(day, rc::BloodPressure, systolic, diastolic);
    };
  };

  // Height and body mass index of an adult, for weights and BMIs.
  const double height =
      female ? Clamp(rng.Normal(1.63, 0.065, 2), 1.45, 1.85) : Clamp(rng.Normal(1.76, 0.07, 2), 1.55, 2.0);
  // The patient's lasting level. Each weighing varies a little around it, so a series stays that
  // of one person.
  const double bmi = Clamp(rng.Normal(27, 4.5, 1), 17, 45);
  auto weightAndBMI = [&](int day) {
    if (h.Age(day) < 18) return;
    const double dayBMI = Clamp(bmi + rng.Normal(0, 0.8, 1), 16, 50);
    // The weight is worked out from the index recorded with it, so the two agree: 27 at 1.70 m is
    // 78.03, written as 78.0.
    h.Event(day, rc::Weight, std::round(dayBMI * height * height * 10) / 10);
    h.Event(day, rc::BMI, dayBMI);
  };

  // New-patient check for those registered as adults: smoking, weight, blood pressure.
  const int smokingRoll = rng.Below(100);
  const char* smoking = smokingRoll < 55 ? rc::NeverSmoked : smokingRoll < 70 ? rc::Smoker : rc::ExSmoker;
  // The optional can be read without a test: the start never lies after the end, so the range
  // holds at least the first day.
  const int checkDay = *h.DayBetween(start, start + 28);
  if (h.Age(checkDay) >= 16) {
    h.Event(checkDay, smoking);
    weightAndBMI(checkDay);
    bloodPressure(126)(checkDay);
  }
  h.Every(checkDay, 3 * 365, [&](int day) {
    if (h.Age(day) < 16) return;
    // Compares pointers, not text, which works because smoking is assigned only from the rc
    // constants. The variable is captured by reference, so a smoker who stops is an ex-smoker in
    // all later recordings.
    if (smoking == rc::Smoker && rng.Chance(0.2)) smoking = rc::ExSmoker;
    h.Event(day, smoking);
  });

  bool fluRisk = false;
  std::optional<int> day;

  // The assignment is the condition: the block runs when onset gives a day. Type 1 is tried only
  // for patients without type 2, so nobody has both.
  if ((day = onset({25, 0.02, 0.002, 0.2, 0.8}))) { // type 2 diabetes
    fluRisk = true;
    h.Diagnosis(*day, rc::Type2Diabetes, true);
    h.Repeats(*day, dMetformin);
    if (rng.Chance(0.3)) h.Repeats(*day + rng.Between(180, 1500), dGliclazide);
    if (rng.Chance(0.05)) h.Repeats(*day + rng.Between(365, 2500), dInsulinGlargine);
    if (rng.Chance(0.7)) h.Repeats(*day, dAtorvastatin);
    // The patient's own mean, drawn once; the half-yearly results scatter around it, so some
    // patients are well controlled throughout and others are not.
    const double control = Clamp(rng.Normal(60, 10, 0), 42, 100);
    h.Every(*day, 182, [&](int d) { h.Event(d, rc::HbA1c, Clamp(rng.Normal(control, 6, 0), 35, 130)); });
    h.Every(*day, 365, [&](int d) {
      h.Event(d, rc::DiabetesReview);
      h.Event(d, rc::Cholesterol, Clamp(rng.Normal(4.6, 0.9, 1), 2.5, 9));
      weightAndBMI(d);
      bloodPressure(134)(d);
    });
  } else if ((day = onset({1, 0.004, 0, 0.004, 1}))) { // type 1 diabetes
    fluRisk = true;
    h.Diagnosis(*day, rc::Type1Diabetes, false);
    h.Repeats(*day, dInsulinGlargine);
    h.Every(*day, 182, [&](int d) { h.Event(d, rc::HbA1c, Clamp(rng.Normal(68, 10, 0), 40, 130)); });
    h.Every(*day, 365, [&](int d) { h.Event(d, rc::DiabetesReview); });
  }

  if ((day = onset({30, 0.03, 0.007, 0.6, 1}))) { // hypertension
    h.Diagnosis(*day, rc::Hypertension, true);
    // The reading on the day of diagnosis is drawn around 158, the later ones around 142, as if
    // treatment had brought it down.
    bloodPressure(158)(*day);
    h.Repeats(*day, rng.Chance(0.6) ? dRamipril : dAmlodipine);
    if (rng.Chance(0.25)) h.Repeats(*day + rng.Between(90, 1000), dBendroflumethiazide);
    h.Every(*day, 182, bloodPressure(142));
  } else if (ageAtEnd >= 18) {
    // Patients without hypertension have a reading about every three years. The series may begin
    // in childhood, so the age is tested again on each day.
    h.Every(checkDay, 3 * 365, [&](int d) {
      if (h.Age(d) >= 18) bloodPressure(126)(d);
    });
  }

  if ((day = onset({3, 0.07, 0, 0.07, 1}))) { // asthma
    fluRisk = true;
    h.Diagnosis(*day, rc::Asthma, false);
    h.Repeats(*day, dSalbutamol);
    if (rng.Chance(0.6)) h.Repeats(*day + rng.Between(30, 400), dBeclometasone);
    h.Every(*day, 365, [&](int d) { h.Event(d, rc::AsthmaReview); });
  }

  if ((day = onset({40, 0.01, 0.001, 0.15, 1}))) { // COPD
    fluRisk = true;
    h.Diagnosis(*day, rc::COPD, true);
    h.Repeats(*day, dTiotropium);
    h.Repeats(*day, dSalbutamol);
  }

  if ((day = onset({45, 0.01, 0.0015, 0.2, 0.7}))) { // ischaemic heart disease
    fluRisk = true;
    h.Diagnosis(*day, rc::CHD, false);
    h.Repeats(*day, dAspirin);
    h.Repeats(*day, dAtorvastatin);
    h.Every(*day, 365, [&](int d) { h.Event(d, rc::Cholesterol, Clamp(rng.Normal(4.2, 0.8, 1), 2.5, 9)); });
  }

  if ((day = onset({60, 0.02, 0.003, 0.2, 0.8}))) { // atrial fibrillation
    h.Diagnosis(*day, rc::AtrialFibrillation, false);
    h.Repeats(*day, dApixaban);
  }

  if ((day = onset({20, 0.02, 0.0005, 0.08, 2}))) { // hypothyroidism
    h.Diagnosis(*day, rc::Hypothyroidism, false);
    // A raised value on the day of diagnosis; the yearly ones under treatment are drawn around
    // 2.5.
    h.Event(*day, rc::TSH, Clamp(rng.Normal(9, 2, 2), 5, 20));
    h.Repeats(*day, dLevothyroxine);
    h.Every(*day, 365, [&](int d) { h.Event(d, rc::TSH, Clamp(rng.Normal(2.5, 1.2, 2), 0.1, 10)); });
  }

  if ((day = onset({16, 0.08, 0, 0.08, 1.3}))) { // depression: treated for a while
    h.Diagnosis(*day, rc::Depression, true);
    // The only course with an end of its own, 180 to 720 days after the diagnosis or at the end of
    // the registration if that comes first.
    h.Repeats(*day, rng.Chance(0.5) ? dSertraline : dCitalopram, *day + rng.Between(180, 720));
  }

  // Acute episodes: about one a year.
  const int years = std::max(1, (end - start) / 365);
  // The passes only set how many episodes there are, 0 to 2 for each year. Their days are drawn
  // from the whole registration, so one year may have several and another none.
  for (int year = 0; year < years; ++year) {
    for (int n = rng.Below(3); n > 0; --n) {
      const int d = rng.Between(start, end);
      const int kind = rng.Below(100);
      // Half are respiratory infections. Urinary infections take the next 25 in 100 for women and
      // 5 for men, and the rest is back pain, which is skipped for those under 16.
      if (kind < 50) {
        h.Event(d, rc::URTI);
        if (rng.Chance(0.25)) h.Issue(d, dAmoxicillin, "A");
      } else if (kind < (female ? 75 : 55)) {
        h.Event(d, rc::UTI);
        if (rng.Chance(0.85)) h.Issue(d, dTrimethoprim, "A");
      } else if (h.Age(d) >= 16) {
        h.Event(d, rc::BackPain);
        if (rng.Chance(0.5)) h.Issue(d, dIbuprofen, "A");
        if (rng.Chance(0.3)) h.Issue(d, dParacetamol, "A");
      }
    }
  }

  // Influenza vaccinations each autumn for those 65 and over or at risk.
  for (int year = YearOf(start); year <= YearOf(end); ++year) {
    // A day from 1 October to 30 November.
    const int d = DayOf(year, 10, 1) + rng.Below(61);
    if ((h.Age(d) >= 65 || (fluRisk && h.Age(d) >= 2)) && rng.Chance(0.7)) h.Event(d, rc::FluVaccination);
  }
}

} // namespace

int DemoDefaultToday() {
  // A fixed day, so that data made without a date of its own is the same whenever it is made.
  return DayOf(2025, 3, 31);
}

TDemoOptions DemoOptions(TDemoSize size, uint64_t seed) {
  TDemoOptions options;
  options.Seed = seed;
  options.PatientCount = size == TDemoSize::Small ? 250 : 5000;
  options.Today = DemoDefaultToday();
  return options;
}

// Counts the rows of every table in the result, the lookups included.
int64_t TDemoData::RowCount() const {
  return static_cast<int64_t>(Practices.size() + SexCodes.size() + DeregReasons.size() + IssueTypes.size() +
                              ReadCodes.size() + BNFChapters.size() + Drugs.size() + Patients.size() +
                              Events.size() + Issues.size());
}

// Uses the same weights as NHSNumberOf, so it can confirm that generated numbers fail: 9990000018
// passes, while 9990000019, written for patient 1, does not.
bool HasValidNHSCheckDigit(std::string_view number) {
  if (number.size() != 10) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  int sum = 0;
  for (int i = 0; i < 9; ++i)
    sum += (number[i] - '0') * (10 - i);
  const int check = 11 - sum % 11;
  // A check value of 10 fits no single digit, so such a number is invalid whatever its last digit
  // is.
  if (check == 10) return false;
  return (check == 11 ? 0 : check) == number[9] - '0';
}

TDemoData GenerateDemoData(const TDemoOptions& options) {
  // The upper limit keeps the patient number within the six digits it has in NHSNumberOf.
  if (options.PatientCount < 1 || options.PatientCount > 999999)
    throw Exception("The demo data needs from 1 to 999999 patients");
  TDemoData data;
  data.Options = options;
  // A day of 0 means that none was given. The day used is stored in the result's options, so a
  // reader of the data can tell which it was.
  if (data.Options.Today == 0) data.Options.Today = DemoDefaultToday();
  const int today = data.Options.Today;

  data.Practices = {{1, "DEMO01", "Riverside Demo Surgery"},
                    {2, "DEMO02", "Hillview Demo Surgery"},
                    {3, "DEMO03", "Parkside Demo Surgery"}};
  data.SexCodes = {{"F", "Female"}, {"M", "Male"}, {"U", "Unknown"}};
  data.DeregReasons = {{"D", "Died"}, {"E", "Emigrated"}, {"L", "Left the practice area"}, {"O", "Other"}};
  data.IssueTypes = {{"A", "Acute"}, {"R", "Repeat"}};
  data.ReadCodes.assign(std::begin(ReadCodeRows), std::end(ReadCodeRows));
  data.BNFChapters.assign(std::begin(BNFChapterRows), std::end(BNFChapterRows));
  for (const TDrugDef& def : DrugRows)
    data.Drugs.push_back(def.Drug);

  for (int patientID = 1; patientID <= options.PatientCount; ++patientID) {
    // Each patient has a stream of its own, so one patient's rows do not
    // depend on how many came before.
    TDemoRandom rng(PatientSeed(options.Seed, patientID));
    // The patient is made before the history, which refers to it and goes on drawing from the same
    // stream.
    TDemoPatient patient = MakePatient(rng, patientID, today);
    TPatientHistory history(rng, patient, today);
    MakeHistory(rng, history);

    // The stable sort keeps rows of one day in the order they were made, such as a weight before
    // its index, so ties do not depend on the library's sorting.
    std::stable_sort(history.Events.begin(), history.Events.end(),
                     [](const TDemoEvent& a, const TDemoEvent& b) { return a.EventDate < b.EventDate; });
    std::stable_sort(history.Issues.begin(), history.Issues.end(),
                     [](const TDemoIssue& a, const TDemoIssue& b) { return a.IssueDate < b.IssueDate; });
    for (TDemoEvent& event : history.Events) {
      // The ids start at 1 and run on over the patients. With the same seed and day, a larger
      // patient count therefore only adds rows after the existing ones.
      event.EventID = static_cast<int>(data.Events.size()) + 1;
      data.Events.push_back(std::move(event));
    }
    for (TDemoIssue& issue : history.Issues) {
      issue.IssueID = static_cast<int>(data.Issues.size()) + 1;
      data.Issues.push_back(std::move(issue));
    }
    // Moved last, because history still refers to this patient until its rows are finished.
    data.Patients.push_back(std::move(patient));
  }
  return data;
}
