#pragma once
// Room for a window's title: a small dialog laid out to its contents
// ("Query complete" over a label, a check box and OK) is narrower than its
// title, which the window manager then cuts ("Query… plete"). Installed on
// the application, the filter widens each window, when it is first shown,
// to its title and the title bar's buttons.

class QApplication;
class QWidget;

// The width a window needs for its title and the title bar's buttons.
int TitleRoomWidth(const QWidget& window);

// Widens every window of the application that is narrower than its title
// when it is shown.
void InstallTitleRoom(QApplication& application);
