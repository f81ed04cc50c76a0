/*
 * Two hooks enforce the window contract in a running test program, and both turn a non-empty text
 * from WindowContractFault into a non-fatal failure. A filter on the application object, installed
 * as Qt starts, sees windows when they show; a gtest listener, registered during static
 * initialisation, goes through the top-level windows left when a test ends.
 */
#include "tests/support/WindowContractCheck.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include "ui/uShellWindow.h"

const std::vector<std::string>& AllowedQtDialogs() {
  static const std::vector<std::string> allowed{"QMessageBox", "QFileDialog", "QColorDialog", "QInputDialog",
                                                "QPrintDialog"};
  return allowed;
}

namespace {

// The window's own class (the program's window classes have no meta-object
// of their own).
std::string ClassName(const QWidget& window) {
  int status = 0;
  // The demangled text is allocated with malloc and is null on failure; the mangled name then
  // stands in, and freeing null does nothing.
  char* demangled = abi::__cxa_demangle(typeid(window).name(), nullptr, nullptr, &status);
  const std::string name = demangled ? demangled : typeid(window).name();
  std::free(demangled);
  return name;
}

} // namespace

std::string WindowContractFault(const QWidget& window) {
  if (!window.isWindow()) return "";
  if (!qobject_cast<const QMainWindow*>(&window) && !qobject_cast<const QDialog*>(&window)) return "";
  const std::vector<std::string>& allowed = AllowedQtDialogs();
  // A class without its own meta-object reports its nearest base's name, so a plain QDialog
  // subclass appears as "QDialog", which is not on the list, and goes on to the contract test.
  if (std::find(allowed.begin(), allowed.end(), window.metaObject()->className()) != allowed.end()) return "";
  if (TShellWindow::Of(&window)) return "";
  return "The window " + ClassName(window) + " " + window.objectName().toStdString() + " (\"" +
         window.windowTitle().toStdString() + "\") holds no TShellWindow: it is outside the window contract";
}

std::vector<std::string> TopLevelContractFaults() {
  std::vector<std::string> faults;
  // Tests that run without an application object have no widgets to ask for.
  if (!qApp) return faults;
  for (const QWidget* window : QApplication::topLevelWidgets())
    if (std::string fault = WindowContractFault(*window); !fault.empty()) faults.push_back(std::move(fault));
  return faults;
}

namespace {

// Checks each window as it shows (its contract is made with it, before).
class TShowCheck : public QObject {
protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType())
      if (const std::string fault = WindowContractFault(*static_cast<QWidget*>(watched)); !fault.empty())
        ADD_FAILURE() << fault;
    // False lets the event travel on to its widget; the filter only watches.
    return false;
  }
};

void InstallShowCheck() {
  // Installing a filter passes no ownership, so the object is static to outlive the call.
  static TShowCheck check;
  QCoreApplication::instance()->installEventFilter(&check);
}

// After each test, the windows still there, shown or not.
class TTestEndCheck : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const std::string& fault : TopLevelContractFaults())
      ADD_FAILURE() << fault << " (left after the test)";
  }
};

struct TRegister {
  // The listener list takes ownership of the pointer.
  TRegister() { ::testing::UnitTest::GetInstance()->listeners().Append(new TTestEndCheck); }
} Register;

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallShowCheck)
