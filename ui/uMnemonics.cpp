/*
 * Lists which Alt keys the live captions of one window claim, and who claims each. WindowMnemonics
 * walks the window's child widgets, CaptionsOf turns each widget into caption and owner pairs, and
 * Qt itself works out the key from the caption. The pairs are gathered by key, and the shell
 * window's actions on those same keys are then added, so a clash shows as a key with two or more
 * owners.
 */
#include "ui/uMnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QTabBar>
#include <QWidget>
#include <map>

#include "ui/uQtAdapt.h"
#include "ui/uShellWindow.h"

namespace {

// An unnamed control is told by its class, and the caption keeps its ampersand: an unnamed push
// button gives QPushButton "&Save".
std::string OwnerName(const QObject& owner, const QString& caption) {
  const std::string name = StdStr(owner.objectName());
  return (name.empty() ? std::string(owner.metaObject()->className()) : name) + " \"" + StdStr(caption) +
         "\"";
}

// Each caption of the control that gives it a mnemonic, with the owner's name.
void CaptionsOf(QWidget& control, std::vector<std::pair<QString, std::string>>& captions) {
  if (auto* button = qobject_cast<QAbstractButton*>(&control)) {
    captions.emplace_back(button->text(), OwnerName(control, button->text()));
  } else if (auto* label = qobject_cast<QLabel*>(&control)) {
    // A label's letter moves the focus to its buddy; without one it is text.
    if (label->buddy()) captions.emplace_back(label->text(), OwnerName(control, label->text()));
  } else if (auto* group = qobject_cast<QGroupBox*>(&control)) {
    captions.emplace_back(group->title(), OwnerName(control, group->title()));
  } else if (auto* tabs = qobject_cast<QTabBar*>(&control)) {
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->isTabEnabled(i) && tabs->isTabVisible(i))
        captions.emplace_back(tabs->tabText(i), OwnerName(control, tabs->tabText(i)));
  } else if (auto* menus = qobject_cast<QMenuBar*>(&control)) {
    // Only the menu bar's top entries count; the entries inside a menu are not looked at.
    for (QAction* menu : menus->actions())
      if (menu->isVisible() && menu->isEnabled())
        captions.emplace_back(menu->text(), "menu \"" + StdStr(menu->text()) + "\"");
  }
}

} // namespace

std::vector<TMnemonic> WindowMnemonics(QWidget& window) {
  // The map sorts by key text, which gives the result its key order.
  std::map<std::string, std::vector<std::string>> owners;
  QList<QWidget*> controls = window.findChildren<QWidget*>();
  for (QWidget* control : controls) {
    // A floating pane is a window of its own.
    if (control->window() != &window || !control->isVisible() || !control->isEnabled()) continue;
    std::vector<std::pair<QString, std::string>> captions;
    CaptionsOf(*control, captions);
    for (const auto& [caption, owner] : captions) {
      // A caption without a marked letter gives an empty sequence and is passed over; "&Save"
      // gives "Alt+S".
      const QKeySequence key = QKeySequence::mnemonic(caption);
      if (!key.isEmpty()) owners[StdStr(key.toString(QKeySequence::PortableText))].push_back(owner);
    }
  }
  std::vector<TMnemonic> mnemonics;
  const TShellWindow* shell = TShellWindow::Of(&window);
  // Actions are asked only about keys some caption already claims, so an Alt key held by actions
  // alone is not listed.
  for (auto& [key, list] : owners) {
    if (shell)
      for (const QObject* action : shell->KeyOwners(QKeySequence(QStr(key))))
        list.push_back(OwnerName(*action, qobject_cast<const QAction*>(action)
                                              ? qobject_cast<const QAction*>(action)->text()
                                              : QString()));
    mnemonics.push_back({key, list});
  }
  return mnemonics;
}
