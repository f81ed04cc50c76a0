#pragma once
// The support request: the user's message (or the details of an error) is
// mailed to the support mailbox through the shared mail sender, with the
// program's log or another file attached. The attached file's name is shown
// so that the user can leave it out before sending.
//
// The support mailbox is the installation setting "SupportMailbox".

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "ui/uShellWindow.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class TSupportDlg : public QDialog {
public:
  explicit TSupportDlg(const TShellContext& context, QWidget* parent = nullptr);
  ~TSupportDlg() override;

  QLabel* Label1;
  QPlainTextEdit* RzMemoSupport;
  QPushButton* RzBitBtnSend;
  QPushButton* RzBitBtnCancel;
  QWidget* pnlError;
  QWidget* pnlSend;
  QWidget* pnlAttachment;
  QLabel* lblAttachment;
  QPushButton* btnRemoveAttachment;

  std::string Subject;
  // The files to attach (at most one).
  std::vector<std::string> Attachments;

  // "<organisation>[. Customer ID <n>]".
  std::string SiteText() const;
  // Attaches the file when it is given and exists.
  void SetAttachment(const std::string& fileName);
  // Sends the memo to the support mailbox; an empty memo is refused with a
  // warning and the dialog stays open.
  void SendClick();
  // The last send's error text (also shown in an error box); empty when sent.
  const std::string& LastError() const { return FLastError; }
  // Refused while the mail is on its way.
  void done(int result) override;

private:
  void ShowAttachment();
  TShellContext FContext;
  std::unique_ptr<TShellWindow> FShell;
  std::string FLastError;
};

// The support mailbox of the installation.
std::string SupportMailbox();
// The program's error log, the file a support request offers to attach.
std::string SupportLogFile();

void ExecuteSupportDlg(const TShellContext& context, const std::string& attachmentFile);
void ExecuteSupportDlgError(const TShellContext& context, const std::string& errorText,
                            const std::string& attachmentFile);
