#pragma once
// Pages of a tab widget shown and hidden as a whole.

#include <QTabWidget>

// Shows or hides a page of pages. A hidden page is disabled too: the tab
// bar's arrow keys, Ctrl+Tab and the mouse wheel move to any enabled tab,
// shown or not, and a hidden page must be out of the user's reach.
inline void ShowTabPage(QTabWidget& pages, int index, bool shown) {
  pages.setTabVisible(index, shown);
  pages.setTabEnabled(index, shown);
}
