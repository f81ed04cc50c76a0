/*
 * Holds the program's one set of user options and the dialog that edits them. LoadOptions reads
 * the file into the shared TEditorOptions and from there into the controls; SaveOptions goes the
 * opposite way, and both pass the export options to the session's parameters. Colours travel as
 * integers in the file, as QColor in styles, and as a "colour" property on each combo. FLoading
 * holds back the scheme and preview handlers while controls are being filled. On OK the options
 * are saved first and Changed is emitted afterwards, so listeners find the new values.
 */
#include "designer/uEditorOptionsDlg.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "ui/uRvnClientDM.h"
#include "ui/uWindowHost.h"

namespace {

constexpr const char* Section = "EditorOptionsDlg";

struct TNamedColour {
  const char* Name;
  QColor Colour;
};

// The colours the colour combos offer; "Custom..." picks any other.
const TNamedColour NamedColours[] = {
    {"Black", QColor(0, 0, 0)},       {"Maroon", QColor(128, 0, 0)},    {"Green", QColor(0, 128, 0)},
    {"Olive", QColor(128, 128, 0)},   {"Navy", QColor(0, 0, 128)},      {"Purple", QColor(128, 0, 128)},
    {"Teal", QColor(0, 128, 128)},    {"Gray", QColor(128, 128, 128)},  {"Silver", QColor(192, 192, 192)},
    {"Red", QColor(255, 0, 0)},       {"Lime", QColor(0, 255, 0)},      {"Yellow", QColor(255, 255, 0)},
    {"Blue", QColor(0, 0, 255)},      {"Fuchsia", QColor(255, 0, 255)}, {"Aqua", QColor(0, 255, 255)},
    {"White", QColor(255, 255, 255)},
};

QIcon Swatch(const QColor& colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(colour);
  QPainter painter(&pixmap);
  // The grey outline keeps a white swatch visible on a white list. With a one-pixel pen, a
  // rectangle of width 15 from 0 covers pixels 0 to 15, the outermost ones.
  painter.setPen(QColor(128, 128, 128));
  painter.drawRect(0, 0, 15, 15);
  // The painter has to let go of the pixmap before the icon takes it.
  painter.end();
  // A disabled combo still shows the colour in force.
  QIcon icon(pixmap);
  // Without a pixmap of its own for the disabled state, the icon would be drawn greyed.
  icon.addPixmap(pixmap, QIcon::Disabled);
  return icon;
}

// Contains reserved words, plain names, a quoted string and a $Variable$, so that each text colour
// has something to show on.
const char* const PreviewText = "SELECT TABLENAME.FIELDNAME\r\n"
                                "FROM TABLENAME\r\n"
                                "WHERE TABLENAME.FIELDNAME1 = 'String'\r\n"
                                "AND TABLENAME.FIELDNAME2 = $Variable$\r\n"
                                "ORDER BY TABLENAME.FIELDNAME";

} // namespace

// Red sits in the lowest byte, the reverse of the usual RRGGBB order. Navy, with red 0, green 0
// and blue 128, becomes 128 * 65536 = 8388608, or 0x800000.
int ColourToInt(const QColor& colour) {
  return colour.blue() * 65536 + colour.green() * 256 + colour.red();
}

// The inverse of ColourToInt: 0x808000 gives red 0, green 128 and blue 128, which is teal. Bits
// above the lower 24 are ignored.
QColor IntToColour(int value) {
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// --- TEditorOptions

TEditorOptions::TEditorOptions() {
  IniStore.IniFileName = "KsVexaQuorin.ini";
}

TEditorOptions& EditorOptions() {
  // The initialiser runs once, on the first call. The object is held by pointer and not deleted,
  // so it stays usable while other static objects are destroyed at exit.
  static TEditorOptions* options = [] {
    auto* result = new TEditorOptions;
    try {
      result->Load();
    } catch (const std::exception&) {
      // An unreadable settings file leaves the defaults.
      result->Loaded = true;
    }
    return result;
  }();
  return *options;
}

void TEditorOptions::Load() {
  TIniStoreOpen open(IniStore);
  BackgroundColor = IniStore.ReadInteger(Section, "BackgroundColor", BackgroundColor);
  FontName = IniStore.ReadString(Section, "FontName", FontName);
  FontSize = IniStore.ReadInteger(Section, "FontSize", FontSize);
  FontColor = IniStore.ReadInteger(Section, "FontColor", FontColor);
  ReservedFontColor = IniStore.ReadInteger(Section, "ReservedFontColor", ReservedFontColor);
  VariablesFontColor = IniStore.ReadInteger(Section, "VariablesFontColor", VariablesFontColor);
  StringsFontColor = IniStore.ReadInteger(Section, "StringsFontColor", StringsFontColor);
  ColorScheme = IniStore.ReadInteger(Section, "ColorScheme", ColorScheme);
  CSVDelimiter = IniStore.ReadString(Section, "CSVDelimiter", CSVDelimiter);
  CSVStringQuote = IniStore.ReadString(Section, "CSVStringQuote", CSVStringQuote);
  Beautify = IniStore.ReadInteger(Section, "Beautify", Beautify);
  ExcelDrawCharts = IniStore.ReadBool(Section, "ExcelDrawCharts", ExcelDrawCharts);
  ShowAlerts = IniStore.ReadBool("RemoteReporting", "ShowAlerts", ShowAlerts);
  // The same limits as the dialog's spin box: a stored 72 becomes 24 and a stored 0 becomes 8.
  FontSize = std::clamp(FontSize, 8, 24);
  // The scheme and the Beautify rule serve as combo indexes in the dialog, so a number outside 0
  // to 2 falls back to 0.
  if (ColorScheme < csDefault || ColorScheme > csUserDefined) ColorScheme = csDefault;
  if (Beautify < 0 || Beautify > 2) Beautify = 0;
  Loaded = true;
}

void TEditorOptions::Save() const {
  // Opening and writing the store needs it non-const, although no option value changes here. The
  // open object stays in scope until the last write.
  TIniStoreOpen open(const_cast<TKsIniFileStore&>(IniStore));
  TKsIniFileStore& store = const_cast<TKsIniFileStore&>(IniStore);
  store.WriteInteger(Section, "BackgroundColor", BackgroundColor);
  store.WriteString(Section, "FontName", FontName);
  store.WriteInteger(Section, "FontSize", FontSize);
  store.WriteInteger(Section, "FontColor", FontColor);
  store.WriteInteger(Section, "ReservedFontColor", ReservedFontColor);
  store.WriteInteger(Section, "VariablesFontColor", VariablesFontColor);
  store.WriteInteger(Section, "StringsFontColor", StringsFontColor);
  store.WriteInteger(Section, "ColorScheme", ColorScheme);
  store.WriteString(Section, "CSVDelimiter", CSVDelimiter);
  store.WriteString(Section, "CSVStringQuote", CSVStringQuote);
  store.WriteInteger(Section, "Beautify", Beautify);
  store.WriteBool(Section, "ExcelDrawCharts", ExcelDrawCharts);
  store.WriteBool("RemoteReporting", "ShowAlerts", ShowAlerts);
}

void TEditorOptions::ApplyToParams(TQuorinParams& params) const {
  // The delimiter is handed over as its code, not as the character: Tab goes as "t" and Space as
  // "s", as DelimiterCode produces them.
  params.SetExportDelimiter(CSVDelimiter);
  params.SetTextQualifier(CSVStringQuote);
  params.ExcelDrawCharts = ExcelDrawCharts;
}

TSQLEditorStyle TEditorOptions::SchemeStyle(int scheme, const TSQLEditorStyle& userDefined) {
  // Starting from the user's style keeps the font name and size under every scheme; only the five
  // colours are replaced. The Classic scheme with a user font of Courier 12 gives yellow Courier
  // 12 on navy.
  TSQLEditorStyle style = userDefined;
  switch (scheme) {
  case csDefault:
    style.Background = Qt::white;
    style.Font = Qt::black;
    style.Reserved = QColor(0, 0, 128);
    style.Variables = QColor(255, 0, 0);
    style.Strings = QColor(0, 128, 128);
    break;
  case csClassic:
    style.Background = QColor(0, 0, 128);
    style.Font = QColor(255, 255, 0);
    style.Reserved = Qt::white;
    style.Variables = QColor(255, 0, 0);
    style.Strings = QColor(0, 255, 255);
    break;
  // "User Defined", or an index of -1 from a combo without a selection, returns the user's colours
  // unchanged.
  default:
    break;
  }
  return style;
}

TSQLEditorStyle TEditorOptions::UserStyle() const {
  TSQLEditorStyle style;
  style.Background = IntToColour(BackgroundColor);
  style.Font = IntToColour(FontColor);
  style.Reserved = IntToColour(ReservedFontColor);
  style.Variables = IntToColour(VariablesFontColor);
  style.Strings = IntToColour(StringsFontColor);
  style.FontName = QString::fromStdString(FontName);
  style.FontSize = FontSize;
  return style;
}

TSQLEditorStyle TEditorOptions::EditorStyle() const {
  return SchemeStyle(ColorScheme, UserStyle());
}

// --- TEditorOptionsDlg

QComboBox* TEditorOptionsDlg::MakeColourCombo(const char* name) {
  auto* combo = new QComboBox(this);
  combo->setObjectName(name);
  for (const TNamedColour& entry : NamedColours)
    combo->addItem(Swatch(entry.Colour), entry.Name, entry.Colour);
  // The custom item must stay last: the handler below and SetColourCombo both find it as count() -
  // 1, which is 16 after the sixteen named colours.
  combo->addItem("Custom...");
  // activated fires only for a choice made by the user, so SetColourCombo can select the custom
  // item without opening the colour dialog.
  connect(combo, &QComboBox::activated, this, [this, combo](int item) {
    if (item == combo->count() - 1) {
      const QColor chosen = QColorDialog::getColor(combo->itemData(item).value<QColor>(), this);
      // Cancelling the colour dialog gives an invalid colour. The property still holds the colour
      // from before, so setting it again moves the combo back from the custom item to the former
      // one.
      SetColourCombo(combo, chosen.isValid() ? chosen : combo->property("colour").value<QColor>());
    } else {
      combo->setProperty("colour", combo->itemData(item).value<QColor>());
    }
    RefreshPreview();
  });
  return combo;
}

void TEditorOptionsDlg::SetColourCombo(QComboBox* combo, const QColor& colour) {
  // The property is the value that ColourOfCombo reads; the selected item only displays it. It is
  // set before the search because a match returns early.
  combo->setProperty("colour", colour);
  const int custom = combo->count() - 1;
  // The search stops short of the custom item, whose data may be left from an earlier choice. Navy
  // is found at item 4, while red 1, green 2, blue 3 matches no name and shows as "Custom
  // #010203...".
  for (int item = 0; item < custom; ++item)
    if (combo->itemData(item).value<QColor>() == colour) {
      combo->setCurrentIndex(item);
      return;
    }
  // A colour of its own shows as the custom item, with its swatch and value.
  combo->setItemIcon(custom, Swatch(colour));
  combo->setItemData(custom, colour);
  combo->setItemText(custom, "Custom " + colour.name().toUpper() + "...");
  combo->setCurrentIndex(custom);
}

QColor TEditorOptionsDlg::ColourOfCombo(const QComboBox* combo) const {
  return combo->property("colour").value<QColor>();
}

TEditorOptionsDlg::TEditorOptionsDlg(TShellContext context, QWidget* parent)
    : QDialog(parent), FShell(*this, std::move(context)) {
  setObjectName("EditorOptionsDlg");
  setWindowTitle("Quorin Options");
  FShell.StateSection = "EditorOptionsDlg";

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");

  // accept() opens the export page by its number, 2, so the order of these four calls matters.
  PageControl->addTab(CreateColoursPage(), "Editor Colours");
  PageControl->addTab(CreateEditorPage(), "Editor Options");
  PageControl->addTab(CreateExportPage(), "Export Options");
  PageControl->addTab(CreateAlertsPage(), "Alerts");
  QDialogButtonBox* buttons = CreateButtons();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl, 1);
  layout->addWidget(buttons);

  // Connected only after all pages exist: filling cbScheme already changes its index, at a time
  // when Preview has not been created.
  connect(cbScheme, &QComboBox::currentIndexChanged, this, [this] { ApplyScheme(); });
  connect(cbFont, &QFontComboBox::currentFontChanged, this, [this] { RefreshPreview(); });
  connect(seFontSize, &QSpinBox::valueChanged, this, [this] { RefreshPreview(); });

  // Showing: the toolbar style is the main window's.
  IWindowHost* host = FShell.Context().Host;
  // Style 4 is item 0, style 3 is item 1, and any other value, or no host, shows as item 2.
  // accept() goes back with 4 minus the index: 0 gives 4, 1 gives 3 and 2 gives 2.
  const int barStyle = host ? host->ToolbarStyle() : 2;
  cbToolbarStyle->setCurrentIndex(barStyle == 4 ? 0 : barStyle == 3 ? 1 : 2);
  LoadOptions();
}

QWidget* TEditorOptionsDlg::CreateColoursPage() {
  // "Editor Colours"
  auto* colours = new QWidget;
  colours->setObjectName("tsColours");
  cbBackground = MakeColourCombo("cbBackground");
  cbFontColour = MakeColourCombo("cbFontColour");
  cbReserved = MakeColourCombo("cbReserved");
  cbVariables = MakeColourCombo("cbVariables");
  cbStrings = MakeColourCombo("cbStrings");
  cbFont = new QFontComboBox(this);
  cbFont->setObjectName("cbFont");
  cbFont->setEditable(true);
  seFontSize = new QSpinBox(this);
  seFontSize->setObjectName("seFontSize");
  // Load clamps the stored size to the same range, so the box shows it without altering it.
  seFontSize->setRange(8, 24);
  cbScheme = new QComboBox(this);
  cbScheme->setObjectName("cbScheme");
  // The items stand in the order of TScheme, because the index is stored as ColorScheme and
  // compared with csUserDefined.
  cbScheme->addItems({"Default", "Classic", "User Defined"});
  auto* colourForm = new QFormLayout;
  colourForm->addRow("&Background", cbBackground);
  colourForm->addRow("Font &Colour", cbFontColour);
  colourForm->addRow("&Reserved words", cbReserved);
  colourForm->addRow("&Variables", cbVariables);
  colourForm->addRow("&Strings", cbStrings);
  auto* fontForm = new QFormLayout;
  fontForm->addRow("&Font", cbFont);
  fontForm->addRow("Font si&ze", seFontSize);
  fontForm->addRow("Sche&me", cbScheme);
  auto* formRow = new QHBoxLayout;
  formRow->addLayout(colourForm);
  formRow->addSpacing(12);
  formRow->addLayout(fontForm);
  Preview = new TSQLEditor(this);
  Preview->setObjectName("Preview");
  Preview->setReadOnly(true);
  Preview->SetText(PreviewText);
  Preview->setMinimumHeight(Preview->fontMetrics().lineSpacing() * 7);
  auto* colourPage = new QVBoxLayout(colours);
  colourPage->addLayout(formRow);
  colourPage->addWidget(Preview, 1);
  return colours;
}

QWidget* TEditorOptionsDlg::CreateEditorPage() {
  // "Editor Options"
  auto* editorOptions = new QWidget;
  editorOptions->setObjectName("tsEditorOptions");
  cbToolbarStyle = new QComboBox(this);
  cbToolbarStyle->setObjectName("cbToolbarStyle");
  // The order is tied to the toolbar style numbers 4, 3 and 2, which are worked out from the
  // index.
  cbToolbarStyle->addItems({"Office 2003", "Windows XP", "Classic"});
  cbBeautify = new QComboBox(this);
  cbBeautify->setObjectName("cbBeautify");
  // The index is what is stored as Beautify, so these items cannot be reordered without changing
  // the meaning of saved files.
  cbBeautify->addItems({"Lower Case non keywords", "Upper Case non keywords", "Leave non keywords"});
  auto* editorForm = new QFormLayout(editorOptions);
  editorForm->addRow("&Toolbar Style", cbToolbarStyle);
  editorForm->addRow("SQL &Beautify", cbBeautify);
  return editorOptions;
}

QWidget* TEditorOptionsDlg::CreateExportPage() {
  // "Export Options"
  auto* exportOptions = new QWidget;
  exportOptions->setObjectName("tsExportOptions");
  auto* delimiters = new QGroupBox("CSV delimiters");
  rbTab = new QRadioButton("&Tab");
  rbSemicolon = new QRadioButton("Se&micolon");
  rbComma = new QRadioButton("C&omma");
  rbSpace = new QRadioButton("S&pace");
  rbOther = new QRadioButton("Oth&er:");
  rbTab->setObjectName("rbTab");
  rbSemicolon->setObjectName("rbSemicolon");
  rbComma->setObjectName("rbComma");
  rbSpace->setObjectName("rbSpace");
  rbOther->setObjectName("rbOther");
  edOther = new QLineEdit;
  edOther->setObjectName("edOther");
  // Limits the user's own delimiter to a single character, as LoadOptions does when it cuts the
  // stored one.
  edOther->setMaxLength(1);
  edOther->setFixedWidth(edOther->fontMetrics().horizontalAdvance(QLatin1Char('W')) * 3);
  auto* delimiterLayout = new QGridLayout(delimiters);
  delimiterLayout->addWidget(rbTab, 0, 0);
  delimiterLayout->addWidget(rbSemicolon, 1, 0);
  delimiterLayout->addWidget(rbComma, 2, 0);
  delimiterLayout->addWidget(rbSpace, 0, 1);
  auto* otherRow = new QHBoxLayout;
  otherRow->addWidget(rbOther);
  otherRow->addWidget(edOther);
  otherRow->addStretch();
  // The nested row's widgets still become children of the same group box, so "Other" excludes the
  // four remaining radio buttons.
  delimiterLayout->addLayout(otherRow, 1, 1);
  // textEdited comes from typing only. LoadOptions clears and sets this text by code, and that
  // must not switch the choice to "Other".
  connect(edOther, &QLineEdit::textEdited, this, [this] { rbOther->setChecked(true); });
  auto* quotes = new QGroupBox("String quotes");
  cbStringQuotes = new QComboBox;
  cbStringQuotes->setObjectName("cbStringQuotes");
  // The item's text itself is stored, "{none}" included, and LoadOptions looks it up by that text.
  cbStringQuotes->addItems({"\"", "'", "{none}"});
  auto* quoteLayout = new QHBoxLayout(quotes);
  quoteLayout->addWidget(cbStringQuotes);
  quoteLayout->addStretch();
  auto* excel = new QGroupBox("Excel");
  cbDrawCharts = new QCheckBox("Draw charts");
  cbDrawCharts->setObjectName("cbDrawCharts");
  lblChartNotice = new QLabel("[Quorin charting not supported in versions of Excel prior to Excel 2000]");
  lblChartNotice->setObjectName("lblChartNotice");
  lblChartNotice->setWordWrap(true);
  auto* excelLayout = new QVBoxLayout(excel);
  excelLayout->addWidget(cbDrawCharts);
  excelLayout->addWidget(lblChartNotice);
  auto* exportLayout = new QVBoxLayout(exportOptions);
  exportLayout->addWidget(delimiters);
  exportLayout->addWidget(quotes);
  exportLayout->addWidget(excel);
  exportLayout->addStretch();
  return exportOptions;
}

QWidget* TEditorOptionsDlg::CreateAlertsPage() {
  // "Alerts"
  auto* alerts = new QWidget;
  alerts->setObjectName("tsAlerts");
  auto* remote = new QGroupBox("Remote reporting");
  cbShowAlerts = new QCheckBox("Show alerts when opening Quorin");
  cbShowAlerts->setObjectName("cbShowAlerts");
  auto* remoteLayout = new QVBoxLayout(remote);
  remoteLayout->addWidget(cbShowAlerts);
  auto* alertLayout = new QVBoxLayout(alerts);
  alertLayout->addWidget(remote);
  alertLayout->addStretch();
  return alerts;
}

QDialogButtonBox* TEditorOptionsDlg::CreateButtons() {
  auto* buttons = new QDialogButtonBox(this);
  OKBtn = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  CancelBtn->setObjectName("CancelBtn");
  HelpBtn = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  HelpBtn->setObjectName("HelpBtn");
  // accept and reject are virtual, so these connections reach this class's overrides with their
  // check, saving and reloading.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(HelpBtn, &QPushButton::clicked, this, [this] {
    if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic("editoroptions");
  });
  return buttons;
}

void TEditorOptionsDlg::LoadOptions() {
  TEditorOptions& options = EditorOptions();
  // Read from the file each time, so values in memory that were not saved give way to the stored
  // ones.
  options.Load();
  // Setting the controls fires their change signals. Until all are set, ApplyScheme and
  // RefreshPreview return at once; the single ApplyScheme call at the end does their work.
  FLoading = true;
  const TSQLEditorStyle user = options.UserStyle();
  // The stored colours go in first, whatever the scheme. ApplyScheme then replaces them with the
  // scheme's own unless the scheme is "User Defined".
  SetColourCombo(cbBackground, user.Background);
  SetColourCombo(cbFontColour, user.Font);
  SetColourCombo(cbReserved, user.Reserved);
  SetColourCombo(cbVariables, user.Variables);
  SetColourCombo(cbStrings, user.Strings);
  cbFont->setCurrentText(user.FontName);
  seFontSize->setValue(user.FontSize);
  cbScheme->setCurrentIndex(options.ColorScheme);
  cbBeautify->setCurrentIndex(options.Beautify);
  const std::string& code = options.CSVDelimiter;
  edOther->clear();
  if (code == "t")
    rbTab->setChecked(true);
  else if (code == "s")
    rbSpace->setChecked(true);
  else if (code == ",")
    rbComma->setChecked(true);
  else if (code == ";")
    rbSemicolon->setChecked(true);
  else {
    // A code that fits no other button belongs here: "|" selects "Other" with "|" in the box, and
    // a longer text is cut to its first character. An empty code leaves the box empty, which
    // accept() refuses.
    rbOther->setChecked(true);
    edOther->setText(QString::fromStdString(code).left(1));
  }
  const int quote = cbStringQuotes->findText(QString::fromStdString(options.CSVStringQuote));
  // A stored quote that is not in the list selects the first item, the double quote.
  cbStringQuotes->setCurrentIndex(quote >= 0 ? quote : 0);
  cbDrawCharts->setChecked(options.ExcelDrawCharts);
  const bool supported = FShell.Context().DataModule.ExcelVersionSupported();
  cbDrawCharts->setEnabled(supported);
  lblChartNotice->setVisible(!supported);
  cbShowAlerts->setChecked(options.ShowAlerts);
  // Loading also brings the session's export settings in line with the file, so they match after a
  // cancelled dialog too.
  options.ApplyToParams(FShell.Context().Params);
  FLoading = false;
  ApplyScheme();
}

std::string TEditorOptionsDlg::DelimiterCode() const {
  if (rbTab->isChecked()) return "t";
  if (rbSpace->isChecked()) return "s";
  if (rbSemicolon->isChecked()) return ";";
  if (rbOther->isChecked()) return edOther->text().toStdString();
  // Reached for the comma button and also when no button is checked.
  return ",";
}

void TEditorOptionsDlg::SaveOptions() {
  TEditorOptions& options = EditorOptions();
  options.BackgroundColor = ColourToInt(ColourOfCombo(cbBackground));
  options.FontColor = ColourToInt(ColourOfCombo(cbFontColour));
  options.ReservedFontColor = ColourToInt(ColourOfCombo(cbReserved));
  options.VariablesFontColor = ColourToInt(ColourOfCombo(cbVariables));
  options.StringsFontColor = ColourToInt(ColourOfCombo(cbStrings));
  options.FontName = cbFont->currentText().toStdString();
  options.FontSize = seFontSize->value();
  options.ColorScheme = cbScheme->currentIndex();
  options.Beautify = cbBeautify->currentIndex();
  options.CSVDelimiter = DelimiterCode();
  options.CSVStringQuote = cbStringQuotes->currentText().toStdString();
  options.ExcelDrawCharts = cbDrawCharts->isChecked();
  options.ShowAlerts = cbShowAlerts->isChecked();
  // Written to the file before the session's parameters take over the export options.
  options.Save();
  options.ApplyToParams(FShell.Context().Params);
}

TSQLEditorStyle TEditorOptionsDlg::ControlsStyle() const {
  TSQLEditorStyle user;
  user.Background = ColourOfCombo(cbBackground);
  user.Font = ColourOfCombo(cbFontColour);
  user.Reserved = ColourOfCombo(cbReserved);
  user.Variables = ColourOfCombo(cbVariables);
  user.Strings = ColourOfCombo(cbStrings);
  user.FontName = cbFont->currentText();
  user.FontSize = seFontSize->value();
  // The combos supply the colours only under "User Defined"; otherwise SchemeStyle overrides them,
  // while the font name and size still come from the controls.
  return TEditorOptions::SchemeStyle(cbScheme->currentIndex(), user);
}

void TEditorOptionsDlg::ApplyScheme() {
  if (FLoading) return;
  const bool userDefined = cbScheme->currentIndex() == TEditorOptions::csUserDefined;
  // A fixed scheme's colours can be seen but not edited.
  for (QComboBox* combo : {cbBackground, cbFontColour, cbReserved, cbVariables, cbStrings})
    combo->setEnabled(userDefined);
  // The combos show the colours in force.
  if (!userDefined) {
    // Under "User Defined" this block is skipped and the combos keep what they last showed, so
    // switching over from Classic starts with its navy background and yellow text.
    const TSQLEditorStyle style = ControlsStyle();
    FLoading = true;
    SetColourCombo(cbBackground, style.Background);
    SetColourCombo(cbFontColour, style.Font);
    SetColourCombo(cbReserved, style.Reserved);
    SetColourCombo(cbVariables, style.Variables);
    SetColourCombo(cbStrings, style.Strings);
    FLoading = false;
  }
  RefreshPreview();
}

void TEditorOptionsDlg::RefreshPreview() {
  // LoadOptions changes the font and the size one after the other; the preview waits until both
  // are in place.
  if (FLoading) return;
  ApplyToRichEdit(*Preview);
}

void TEditorOptionsDlg::ApplyToRichEdit(TSQLEditor& edit) const {
  edit.SetStyle(ControlsStyle());
}

void TEditorOptionsDlg::accept() {
  // An empty delimiter of the user's own is refused before anything is stored. The dialog stays
  // open on the export page with the cursor in the empty box.
  if (rbOther->isChecked() && edOther->text().isEmpty()) {
    FShell.Context().Prompter.MessageDlg("You have chosen an empty user-defined CSV delimiter ",
                                         TMsgDlgType::mtInformation, mbOK);
    PageControl->setCurrentIndex(2);
    edOther->setFocus();
    return;
  }
  SaveOptions();
  if (IWindowHost* host = FShell.Context().Host) host->SetToolbarStyle(4 - cbToolbarStyle->currentIndex());
  // Comes after SaveOptions, so that an editor answering the signal reads the new colours and font
  // from EditorOptions().
  emit EditorOptions().Changed();
  QDialog::accept();
}

// Escape and the window's close button arrive here as well as Cancel.
void TEditorOptionsDlg::reject() {
  // Edits are dropped: the controls show the file's options again.
  LoadOptions();
  QDialog::reject();
}

bool ExecuteEditorOptionsDlg(TShellContext context, QWidget* parent) {
  // The dialog lives for this call only; what was chosen remains in EditorOptions() and in the
  // file.
  TEditorOptionsDlg dialog(std::move(context), parent);
  return dialog.exec() == QDialog::Accepted;
}
