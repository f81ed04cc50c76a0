#pragma once
// Every window of the program follows the window contract: each top-level
// QMainWindow and QDialog it makes holds a TShellWindow (TShellWindow::Of
// finds it). The window test programs are linked with the check (target
// windowcontractcheck), which fails the running test on a window outside the
// contract, naming its class and object name: as each such window shows, and
// after each test on every top-level window still there, shown or not. Qt's
// own dialogs, which the prompter and the platform's file, colour, input and
// print choosers make, are not the program's windows (AllowedQtDialogs).

#include <string>
#include <vector>

class QWidget;

// The classes of Qt's own dialogs that are no window of the program.
const std::vector<std::string>& AllowedQtDialogs();
// Empty when the widget is no top-level QMainWindow or QDialog of the
// program, or holds its contract; else the fault ("The window <class>
// <objectName> ("<title>") holds no TShellWindow").
std::string WindowContractFault(const QWidget& window);
// The faults of every top-level window there is now, shown or not.
std::vector<std::string> TopLevelContractFaults();
