#pragma once
// Variant: the dynamically typed value of fields, parameters and automation
// arguments. Each conversion between kinds is defined here once,
// and every text form goes through the format settings (ksFormatUtils).
//
// Size: 16 bytes (an 8-byte payload and the kind). Booleans, integers, floats,
// currency and date-times are held inline; strings, byte strings and arrays
// live in one shared, reference-counted heap block, so copying a Variant never
// copies its text. A block is never changed while shared (arrays copy on write).

#include "foundation/ksFormatUtils.h"
#include "foundation/ksSysUtils.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The kinds of value a Variant holds.
enum class TVarKind : uint8_t {
  Empty,
  Null,
  Boolean,
  Integer,
  Float,
  Currency,
  DateTime,
  String,
  Bytes,
  Array
};

// The platform's variant type codes, as VarType reports them and as array
// element types are given.
using TVarType = uint16_t;
constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varString = 0x0100;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

// Errors of variant conversions and array access.
class EVariantError : public Exception {
public:
  using Exception::Exception;
};
// "Could not convert variant of type (<from>) into type (<to>)"
class EVariantTypeCastError : public EVariantError {
public:
  using EVariantError::EVariantError;
};
// "Range check error converting variant of type (<from>) into type (<to>)"
class EVariantRangeCheckError : public EVariantError {
public:
  using EVariantError::EVariantError;
};
// "Variant or safe array index out of bounds", "Variant is not an array"
class EVariantArrayError : public EVariantError {
public:
  using EVariantError::EVariantError;
};

class Variant {
public:
  Variant() noexcept : FInteger(0), FKind(TVarKind::Empty) {}
  Variant(bool value) noexcept : FInteger(value ? 1 : 0), FKind(TVarKind::Boolean) {}
  Variant(int value) noexcept : FInteger(value), FKind(TVarKind::Integer) {}
  Variant(long value) noexcept : FInteger(value), FKind(TVarKind::Integer) {}
  Variant(long long value) noexcept : FInteger(value), FKind(TVarKind::Integer) {}
  Variant(unsigned value) noexcept : FInteger(value), FKind(TVarKind::Integer) {}
  Variant(double value) noexcept : FFloat(value), FKind(TVarKind::Float) {}
  Variant(Currency value) noexcept : FScaled(value.Scaled), FKind(TVarKind::Currency) {}
  Variant(TDateTime value) noexcept : FFloat(value.Val), FKind(TVarKind::DateTime) {}
  Variant(const char* value);
  Variant(std::string_view value);
  Variant(const std::string& value);
  Variant(std::string&& value);

  Variant(const Variant& other) noexcept;
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  static Variant Null() noexcept;
  // A byte string (blob contents), kept apart from text.
  static Variant FromBytes(std::string_view bytes);
  static Variant FromBytes(const std::vector<uint8_t>& bytes);

  // Makes the value a text (or a byte string) of those bytes. A text block
  // this value alone holds is refilled in place when the bytes fit, so a
  // reader that refills one row's values for every row allocates only when
  // a value outgrows the largest it held.
  void AssignText(std::string_view text);
  void AssignBytes(std::string_view bytes);
  // The same as assigning Null(), Variant(value) of an integer, a float or a
  // date-time, without a temporary: a reader that refills a row's values for
  // every row.
  void AssignNull() noexcept { AssignScalar(TVarKind::Null, 0); }
  void AssignInteger(int64_t value) noexcept { AssignScalar(TVarKind::Integer, value); }
  void AssignFloat(double value) noexcept {
    if (HasBlock()) Release();
    FFloat = value;
    FKind = TVarKind::Float;
  }
  void AssignDateTime(TDateTime value) noexcept {
    if (HasBlock()) Release();
    FFloat = value.Val;
    FKind = TVarKind::DateTime;
  }

  TVarKind Kind() const noexcept { return FKind; }
  bool IsEmpty() const noexcept { return FKind == TVarKind::Empty; }
  bool IsNull() const noexcept { return FKind == TVarKind::Null; }
  bool IsArray() const noexcept { return FKind == TVarKind::Array; }

  // Conversions. Empty gives false, 0 or ""; Null raises EVariantTypeCastError
  // (use VarToStr for "" from Null). Text of a float is FloatToStr, of a
  // date-time DateTimeToStr, of a boolean "True"/"False". Floats, currency and
  // date-times round to the nearest integer (ties to even); true is -1 as an
  // integer. Text converts through the settings' number, date and boolean forms.
  bool AsBoolean() const;
  // The kinds that need no conversion are read inline: readers of many
  // values call these for every one.
  int64_t AsInteger() const { return FKind == TVarKind::Integer ? FInteger : ConvertToInteger(); }
  double AsFloat() const {
    return FKind == TVarKind::Float || FKind == TVarKind::DateTime ? FFloat : ConvertToFloat();
  }
  Currency AsCurrency() const;
  TDateTime AsDateTime() const {
    return FKind == TVarKind::DateTime || FKind == TVarKind::Float ? TDateTime(FFloat) : ConvertToDateTime();
  }
  std::string AsString(const TFormatSettings& settings = FormatSettings) const;
  // The bytes of a byte string or of a text; "" for Empty.
  std::string AsBytes() const;
  // The bytes of a String or Bytes value without a copy; empty for other kinds.
  std::string_view StringView() const noexcept;
  // The payload of a boolean, integer, float, currency or date-time as it is
  // held, for stores that keep values as bytes: 0 or 1, the integer, the
  // scaled amount, or the bits of the double.
  int64_t InlineBits() const noexcept { return FInteger; }

  // Arrays (one dimension, any lower bound).
  int ArrayLowBound() const;
  int ArrayHighBound() const;
  // The elements' type code: varVariant for arrays of any values.
  TVarType ArrayElementType() const;
  // Raises EVariantArrayError for a non-array or an index out of bounds.
  const Variant& operator[](int index) const;
  void SetElement(int index, Variant value);

private:
  struct TBlock;
  struct TTextBlock;
  struct TArrayBlock;

  // Booleans are held in FInteger as 0 or 1, so every payload fills all 8
  // bytes and copies never read undefined bytes.
  union {
    int64_t FInteger;
    double FFloat;
    int64_t FScaled;
    TBlock* FBlock;
  };
  TVarKind FKind;

  bool HasBlock() const noexcept {
    return FKind == TVarKind::String || FKind == TVarKind::Bytes || FKind == TVarKind::Array;
  }
  void Release() noexcept;
  // AsInteger, AsFloat and AsDateTime of every kind.
  int64_t ConvertToInteger() const;
  double ConvertToFloat() const;
  TDateTime ConvertToDateTime() const;
  void AssignScalar(TVarKind kind, int64_t payload) noexcept {
    if (HasBlock()) Release();
    FInteger = payload;
    FKind = kind;
  }
  TArrayBlock& MutableArray();
  const TArrayBlock& ArrayBlock() const;

  friend Variant VarArrayCreate(int lowBound, int highBound, TVarType elementType);
  friend Variant VarArrayOf(std::vector<Variant> values);
};

static_assert(sizeof(Variant) == 16, "Variant is meant to stay 16 bytes");

inline Variant Null() noexcept {
  return Variant::Null();
}
inline Variant Unassigned() noexcept {
  return Variant();
}

// The platform's type code: varEmpty, varNull, varBoolean, varInt64, varDouble,
// varCurrency, varDate, varString, varArray | varByte for bytes, varArray |
// element type for arrays.
TVarType VarType(const Variant& value);
// "Empty", "Null", "Boolean", "Int64", "Double", "Currency", "Date", "String",
// "Array Byte", ... as the platform names types in its messages.
std::string VarTypeAsText(TVarType varType);

bool VarIsEmpty(const Variant& value);
bool VarIsNull(const Variant& value);
// Empty or Null: no value at all (both names mean the same).
bool VarIsClear(const Variant& value);
bool VarIsEmptyOrNull(const Variant& value);
bool VarIsArray(const Variant& value);
bool VarIsStr(const Variant& value);
// Integer, float or currency.
bool VarIsNumeric(const Variant& value);
bool VarIsOrdinal(const Variant& value);
bool VarIsFloat(const Variant& value);

// Text of any value; "" for Empty and Null. VarToStrDef gives def for Null.
std::string VarToStr(const Variant& value, const TFormatSettings& settings = FormatSettings);
std::string VarToStrDef(const Variant& value, std::string_view def,
                        const TFormatSettings& settings = FormatSettings);
// The value converted to the kind of varType (varEmpty, varNull, varBoolean,
// the integer codes, varSingle/varDouble, varCurrency, varDate, varOleStr/varString).
Variant VarAsType(const Variant& value, TVarType varType);

// Arrays: elements of VarArrayCreate start as the element type's empty value
// (Empty for varVariant, "" for text, 0 for numbers, false for booleans).
Variant VarArrayCreate(int lowBound, int highBound, TVarType elementType = varVariant);
// An array of varVariant from 0 holding the values.
Variant VarArrayOf(std::vector<Variant> values);
Variant VarArrayOf(std::initializer_list<Variant> values);
// Bounds of dimension dim (only 1 exists); raise EVariantArrayError for a
// non-array or another dimension.
int VarArrayLowBound(const Variant& value, int dim);
int VarArrayHighBound(const Variant& value, int dim);

// Comparison of two values. Null equals only Null and is otherwise
// vrNotEqual; Empty counts as 0, "" or false against other kinds. Numbers,
// date-times and booleans compare by value; text against a number, date or
// boolean compares by value when the text converts, else as texts. Texts
// compare byte by byte (case matters).
enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// Equal values; Empty and Null equal only themselves.
bool VarSameValue(const Variant& a, const Variant& b);
// A total order for sorting: Empty, then Null, before every value; otherwise as
// VarCompareValue. <0, 0, >0.
int VarCompareOrder(const Variant& a, const Variant& b);

inline bool operator==(const Variant& a, const Variant& b) {
  return VarSameValue(a, b);
}
