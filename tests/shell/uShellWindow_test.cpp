// Window keys: which keys name the same shown object.

#include <gtest/gtest.h>

#include "shell/uShellWindow.h"

namespace {

struct TKeyCase {
  const char* Name;
  TWindowKey A;
  TWindowKey B;
  bool Same;
};

TEST(WindowKeyTest, KeysNameTheSameObjectOnlyOfTheSameKind) {
  const char* guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  const TKeyCase cases[] = {
      {"same SQLID", TWindowKey::Query(12), TWindowKey::Query(12), true},
      {"other SQLID", TWindowKey::Query(12), TWindowKey::Query(13), false},
      {"GUID ignoring case", TWindowKey::QueryGUID(guid),
       TWindowKey::QueryGUID("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"), true},
      {"SQLID against GUID", TWindowKey::Query(0), TWindowKey::QueryGUID(""), false},
      {"relation ignoring case", TWindowKey::Relation("DemoPractice", "PATIENT"),
       TWindowKey::Relation("DEMOPRACTICE", "patient"), true},
      {"relation of another host", TWindowKey::Relation("DemoPractice", "PATIENT"),
       TWindowKey::Relation("DemoPracticeFB", "PATIENT"), false},
      {"host and relation not run together", TWindowKey::Relation("AB", "C"), TWindowKey::Relation("A", "BC"),
       false},
      {"none against a query", TWindowKey(), TWindowKey::Query(0), false},
      {"none", TWindowKey(), TWindowKey(), true},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Same, c.A == c.B) << c.A.Text() << " / " << c.B.Text();
    EXPECT_EQ(c.Same, c.B == c.A);
  }
  EXPECT_EQ(TWindowKey::wkQuery, TWindowKey::QueryGUID(guid).Kind());
  EXPECT_EQ(TWindowKey::wkRelation, TWindowKey::Relation("H", "R").Kind());
  EXPECT_EQ(12, TWindowKey::Query(12).SQLID());
  EXPECT_EQ("PATIENT", TWindowKey::Relation("DemoPractice", "PATIENT").RelationName());
}

} // namespace
