#pragma once
// Calculated-field functions: the calls written "$" + name + "(" arguments ")"
// in a select list. Each call becomes a function object that names its input
// and output fields; the statement object marks the output fields of its
// result as calculated and the function list computes them for every row.
//
// Arguments are the text between the call's last "(" and the first ")" after
// it, split at commas, so an argument holds neither commas nor brackets.
// Argument errors are raised when the function is made, so a wrong call fails
// before any row is read; errors while computing a row carry the function's
// own message.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"
#include "platform/db/ksDBTypes.h"

class TDataSet;
class TKsQuery;
class TQueryFuncList;
class TRijndaelCipher;

// A field description: what the statement object keeps of each column of a
// select before it turns placeholders into calculated fields.
class TQueryField : public TObject {
public:
  TQueryField() = default;
  TQueryField(std::string fieldName, TFieldType dataType, bool required, int size)
      : FieldName(std::move(fieldName)), DataType(dataType), Required(required), Size(size) {}

  std::string FieldName;
  TFieldType DataType = ftUnknown;
  bool Required = false;
  int Size = 0;
};

// How a function is computed; every function is a calculated field per row.
enum TQueryFuncKind { qfkCalculated };

class TQueryFunc : public TObject {
public:
  // Parses the call. Every class but RANDOMINT raises "Function " +
  // FunctionName + " parameter count less than two" for a call without arguments.
  TQueryFunc(const TQueryFuncList& list, const std::string& callText, const std::string& defaultOutputField,
             TFieldType outputDataType, int outputSize, bool needsArguments = true);
  ~TQueryFunc() override;

  const std::string& CallText() const { return FCallText; }
  // The call text before the first "(", with its "$".
  const std::string& FunctionName() const { return FFunctionName; }
  const std::vector<std::string>& Params() const { return FParams; }
  const std::string& InputField() const { return FInputField; }
  const std::string& OutputField() const { return FOutputField; }
  TFieldType OutputDataType() const { return FOutputDataType; }
  int OutputSize() const { return FOutputSize; }
  TQueryFuncKind Kind() const { return qfkCalculated; }
  const std::string& AuthorityName() const { return FAuthorityName; }
  int64_t AuthorityId() const { return FAuthorityId; }
  int HostKind() const { return FHostKind; }

  // The placeholder column that stands for the call in the SQL: a literal of
  // the output's type (none for float and date-time outputs), a blank and the
  // output field's name.
  std::string GetColumnSQL() const;
  // The function's value for the current row; Null when the input is Null.
  virtual Variant Calculate(TDataSet& dataSet);
  // The value stored in the output field: text cut to OutputSize characters,
  // numbers and dates in the output's kind.
  Variant OutputValue(const Variant& value) const;

  // The dataset's field of that name, else the first whose name equals it in
  // any letter case. Raises "Cannot find field : " + name.
  static int FindField(const std::string& name, const TDataSet& dataSet);

protected:
  // The argument (0-based) trimmed; empty when there is none.
  std::string Arg(std::size_t index) const;
  std::size_t ArgCount() const { return FParams.size(); }
  // The input field's value of the current row.
  const Variant& InputValue(const TDataSet& dataSet) const;
  void SetOutputField(std::string name) { FOutputField = std::move(name); }
  void SetOutput(TFieldType dataType, int size) {
    FOutputDataType = dataType;
    FOutputSize = size;
  }
  // "Function " + FunctionName + text.
  [[noreturn]] void RaiseArgumentError(const std::string& text) const;
  // The identifier cipher of the function's list, keyed with the authority.
  const TRijndaelCipher& IdentifierCipher() const;

private:
  const TQueryFuncList& FList;
  std::string FCallText;
  std::string FFunctionName;
  std::vector<std::string> FParams;
  std::string FInputField;
  std::string FOutputField;
  TFieldType FOutputDataType;
  int FOutputSize;
  std::string FAuthorityName;
  int64_t FAuthorityId;
  int FHostKind;
};

// FORMATDATE (InputField, OutputField, FormatString): a date as text, or the
// age from it to now (AGEYEARS, AGEMONTHS, AGEDAYS, AGEYM).
class TDateFormatFunc : public TQueryFunc {
public:
  TDateFormatFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  std::string FFormatString;
};

// SUBTRACTTIME (LaterTimeField, OutputField, EarlierTimeField [, DateField]):
// minutes between two "hh:mm" texts.
class TTimeStringSubtractFunc : public TQueryFunc {
public:
  TTimeStringSubtractFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  std::string FEarlierTimeField;
  std::string FDateField;
};

// STRDATETOMONTHSAGE, INTDATETOMONTHSAGE (DateField, OutputField, BaseDate,
// MonthsorYears): age in whole years or months of an integer date YYYYMMDD.
class TAgeFromIntDateFunc : public TQueryFunc {
public:
  TAgeFromIntDateFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  TDateTime FBaseDate;
  bool FMonths = false;
};

// CALCDATE (DateField, OutputField, CalcString): a date moved by days, months
// or years ("-3M", "+10D").
class TDateCalcFunc : public TQueryFunc {
public:
  TDateCalcFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  int FNumber = 0;
  char FUnit = 'D';
};

// DATETOMONTHSAGE (DateField, OutputField, BaseDate, MonthsorYears): age in
// whole years or months of a date.
class TAgeFromDateFunc : public TQueryFunc {
public:
  TAgeFromDateFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  TDateTime FBaseDate;
  bool FMonths = false;
};

// ENCRYPTID (InputField [, OutputField]): the identifier enciphered and looked
// up in the program database (LOOKUP_ENCRYPTID) for the authority's id.
class TCryptIDFunc : public TQueryFunc {
public:
  TCryptIDFunc(const TQueryFuncList& list, const std::string& callText);
  ~TCryptIDFunc() override;
  Variant Calculate(TDataSet& dataSet) override;

protected:
  // The look-up's answer for the identifier's text.
  Variant Lookup(const std::string& identifier);

private:
  std::unique_ptr<TKsQuery> FLookupQuery;
};

// ENCRYPTVAMPID (InputField [, OutputField]): as ENCRYPTID for a host's
// four-character record identifier.
class TCryptVAMPIDFunc : public TCryptIDFunc {
public:
  TCryptVAMPIDFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;
};

// RJDECRYPTSTR (InputField [, OutputField]): an identifier cipher text deciphered.
class TRijndaelDecryptFunc : public TQueryFunc {
public:
  TRijndaelDecryptFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;
};

// RJENCRYPTIDTOSTR (InputField [, OutputField]): an identifier enciphered.
class TRijndaelIDFunc : public TQueryFunc {
public:
  TRijndaelIDFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;
};

// BASE64IDTOINT (InputField [, OutputField]): a host's four-character record
// identifier as an integer.
class TBASE64IDToIntFunc : public TQueryFunc {
public:
  TBASE64IDToIntFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;
};

// INTDATETODATE (InputField [, OutputField]): an integer date (or a year) as a date.
class TIntDateToDateFunc : public TQueryFunc {
public:
  TIntDateToDateFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;
};

// ADDSTRINGS (InputField1, OutputField, Case, OutputLength, InputField2 ..):
// texts of fields and quoted constants joined, then re-cased.
class TAddStringsFunc : public TQueryFunc {
public:
  TAddStringsFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  char FCase = ' ';
};

// RANDOMINT ([OutputField [, MaxValue]]): a random integer from 0 to MaxValue - 1.
class TRandomIntFunc : public TQueryFunc {
public:
  TRandomIntFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  int64_t FMaxValue = 100000000;
  uint64_t FState = 0;
};

// USERFUNCTIONFROMID (InputField): the job title of the host user with that
// id in the session's user list.
class TUserfuncFromID : public TQueryFunc {
public:
  TUserfuncFromID(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;
};

// GETSUBFIELD (InputField, OutputField, SubFieldIndex, Delimiter, FieldType,
// FieldLength [, null inputfield]): one part of a delimited text, typed.
class TGetSubFieldFunc : public TQueryFunc {
public:
  TGetSubFieldFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  int FSubFieldIndex = 0;
  char FDelimiter = ' ';
  std::string FFieldType;
  bool FNullInput = false;
};

// GETSUBSTRING (InputField, OutputField, StartIndex, Length [, PadString]
// [, null inputfield]): part of a text followed by a pad text.
class TGetSubStringFunc : public TQueryFunc {
public:
  TGetSubStringFunc(const TQueryFuncList& list, const std::string& callText);
  Variant Calculate(TDataSet& dataSet) override;

private:
  int FStartIndex = 0;
  int FLength = 0;
  std::string FPadString;
  bool FNullInput = false;
};

// Whether the call ("$", a name and its arguments) names a calculated-field
// function, read as TQueryFuncList::AddFunction reads it.
bool IsQueryFunctionCall(std::string_view callText);

// The functions of one statement. The list keeps its own identifier cipher,
// keyed with its authority when the first identifier function is made, so
// rows are always enciphered under the authority of the query that owns them.
class TQueryFuncList : public TObject {
public:
  TQueryFuncList(std::string authorityName, int64_t authorityId, int hostKind);
  ~TQueryFuncList() override;

  const std::string& AuthorityName() const { return FAuthorityName; }
  int64_t AuthorityId() const { return FAuthorityId; }
  int HostKind() const { return FHostKind; }

  // Makes the function for the call (keywords tested on the upper-cased call
  // right after its "$"); false when no keyword matches. Argument errors of
  // the function raise.
  bool AddFunction(const std::string& callText);
  void Add(std::unique_ptr<TQueryFunc> function);
  TQueryFunc& GetItem(int index) const;
  int GetCount() const { return static_cast<int>(FFunctions.size()); }
  // The function just added; null for an empty list.
  TQueryFunc* Last() const { return FFunctions.empty() ? nullptr : FFunctions.back().get(); }
  void FreeAll();
  // Frees the functions and forgets their output names.
  void Clear();
  // The output field names, in list order.
  const std::vector<std::string>& GetCalcFieldNames() const { return FCalcFieldNames; }
  // Computes every function for the current row into its output field.
  void CalcFields(TDataSet& dataSet);

  // The identifier cipher keyed with the authority (made on first use).
  // Raises when the installation has no identifier passphrase.
  const TRijndaelCipher& IdentifierCipher() const;

private:
  std::string FAuthorityName;
  int64_t FAuthorityId;
  int FHostKind;
  std::vector<std::unique_ptr<TQueryFunc>> FFunctions;
  std::vector<std::string> FCalcFieldNames;
  mutable std::unique_ptr<TRijndaelCipher> FIdentifierCipher;
};
