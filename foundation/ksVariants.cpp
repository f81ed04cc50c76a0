/*
 * Implements a tagged value whose 8-byte payload is either held inline or points to a shared,
 * counted heap block, and FKind decides which union member may be read. Constructors and
 * assignments set payload and kind together, copies raise the block's count, and Release drops it
 * and frees the block with its last holder. The inline accessors in the header fall through to the
 * ConvertTo functions here, which return a value or raise an error naming the two types. Array
 * writes go through MutableArray, which detaches a shared block first. Comparison sorts two values
 * into classes, then picks an exact, floating-point, textual or element-by-element compare,
 * relying on the same conversions.
 */
#include "foundation/ksVariants.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// Heap part of strings, byte strings and arrays, shared between copies.
struct Variant::TBlock {
  // Starts at 1 for the creator, so code that puts a new block into a Variant must not raise the
  // count again.
  std::atomic<uint32_t> RefCount{1};
};

// A text's bytes follow the block's header in the same allocation (one heap
// block per text, sized to it), with a terminating zero.
// Capacity (the bytes the allocation has room for, below 4 GB) sits in the
// padding after the reference count, so the header stays 16 bytes.
struct Variant::TTextBlock final : TBlock {
  // Stays 0 for an allocation too large for 32 bits, which keeps AssignText from refilling such a
  // block with any non-empty text.
  uint32_t Capacity = 0;
  std::size_t Size = 0;
  // The bytes begin directly behind the header, so this + 1 is their address. The view lasts only
  // as long as the block and its present contents.
  std::string_view Text() const noexcept { return {reinterpret_cast<const char*>(this + 1), Size}; }

  // Capacity is raised to at least the text's size, and one more byte is allocated for the
  // terminating zero. The caller takes over the single reference.
  static TTextBlock* Make(std::string_view text, std::size_t capacity = 0) {
    capacity = std::max(capacity, text.size());
    void* memory = ::operator new(sizeof(TTextBlock) + capacity + 1);
    auto* block = new (memory) TTextBlock();
    block->Capacity = capacity <= UINT32_MAX ? static_cast<uint32_t>(capacity) : 0;
    block->Fill(text);
    return block;
  }
  // The caller must have checked that the text fits the allocation; nothing is checked here. The
  // copy is skipped for an empty text because its data pointer may be null.
  void Fill(std::string_view text) noexcept {
    Size = text.size();
    char* bytes = reinterpret_cast<char*>(this + 1);
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
  }
  // The block was built by placement new in raw memory larger than the type, so the destructor is
  // called by hand and the memory returned to the plain operator delete.
  static void Free(TTextBlock* block) noexcept {
    block->~TTextBlock();
    ::operator delete(static_cast<void*>(block));
  }
};

// Items[0] belongs to index LowBound. The defaults describe an array of any values counted from 0,
// which VarArrayOf uses unchanged.
struct Variant::TArrayBlock final : TBlock {
  int LowBound = 0;
  TVarType ElementType = varVariant;
  std::vector<Variant> Items;
};

namespace {

[[noreturn]] void RaiseTypeCast(TVarType from, TVarType to) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(from) + ") into type (" +
                              VarTypeAsText(to) + ")");
}

[[noreturn]] void RaiseRangeCheck(TVarType from, TVarType to) {
  throw EVariantRangeCheckError("Range check error converting variant of type (" + VarTypeAsText(from) +
                                ") into type (" + VarTypeAsText(to) + ")");
}

[[noreturn]] void RaiseNotArray() {
  throw EVariantArrayError("Variant is not an array");
}

// Rounds to the nearest integer, ties to even, as the platform converts
// floating-point values to integers; false when the result does not fit.
bool RoundToInt64(double value, int64_t& result) {
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  double rounded = std::nearbyint(value);
  // The upper limit is excluded because 2^63 is a valid double but one more than the largest
  // int64_t, while -2^63 fits. The negated form also turns away NaN, for which both comparisons
  // are false.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return false;
  result = static_cast<int64_t>(rounded);
  return true;
}

// Currency to the nearest integer, ties to even.
int64_t CurrencyToInt(int64_t scaled) {
  // Works on the amount times 10000, without floating point. 25000 (2.5) splits into 2 and 5000
  // and stays 2 because 2 is even; 35000 gives 4, and -35000 splits into -3 and -5000 and gives
  // -4.
  int64_t whole = scaled / 10000;
  int64_t rest = scaled % 10000;
  if (rest > 5000 || (rest == 5000 && (whole & 1)))
    ++whole;
  else if (rest < -5000 || (rest == -5000 && (whole & 1)))
    --whole;
  return whole;
}

// Accepts the two words or any text that reads as a number, where nonzero is true. The result is
// written only on success.
bool TryTextToBool(std::string_view s, bool& value) {
  if (SameText(s, "True")) {
    value = true;
    return true;
  }
  if (SameText(s, "False")) {
    value = false;
    return true;
  }
  double number;
  if (TryStrToFloat(s, number)) {
    value = number != 0.0;
    return true;
  }
  return false;
}

// The zero value of an array's element type.
Variant ElementDefault(TVarType elementType) {
  // Returns the same kind that VarAsType produces for the code, so untouched elements and those
  // stored by SetElement agree in kind. A code not listed raises.
  switch (elementType) {
  case varVariant:
    return Variant();
  case varOleStr:
  case varString:
    return Variant(std::string());
  case varBoolean:
    return Variant(false);
  case varSingle:
  case varDouble:
    return Variant(0.0);
  case varCurrency:
    return Variant(Currency());
  case varDate:
    return Variant(TDateTime(0.0));
  case varSmallint:
  case varInteger:
  case varShortInt:
  case varByte:
  case varWord:
  case varLongWord:
  case varInt64:
    return Variant(0);
  default:
    throw EVariantError("Invalid variant type");
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

Variant::Variant(const char* value) : Variant(std::string_view(value ? value : "")) {}

Variant::Variant(std::string_view value) : FBlock(TTextBlock::Make(value)), FKind(TVarKind::String) {}

Variant::Variant(const std::string& value) : Variant(std::string_view(value)) {}

// The bytes are copied even from a temporary, since they must sit behind the block's header and a
// std::string's buffer cannot be taken over.
Variant::Variant(std::string&& value) : Variant(std::string_view(value)) {}

// Copying FInteger carries all 8 payload bytes whichever member is in use. The increment can be
// relaxed because other already holds a reference that keeps the block alive.
Variant::Variant(const Variant& other) noexcept : FInteger(other.FInteger), FKind(other.FKind) {
  if (HasBlock()) FBlock->RefCount.fetch_add(1, std::memory_order_relaxed);
}

// The reference changes hands without touching the count. Other must become Empty, or its
// destructor would release a block it no longer owns.
Variant::Variant(Variant&& other) noexcept : FInteger(other.FInteger), FKind(other.FKind) {
  other.FKind = TVarKind::Empty;
  other.FInteger = 0;
}

Variant& Variant::operator=(const Variant& other) noexcept {
  if (this != &other) {
    // Take the payload before releasing: other may live inside this array.
    int64_t payload = other.FInteger;
    TVarKind kind = other.FKind;
    // Raised before the release, so a block that both values share, or that is reachable only
    // through this array, cannot reach zero in between.
    if (other.HasBlock()) other.FBlock->RefCount.fetch_add(1, std::memory_order_relaxed);
    Release();
    FInteger = payload;
    FKind = kind;
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    int64_t payload = other.FInteger;
    TVarKind kind = other.FKind;
    // Other is emptied before Release: if it is an element of this array, releasing destroys it,
    // and it must no longer own the block that is moving here.
    other.FKind = TVarKind::Empty;
    other.FInteger = 0;
    Release();
    FInteger = payload;
    FKind = kind;
  }
  return *this;
}

Variant::~Variant() {
  Release();
}

// Frees the block when this was its last reference and leaves the value Empty, so a repeated call
// does nothing. TBlock has no virtual destructor, so FKind must still name the block's real type
// when it is freed.
void Variant::Release() noexcept {
  if (HasBlock() && FBlock->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (FKind == TVarKind::Array)
      delete static_cast<TArrayBlock*>(FBlock);
    else
      TTextBlock::Free(static_cast<TTextBlock*>(FBlock));
  }
  FKind = TVarKind::Empty;
  FInteger = 0;
}

// Refills the present block only if no other Variant shares it and the text fits; otherwise a new
// block is made. A new block for 10 bytes gets room for 32, one for 100 bytes gets room for 125.
void Variant::AssignText(std::string_view text) {
  if ((FKind == TVarKind::String || FKind == TVarKind::Bytes) &&
      FBlock->RefCount.load(std::memory_order_acquire) == 1) {
    auto* block = static_cast<TTextBlock*>(FBlock);
    if (text.size() <= block->Capacity) {
      block->Fill(text);
      FKind = TVarKind::String;
      return;
    }
  }
  // Room for some growth, so values of one column that vary in length
  // settle on one block.
  TTextBlock* block = TTextBlock::Make(text, text.size() < 32 ? 32 : text.size() + text.size() / 4);
  // Done only after the new block exists, so a failed allocation leaves the old value intact.
  Release();
  FBlock = block;
  FKind = TVarKind::String;
}

// Text and byte strings use the same block type and differ only in the kind, so the kind is
// corrected after the text path has run.
void Variant::AssignBytes(std::string_view bytes) {
  AssignText(bytes);
  FKind = TVarKind::Bytes;
}

Variant Variant::Null() noexcept {
  Variant v;
  v.FKind = TVarKind::Null;
  return v;
}

// Built as a text and then relabelled; the block needs no change.
Variant Variant::FromBytes(std::string_view bytes) {
  Variant v(bytes);
  v.FKind = TVarKind::Bytes;
  return v;
}

Variant Variant::FromBytes(const std::vector<uint8_t>& bytes) {
  return FromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------------------
// Conversions

bool Variant::AsBoolean() const {
  // Cases that break out reach the raise at the end: Null, byte strings, arrays, and texts that
  // are neither a boolean word nor a number.
  switch (FKind) {
  case TVarKind::Empty:
    return false;
  case TVarKind::Boolean:
  case TVarKind::Integer:
    return FInteger != 0;
  case TVarKind::Float:
  case TVarKind::DateTime:
    return FFloat != 0.0;
  case TVarKind::Currency:
    return FScaled != 0;
  case TVarKind::String: {
    bool value;
    if (TryTextToBool(StringView(), value)) return value;
    break;
  }
  default:
    break;
  }
  RaiseTypeCast(VarType(*this), varBoolean);
}

// Called by AsInteger for the kinds it does not read inline.
int64_t Variant::ConvertToInteger() const {
  int64_t result;
  switch (FKind) {
  case TVarKind::Empty:
    return 0;
  case TVarKind::Boolean:
    return FInteger != 0 ? -1 : 0;
  case TVarKind::Integer:
    return FInteger;
  case TVarKind::Float:
  case TVarKind::DateTime:
    if (!RoundToInt64(FFloat, result)) RaiseRangeCheck(VarType(*this), varInt64);
    return result;
  case TVarKind::Currency:
    return CurrencyToInt(FScaled);
  case TVarKind::String: {
    std::string_view text = StringView();
    // The whole-number reading comes first because it is exact over 64 bits; through a double,
    // "9007199254740993" would lose its last digit. A text such as "2.5" is then read as a float
    // and rounded to 2.
    if (TryStrToInt(Trim(text), result)) return result;
    double number;
    if (TryStrToFloat(text, number)) {
      if (!RoundToInt64(number, result)) RaiseRangeCheck(varString, varInt64);
      return result;
    }
    break;
  }
  default:
    break;
  }
  RaiseTypeCast(VarType(*this), varInt64);
}

// Called by AsFloat for kinds not held as a double. Integers beyond 2^53 may be rounded to the
// nearest double.
double Variant::ConvertToFloat() const {
  switch (FKind) {
  case TVarKind::Empty:
    return 0.0;
  case TVarKind::Boolean:
    return FInteger != 0 ? -1.0 : 0.0;
  case TVarKind::Integer:
    return static_cast<double>(FInteger);
  case TVarKind::Float:
  case TVarKind::DateTime:
    return FFloat;
  case TVarKind::Currency:
    return Currency::FromScaled(FScaled).ToDouble();
  case TVarKind::String: {
    double number;
    if (TryStrToFloat(StringView(), number)) return number;
    break;
  }
  default:
    break;
  }
  RaiseTypeCast(VarType(*this), varDouble);
}

Currency Variant::AsCurrency() const {
  switch (FKind) {
  case TVarKind::Currency:
    return Currency::FromScaled(FScaled);
  case TVarKind::Integer:
    // Checked before multiplying, because signed overflow is undefined. The largest integer that
    // passes is 922337203685477.
    if (FInteger > INT64_MAX / 10000 || FInteger < INT64_MIN / 10000) RaiseRangeCheck(varInt64, varCurrency);
    return Currency::FromScaled(FInteger * 10000);
  case TVarKind::String: {
    Currency value;
    if (TryStrToCurr(StringView(), value)) return value;
    RaiseTypeCast(varString, varCurrency);
  }
  case TVarKind::Null:
  case TVarKind::Bytes:
  case TVarKind::Array:
    RaiseTypeCast(VarType(*this), varCurrency);
  // Empty, booleans, floats and date-times go through a double: 1.5 becomes 15000 scaled, and
  // true, being -1, becomes -10000.
  default: {
    double value = AsFloat();
    double scaled = std::nearbyint(value * 10000.0);
    // Written as a negation so that NaN fails as well as amounts that do not fit.
    if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0))
      RaiseRangeCheck(VarType(*this), varCurrency);
    return Currency::FromScaled(static_cast<int64_t>(scaled));
  }
  }
}

// Numbers, booleans and Empty are taken as the date-time's underlying number. Null, byte strings,
// arrays and texts that do not read as a date raise.
TDateTime Variant::ConvertToDateTime() const {
  switch (FKind) {
  case TVarKind::DateTime:
  case TVarKind::Float:
    return TDateTime(FFloat);
  case TVarKind::String: {
    TDateTime value;
    if (TryStrToDateTime(StringView(), value)) return value;
    break;
  }
  case TVarKind::Null:
  case TVarKind::Bytes:
  case TVarKind::Array:
    break;
  default:
    return TDateTime(AsFloat());
  }
  RaiseTypeCast(VarType(*this), varDate);
}

std::string Variant::AsString(const TFormatSettings& settings) const {
  switch (FKind) {
  case TVarKind::Empty:
    return std::string();
  case TVarKind::Boolean:
    return FInteger != 0 ? "True" : "False";
  case TVarKind::Integer:
    return IntToStr(FInteger);
  case TVarKind::Float:
    return FloatToStr(FFloat, settings);
  case TVarKind::Currency:
    return CurrToStr(Currency::FromScaled(FScaled), settings);
  case TVarKind::DateTime:
    return DateTimeToStr(TDateTime(FFloat), settings);
  case TVarKind::String:
    return std::string(static_cast<const TTextBlock*>(FBlock)->Text());
  // Null, byte strings and arrays have no text form here; callers holding bytes use AsBytes or
  // StringView.
  default:
    RaiseTypeCast(VarType(*this), varString);
  }
}

std::string Variant::AsBytes() const {
  switch (FKind) {
  case TVarKind::Empty:
    return std::string();
  case TVarKind::String:
  case TVarKind::Bytes:
    return std::string(static_cast<const TTextBlock*>(FBlock)->Text());
  default:
    RaiseTypeCast(VarType(*this), varArray | varByte);
  }
}

// The view points into the block, so it must not outlive the value or a later assignment to it. An
// empty view does not tell an empty text from another kind.
std::string_view Variant::StringView() const noexcept {
  if (FKind == TVarKind::String || FKind == TVarKind::Bytes)
    return static_cast<const TTextBlock*>(FBlock)->Text();
  return std::string_view();
}

// ---------------------------------------------------------------------------
// Arrays

const Variant::TArrayBlock& Variant::ArrayBlock() const {
  if (FKind != TVarKind::Array) RaiseNotArray();
  return *static_cast<const TArrayBlock*>(FBlock);
}

// Gives a block that this value alone holds, copying it first if shared. Copied elements that are
// texts or arrays only gain a reference, so nested arrays detach later, when they are written
// themselves.
Variant::TArrayBlock& Variant::MutableArray() {
  if (FKind != TVarKind::Array) RaiseNotArray();
  auto* block = static_cast<TArrayBlock*>(FBlock);
  if (block->RefCount.load(std::memory_order_acquire) != 1) {
    auto copy = std::make_unique<TArrayBlock>();
    copy->LowBound = block->LowBound;
    copy->ElementType = block->ElementType;
    copy->Items = block->Items;
    // The copy is complete before the old block is let go; if copying throws, the unique_ptr frees
    // the partial copy and this value is unchanged.
    Release();
    block = copy.release();
    FBlock = block;
    FKind = TVarKind::Array;
  }
  return *block;
}

int Variant::ArrayLowBound() const {
  return ArrayBlock().LowBound;
}

// An empty array reports one less than its lower bound; three items from 1 report 3.
int Variant::ArrayHighBound() const {
  const TArrayBlock& block = ArrayBlock();
  return block.LowBound + static_cast<int>(block.Items.size()) - 1;
}

TVarType Variant::ArrayElementType() const {
  return ArrayBlock().ElementType;
}

const Variant& Variant::operator[](int index) const {
  const TArrayBlock& block = ArrayBlock();
  // Widened to 64 bits so that an extreme index and lower bound cannot overflow the subtraction.
  int64_t offset = static_cast<int64_t>(index) - block.LowBound;
  if (offset < 0 || offset >= static_cast<int64_t>(block.Items.size()))
    throw EVariantArrayError("Variant or safe array index out of bounds");
  return block.Items[static_cast<std::size_t>(offset)];
}

// The value is taken by copy, so it may come from this same array. Typed arrays convert it first:
// 2.5 stored into a varInteger array becomes 2, and a value that does not convert raises before
// the element changes.
void Variant::SetElement(int index, Variant value) {
  (void)(*this)[index]; // bounds check before any copy is made
  TArrayBlock& block = MutableArray();
  if (block.ElementType != varVariant) value = VarAsType(value, block.ElementType);
  block.Items[static_cast<std::size_t>(static_cast<int64_t>(index) - block.LowBound)] = std::move(value);
}

Variant VarArrayCreate(int lowBound, int highBound, TVarType elementType) {
  // A high bound one below the low bound is allowed and gives an empty array; anything lower
  // raises.
  if (highBound < lowBound - 1) throw EVariantArrayError("Variant or safe array index out of bounds");
  // Made before the block is allocated, so an unsupported element type raises with nothing to
  // clean up.
  Variant element = ElementDefault(elementType);
  auto* block = new Variant::TArrayBlock();
  block->LowBound = lowBound;
  block->ElementType = elementType;
  // No Variant owns the block yet, so it must be deleted here if filling it fails. Text elements
  // start out sharing one empty block, as they are copies of element.
  try {
    block->Items.assign(static_cast<std::size_t>(static_cast<int64_t>(highBound) - lowBound + 1), element);
  } catch (...) {
    delete block;
    throw;
  }
  Variant result;
  // Takes over the block's initial reference; setting payload and kind directly is why this
  // function is a friend.
  result.FBlock = block;
  result.FKind = TVarKind::Array;
  return result;
}

Variant VarArrayOf(std::vector<Variant> values) {
  auto* block = new Variant::TArrayBlock();
  block->Items = std::move(values);
  Variant result;
  result.FBlock = block;
  result.FKind = TVarKind::Array;
  return result;
}

// Elements of an initializer list are const, so they are copied into the vector, which for texts
// and arrays only raises their counts.
Variant VarArrayOf(std::initializer_list<Variant> values) {
  return VarArrayOf(std::vector<Variant>(values));
}

// Byte strings raise here too: IsArray looks at the kind, although VarType reports them with the
// varArray flag.
int VarArrayLowBound(const Variant& value, int dim) {
  if (!value.IsArray()) RaiseNotArray();
  if (dim != 1) throw EVariantArrayError("Variant or safe array index out of bounds");
  return value.ArrayLowBound();
}

int VarArrayHighBound(const Variant& value, int dim) {
  if (!value.IsArray()) RaiseNotArray();
  if (dim != 1) throw EVariantArrayError("Variant or safe array index out of bounds");
  return value.ArrayHighBound();
}

// ---------------------------------------------------------------------------
// Types

TVarType VarType(const Variant& value) {
  // A byte string and an array created with varByte elements report the same code, so use Kind or
  // VarIsArray to tell them apart.
  switch (value.Kind()) {
  case TVarKind::Empty:
    return varEmpty;
  case TVarKind::Null:
    return varNull;
  case TVarKind::Boolean:
    return varBoolean;
  case TVarKind::Integer:
    return varInt64;
  case TVarKind::Float:
    return varDouble;
  case TVarKind::Currency:
    return varCurrency;
  case TVarKind::DateTime:
    return varDate;
  case TVarKind::String:
    return varString;
  case TVarKind::Bytes:
    return varArray | varByte;
  case TVarKind::Array:
    return varArray | value.ArrayElementType();
  }
  return varEmpty;
}

std::string VarTypeAsText(TVarType varType) {
  std::string name;
  // The mask drops the varArray flag, which is added back as the prefix "Array " at the end.
  switch (varType & varTypeMask) {
  case varEmpty:
    name = "Empty";
    break;
  case varNull:
    name = "Null";
    break;
  case varSmallint:
    name = "Smallint";
    break;
  case varInteger:
    name = "Integer";
    break;
  case varSingle:
    name = "Single";
    break;
  case varDouble:
    name = "Double";
    break;
  case varCurrency:
    name = "Currency";
    break;
  case varDate:
    name = "Date";
    break;
  case varOleStr:
    name = "OleStr";
    break;
  case varBoolean:
    name = "Boolean";
    break;
  case varVariant:
    name = "Variant";
    break;
  case varShortInt:
    name = "ShortInt";
    break;
  case varByte:
    name = "Byte";
    break;
  case varWord:
    name = "Word";
    break;
  case varLongWord:
    name = "LongWord";
    break;
  case varInt64:
    name = "Int64";
    break;
  case varString:
    name = "String";
    break;
  default:
    // Unlisted codes are shown as their three low hex digits: 0x0009 gives "$009", and with the
    // array flag "Array $009".
    name = "$" + std::string(1, "0123456789ABCDEF"[(varType >> 8) & 0xF]) +
           std::string(1, "0123456789ABCDEF"[(varType >> 4) & 0xF]) +
           std::string(1, "0123456789ABCDEF"[varType & 0xF]);
    break;
  }
  if (varType & varArray) name = "Array " + name;
  return name;
}

bool VarIsEmpty(const Variant& value) {
  return value.IsEmpty();
}
bool VarIsNull(const Variant& value) {
  return value.IsNull();
}
bool VarIsClear(const Variant& value) {
  return value.IsEmpty() || value.IsNull();
}
bool VarIsEmptyOrNull(const Variant& value) {
  return value.IsEmpty() || value.IsNull();
}
bool VarIsArray(const Variant& value) {
  return value.IsArray();
}
bool VarIsStr(const Variant& value) {
  return value.Kind() == TVarKind::String;
}

// Booleans and date-times do not count, although they convert to numbers.
bool VarIsNumeric(const Variant& value) {
  TVarKind kind = value.Kind();
  return kind == TVarKind::Integer || kind == TVarKind::Float || kind == TVarKind::Currency;
}

bool VarIsOrdinal(const Variant& value) {
  return value.Kind() == TVarKind::Integer || value.Kind() == TVarKind::Boolean;
}

// Currency counts as a float here, although it is held as a scaled integer.
bool VarIsFloat(const Variant& value) {
  return value.Kind() == TVarKind::Float || value.Kind() == TVarKind::Currency;
}

// Only Null is handled specially; byte strings and arrays still raise from AsString.
std::string VarToStr(const Variant& value, const TFormatSettings& settings) {
  return value.IsNull() ? std::string() : value.AsString(settings);
}

// Empty gives "", not def, because only Null selects the default.
std::string VarToStrDef(const Variant& value, std::string_view def, const TFormatSettings& settings) {
  return value.IsNull() ? std::string(def) : value.AsString(settings);
}

// Null raises except for the targets varEmpty, varNull and varVariant. All integer codes yield the
// same 64-bit Integer kind, and varSingle yields a double, so the narrower code is not remembered
// in the result.
Variant VarAsType(const Variant& value, TVarType varType) {
  switch (varType) {
  case varEmpty:
    return Variant();
  case varNull:
    return Variant::Null();
  case varBoolean:
    return Variant(value.AsBoolean());
  case varSmallint:
  case varInteger:
  case varShortInt:
  case varByte:
  case varWord:
  case varLongWord:
  case varInt64:
    return Variant(static_cast<long long>(value.AsInteger()));
  case varSingle:
  case varDouble:
    return Variant(value.AsFloat());
  case varCurrency:
    return Variant(value.AsCurrency());
  case varDate:
    return Variant(value.AsDateTime());
  case varOleStr:
  case varString:
    return Variant(value.AsString());
  case varVariant:
    return value;
  default:
    RaiseTypeCast(VarType(value), varType);
  }
}

// ---------------------------------------------------------------------------
// Comparison

namespace {

// Compares rather than subtracts, so widely separated integers cannot overflow.
template <typename T> int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A shorter text sorts before a longer one that begins with it, and "Z" sorts before "a".
int CompareTexts(std::string_view a, std::string_view b) {
  return Sign(a.compare(b), 0);
}

// Integers compare exactly; other numbers as doubles.
int CompareNumbers(const Variant& a, const Variant& b) {
  TVarKind ka = a.Kind(), kb = b.Kind();
  // Two amounts compare by their scaled integers, which avoids any rounding.
  if (ka == TVarKind::Currency && kb == TVarKind::Currency)
    return Sign(a.AsCurrency().Scaled, b.AsCurrency().Scaled);
  // Empty counts as 0 and true as -1 through AsInteger, so these kinds stay on the exact path.
  bool integerA = ka == TVarKind::Integer || ka == TVarKind::Boolean || ka == TVarKind::Empty;
  bool integerB = kb == TVarKind::Integer || kb == TVarKind::Boolean || kb == TVarKind::Empty;
  if (integerA && integerB) return Sign(a.AsInteger(), b.AsInteger());
  // Where long double has a 64-bit mantissa, the integer 9007199254740993 keeps its last digit and
  // ranks above the float 9007199254740992.
  long double x = integerA ? static_cast<long double>(a.AsInteger()) : a.AsFloat();
  long double y = integerB ? static_cast<long double>(b.AsInteger()) : b.AsFloat();
  return Sign(x, y);
}

// A text against a value of another kind: by value when the text converts to
// that kind, otherwise as texts.
int CompareTextWith(const Variant& text, const Variant& other) {
  std::string_view s = text.StringView();
  switch (other.Kind()) {
  case TVarKind::Boolean: {
    bool value;
    // Uses -1 for true, as the integer conversion does, so true sorts before false. The text "2"
    // equals true.
    if (TryTextToBool(s, value)) return Sign(value ? -1 : 0, other.AsBoolean() ? -1 : 0);
    break;
  }
  case TVarKind::DateTime: {
    TDateTime value;
    if (TryStrToDateTime(s, value)) return Sign(value.Val, other.AsFloat());
    break;
  }
  case TVarKind::Integer: {
    int64_t value;
    // An exact integer reading is tried before a floating one: "10" ranks above 9 by value, though
    // as texts it would rank below.
    if (TryStrToInt(Trim(s), value)) return Sign(value, other.AsInteger());
    double number;
    if (TryStrToFloat(s, number)) return CompareNumbers(Variant(number), other);
    break;
  }
  case TVarKind::Float:
  case TVarKind::Currency: {
    double number;
    if (TryStrToFloat(s, number)) return CompareNumbers(Variant(number), other);
    break;
  }
  default:
    break;
  }
  // Reached when the text did not convert: "abc" against 5 compares "abc" with "5" and ranks above
  // it.
  return CompareTexts(s, other.AsString());
}

// Both sides neither Null nor an array.
int CompareScalars(const Variant& a, const Variant& b) {
  TVarKind ka = a.Kind(), kb = b.Kind();
  bool textA = ka == TVarKind::String || ka == TVarKind::Bytes;
  bool textB = kb == TVarKind::String || kb == TVarKind::Bytes;
  if (textA && textB) return CompareTexts(a.StringView(), b.StringView());
  // Empty stands for "" against a text, so it equals an empty text and sorts before any other.
  if (ka == TVarKind::Empty && textB) return CompareTexts("", b.StringView());
  if (textA && kb == TVarKind::Empty) return CompareTexts(a.StringView(), "");
  if (textA) return CompareTextWith(a, b);
  // The helper expects the text first, so the operands are swapped and the sign is turned back.
  if (textB) return -CompareTextWith(b, a);
  return CompareNumbers(a, b);
}

// Declared ahead because arrays may hold arrays: CompareArrays and CompareOrder call each other.
int CompareOrder(const Variant& a, const Variant& b);

// Elements are paired by position, not index, so arrays 0..2 and 1..3 with the same contents are
// equal. The first difference decides; if there is none, the shorter array comes first.
int CompareArrays(const Variant& a, const Variant& b) {
  int lowA = a.ArrayLowBound(), lowB = b.ArrayLowBound();
  int countA = a.ArrayHighBound() - lowA + 1, countB = b.ArrayHighBound() - lowB + 1;
  for (int i = 0; i < countA && i < countB; ++i) {
    int c = CompareOrder(a[lowA + i], b[lowB + i]);
    if (c != 0) return c;
  }
  return Sign(countA, countB);
}

// Splits values into classes that never mix when sorting. CompareOrder depends on 2 meaning plain
// values and 3 meaning arrays.
int Rank(const Variant& v) {
  switch (v.Kind()) {
  case TVarKind::Empty:
    return 0;
  case TVarKind::Null:
    return 1;
  case TVarKind::Array:
    return 3;
  default:
    return 2;
  }
}

int CompareOrder(const Variant& a, const Variant& b) {
  // The rank decides first, so Empty sorts before -5 here, while VarCompareValue takes it as 0 and
  // finds it greater. Two values of rank 0 or 1 are equal.
  int rankA = Rank(a), rankB = Rank(b);
  if (rankA != rankB) return Sign(rankA, rankB);
  if (rankA == 2) return CompareScalars(a, b);
  if (rankA == 3) return CompareArrays(a, b);
  return 0;
}

} // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  // Null is settled first because CompareScalars cannot take it.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull() ? vrEqual : vrNotEqual;
  int c;
  if (a.IsArray() || b.IsArray()) {
    // An array never equals or orders against a plain value, Empty included. Elements within two
    // arrays follow CompareOrder, so an Empty element is less than a 0 element.
    if (!(a.IsArray() && b.IsArray())) return vrNotEqual;
    c = CompareArrays(a, b);
  } else {
    c = CompareScalars(a, b);
  }
  return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
}

// Empty and Null are handled before the comparison, which would otherwise find Empty equal to 0,
// false or "". The header's operator== relies on this.
bool VarSameValue(const Variant& a, const Variant& b) {
  if (a.IsEmpty()) return b.IsEmpty();
  if (a.IsNull()) return b.IsNull();
  if (b.IsEmpty() || b.IsNull()) return false;
  return VarCompareValue(a, b) == vrEqual;
}

int VarCompareOrder(const Variant& a, const Variant& b) {
  return CompareOrder(a, b);
}
