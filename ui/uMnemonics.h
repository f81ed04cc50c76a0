#pragma once
// The Alt+letter keys a window's captions own: the "&" letter of a menu of
// its menu bar, of a button, of a label with a buddy, of a group box and of
// a tab. Qt gives the key to every shown and enabled control whose caption
// holds the letter; with two owners in one window the key moves the focus
// between them instead of doing what either caption says, so each letter has
// one owner in a window (an action's own Alt+letter key counting as one).

#include <string>
#include <vector>

class QWidget;

struct TMnemonic {
  // "Alt+S"
  std::string Key;
  // The controls, menus and actions that own it now.
  std::vector<std::string> Owners;
};

// The window's live mnemonics (controls of this window shown and enabled),
// in key order, with the window's live actions that own the same keys; a
// key with more than one owner is a clash.
std::vector<TMnemonic> WindowMnemonics(QWidget& window);
