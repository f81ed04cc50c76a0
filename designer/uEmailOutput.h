#pragma once
// The e-mail dialog for a query's output files: it reminds the user of data
// protection, can encrypt the files for a recipient site (a key file of the
// key folder), and either hands them to the desktop's mail program or copies
// them into a folder for sending through a web mail page, with a file of
// instructions beside them.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/uDMEncrypt.h"
#include "ui/uShellWindow.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TdlgEmailOutput : public QDialog {
public:
  TdlgEmailOutput(const TShellContext& context, const std::string& subject, const std::string& keyFolder,
                  const std::vector<std::string>& files, QWidget* parent = nullptr);
  ~TdlgEmailOutput() override;

  QGroupBox* grpNotice;
  QTabWidget* pcMailType;
  QLabel* lblMailProgram;
  QLineEdit* edWebMailDir;
  QPushButton* btnBrowse;
  QGroupBox* grpDestination;
  QComboBox* cbKey;
  QLabel* lblName;
  QLabel* lblGUID;
  QLabel* lblEMail;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnHelp;

  static constexpr const char* NoEncryption = "No encryption";
  static constexpr const char* InstructionsFileName = "Webmail instructions.txt";

  // Fills the key list and the mail program's name (done when first shown).
  void FormShow();
  // Reads the chosen key file into the site; "No encryption" clears it.
  void KeyChanged();
  bool OKAllowed() const;
  // Encrypts when a key is chosen, then hands the files to the mail program
  // or copies them into the web mail folder. Stays open on an error.
  void OKClick();

  bool Encrypted() const { return FEncrypted; }
  const TKsCryptSite& Site() const { return FSite; }
  // The text of the web mail instructions for the copied files.
  std::string InstructionsText(const std::vector<std::string>& copiedFiles) const;

  // Refused while the files are being encrypted or handed over.
  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void UpdateOK();
  // Copies the attachments to the web mail folder or hands them to the mail program.
  void Deliver(const std::vector<std::string>& attachments, const std::string& envelope);
  TShellContext FContext;
  std::string FSubject;
  std::string FKeyFolder;
  std::vector<std::string> FFiles;
  TKsCryptSite FSite;
  TKsRSAPublicKey FRSA;
  bool FEncrypted = false;
  bool FShown = false;
  bool FSending = false;
  std::unique_ptr<TShellWindow> FShell;
};

// Refuses files in use (an error box names the first); otherwise shows the
// dialog modally. True when it closed with OK.
bool ExecuteEmailOutputDlg(const TShellContext& context, const std::string& subject,
                           const std::string& keyFolder, const std::vector<std::string>& files);
