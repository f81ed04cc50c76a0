// Window keys: which keys name the same shown object. Window places: a
// saved place off every screen is brought onto one, and a new window opens
// inside the work area, not on top of another.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <climits>

#include "foundation/ksIniFiles.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "shell/uShellWindow.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

// Two screens side by side; the first (primary) has a panel along its top.
const std::vector<QRect> Screens = {QRect(0, 24, 1280, 1000), QRect(1280, 0, 1024, 768)};

TEST(WindowPlaceTest, APlaceOffTheScreensIsBroughtOntoTheScreenItOverlapsMost) {
  const struct {
    const char* Name;
    QRect Saved;
    QRect Placed;
  } cases[] = {
      {"on the primary screen", QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},
      {"across both screens", QRect(1100, 100, 400, 300), QRect(1100, 100, 400, 300)},
      {"off every screen", QRect(-3000, -2000, 400, 300), QRect(0, 24, 400, 300)},
      {"title bar under the panel", QRect(100, 0, 400, 300), QRect(100, 24, 400, 300)},
      {"below the second screen's bottom", QRect(1400, 600, 400, 300), QRect(1400, 468, 400, 300)},
      {"beyond the right edge", QRect(2200, 100, 400, 300), QRect(1904, 100, 400, 300)},
      {"larger than any screen", QRect(-50, -50, 3000, 2000), QRect(0, 24, 1280, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Placed, PlaceOnScreens(c.Saved, Screens));
  }
}

TEST(WindowPlaceTest, ANewWindowOpensInsideTheWorkAreaBesideTheOthers) {
  const QRect area = Screens.front();
  EXPECT_EQ(area.topLeft(), PlaceNewWindow(QSize(600, 400), area, {}));
  // The main window's strip at the top left, the explorer beside it, then a
  // designer, each where it covers the ones shown least and never right on
  // top of one.
  std::vector<QRect> shown = {QRect(area.topLeft(), QSize(650, 120))};
  const QPoint explorer = PlaceNewWindow(QSize(430, 680), area, shown);
  EXPECT_EQ(QPoint(650, 24), explorer);
  shown.emplace_back(explorer, QSize(430, 680));
  for (const QSize& size : {QSize(910, 680), QSize(910, 680), QSize(300, 200)}) {
    const QRect designer(PlaceNewWindow(size, area, shown), size);
    EXPECT_TRUE(area.contains(designer)) << designer.x() << "," << designer.y();
    for (const QRect& other : shown)
      EXPECT_NE(other.topLeft(), designer.topLeft()) << designer.x() << "," << designer.y();
    shown.push_back(designer);
  }
  // A window larger than the area is made to fit it.
  EXPECT_EQ(area.topLeft(), PlaceNewWindow(QSize(5000, 5000), area, {}));
}

// Real windows on the screen of the offscreen platform, with their places in
// a settings file of their own.
TEST(WindowPlaceTest, ShownWindowsHaveTheirFramesInsideTheWorkArea) {
  TestApplication();
  TTempDir folder;
  const std::string ini = folder.File("KsVexaQuorin.ini");
  WriteFileBytes(ini, "[Lost]\nFormTop=-4000\nFormLeft=9000\nFormHeight=300\nFormWidth=400\nWindowState=0\n");
  TQuorinParams params;
  TDataModuleSQL dataModule;
  TRecordingPrompter prompter;
  const TShellContext context{params, dataModule, prompter, {}};
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

  QWidget lost;
  lost.setObjectName("Lost");
  TShellWindow lostShell(lost, context);
  lostShell.IniStore.IniFileName = ini;
  lost.show();
  EXPECT_TRUE(area.contains(lost.frameGeometry()));
  EXPECT_EQ(QSize(400, 300), lost.size());

  // Two new windows of the same kind and size: inside the work area, apart.
  QWidget first, second;
  std::vector<std::unique_ptr<TShellWindow>> shells;
  for (QWidget* window : {&first, &second}) {
    window->setObjectName("NewWindow");
    window->resize(300, 200);
    shells.push_back(std::make_unique<TShellWindow>(*window, context));
    shells.back()->IniStore.IniFileName = ini;
    window->show();
    EXPECT_TRUE(area.contains(window->frameGeometry()));
    EXPECT_EQ(QSize(300, 200), window->size());
  }
  EXPECT_NE(first.frameGeometry().topLeft(), second.frameGeometry().topLeft());
  EXPECT_FALSE(first.frameGeometry().intersects(second.frameGeometry()));
  shells.clear();
  lostShell.SaveState();
  // Saved again, the place is the one shown.
  TIniFile saved(ini);
  EXPECT_EQ(lost.frameGeometry().top(), saved.ReadInteger("Lost", "FormTop", INT_MIN));
  EXPECT_EQ(lost.frameGeometry().left(), saved.ReadInteger("Lost", "FormLeft", INT_MIN));
}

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
