#pragma once
// The program block of quorin: reads the command line before the windowing
// toolkit sees it, makes the long-lived objects in their fixed order (the
// session and the data module, the main window, the UI services module),
// logs in and runs the message loop.

#include <functional>
#include <memory>
#include <string>

class IPrompter;
class TDataModuleSQL;
class TMainForm;
class TQuorinParams;

// What the program block hands the automation server it starts.
struct TAutomationContext {
  TQuorinParams& Params;
  TDataModuleSQL& DataModule;
  TMainForm& MainForm;
  // The process was started for automation (/AUTOMATION or /EMBEDDING): no
  // window until a client asks for one, and the process ends when its
  // clients are done.
  bool StartedForAutomation = false;
};

// The automation server as the program block drives it.
class IAutomationServer {
public:
  virtual ~IAutomationServer() = default;
  // Offers the server on the session bus; false, logged, when it cannot (no
  // session bus, or another process of the program serves already).
  virtual bool Start() = 0;
  // Called once the message loop has ended, before the windows go.
  virtual void Stop() = 0;
};

// The automation layer's entry points, which the program links.
struct TAutomationEntry {
  std::function<std::unique_ptr<IAutomationServer>(const TAutomationContext& context)> CreateServer;
  // /REGSERVER (registerServer true) and /UNREGSERVER for the program at
  // programPath: the process's exit status (0 or 1) and what was done or why not.
  std::function<int(bool registerServer, const std::string& programPath, std::string& message)> Register;
};

// Defined by the automation layer (automation/), which the program links.
TAutomationEntry QuorinAutomationEntry();

// The exit status of a program that ended by giving up on work that did not
// heed its stop (a signal's or Exit's shut-down after its limit).
constexpr int GaveUpExitStatus = 3;

// Runs the program; the process's exit status. Without an automation entry
// the automation switches are refused (status 2).
int RunQuorinProgram(int argc, char** argv, const TAutomationEntry& automation = {});

// The one line the program says when it has no display for its windows.
std::string NoDisplayMessage(const std::string& reason);

// The message an automation switch gets when the program has no automation server.
std::string AutomationUnavailableMessage(const std::string& switchText);

// Points the variable dialog's code look-ups at the UI services module's
// browsers (an installed companion answers; a built-in one says it is not
// installed). The browsers' texts: ICPC-2 code, term, ICD-10 code, ICD-10
// term; drug code, name, generic code; pathology code, name; immunisation
// code. A failure the module leaves to its caller is shown through prompter.
void SetCodeBrowserHook(IPrompter& prompter);
