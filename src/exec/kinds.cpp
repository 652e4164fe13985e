// The kind table of declaration items and the size of an item as stored.
#include "exec/exec.h"

namespace korvel::exec {
namespace {

using R = SizeRule;
constexpr bool Y = true, N = false;

// Indexed by kind 0..56.
constexpr KindInfo kKinds[kLastKind + 1] = {
    {R::kFixed, 5, 0, kClassStructure, 26, N, N},     // 0 program header
    {R::kFixed, 8, 0, kClassStructure, 27, N, N},     // 1 module
    {R::kFixed, 3, 0, kClassStructure, 28, N, N},     // 2 item count
    {R::kFixed, 6, 0, kClassStructure, 29, N, N},     // 3
    {R::kCountAt3, 7, 0, kClassStructure, 30, N, N},  // 4 procedure header
    {R::kCountAt3, 7, 0, kClassStructure, 31, N, N},  // 5
    {R::kFixed, 8, 0, kClassStructure, 32, N, N},     // 6
    {R::kFixed, 8, 0, kClassStructure, 33, N, N},     // 7 procedure
    {R::kFixed, 11, 0, kClassStructure, 34, N, N},    // 8
    {R::kFixed, 19, 0, kClassDisplay, 11, N, N},      // 9 repeat group
    {R::kTextFlag, 23, 20, kClassDisplay, 35, Y, Y},  // 10 menu item
    {R::kTextFlag, 13, 10, kClassDisplay, 7, Y, Y},   // 11 string element
    {R::kFixed, 11, 0, kClassDisplay, 8, Y, Y},       // 12 pictured element
    {R::kFixed, 2, 0, kClassConstant, 2, Y, N},       // 13 BYTE constant
    {R::kFixed, 3, 0, kClassConstant, 3, Y, N},       // 14 SHORT constant
    {R::kFixed, 5, 0, kClassConstant, 4, Y, N},       // 15 LONG constant
    {R::kFixed, 9, 0, kClassConstant, 5, Y, N},       // 16 REAL constant
    {R::kFixed, 9, 0, kClassConstant, 6, Y, N},       // 17 DECIMAL constant
    {R::kLengthAt1, 2, 0, kClassConstant, 7, Y, N},   // 18 STRING constant
    {R::kPicture, 25, 0, kClassConstant, 8, Y, N},    // 19 Picture
    {R::kFixed, 5, 0, kClassVariable, 0, Y, Y},       // 20 reference param
    {R::kFixed, 8, 0, kClassVariable, 1, Y, Y},       // 21 group
    {R::kFixed, 4, 0, kClassVariable, 2, Y, Y},       // 22 BYTE variable
    {R::kFixed, 4, 0, kClassVariable, 3, Y, Y},       // 23 SHORT variable
    {R::kFixed, 4, 0, kClassVariable, 4, Y, Y},       // 24 LONG variable
    {R::kFixed, 4, 0, kClassVariable, 5, Y, Y},       // 25 REAL variable
    {R::kFixed, 6, 0, kClassVariable, 6, Y, Y},       // 26 DECIMAL variable
    {R::kFixed, 5, 0, kClassVariable, 7, Y, Y},       // 27 STRING variable
    {R::kFixed, 6, 0, kClassVariable, 8, Y, Y},       // 28 pictured var
    {R::kFixed, 11, 0, kClassArray, 1, Y, Y},         // 29 array of groups
    {R::kFixed, 7, 0, kClassArray, 2, Y, Y},          // 30 BYTE array
    {R::kFixed, 7, 0, kClassArray, 3, Y, Y},          // 31 SHORT array
    {R::kFixed, 7, 0, kClassArray, 4, Y, Y},          // 32 LONG array
    {R::kFixed, 7, 0, kClassArray, 5, Y, Y},          // 33 REAL array
    {R::kFixed, 9, 0, kClassArray, 6, Y, Y},          // 34 DECIMAL array
    {R::kFixed, 8, 0, kClassArray, 7, Y, Y},          // 35 STRING array
    {R::kFixed, 9, 0, kClassArray, 8, Y, Y},          // 36 pictured array
    {R::kFixed, 12, 0, kClassFile, 19, N, N},         // 37 data file
    {R::kNone, 0, 0, kClassFile, 20, N, N},           // 38
    {R::kCountAt9, 10, 0, kClassFile, 21, N, N},      // 39 key
    {R::kCountAt9, 10, 0, kClassFile, 24, N, N},      // 40 index
    {R::kFixed, 18, 0, kClassFile, 25, Y, Y},         // 41 memo
    {R::kFixed, 8, 0, kClassFile, 22, N, N},          // 42 plain file
    {R::kFixed, 11, 0, kClassFile, 23, Y, Y},         // 43 memory table
    {R::kFixed, 15, 0, kClassReport, 9, N, N},        // 44 report
    {R::kFixed, 12, 0, kClassReport, 10, Y, Y},       // 45 report line
    {R::kNone, 0, 0, kClassReport, 2, Y, Y},          // 46
    {R::kFixed, 7, 0, kClassReport, 7, Y, Y},         // 47 print field
    {R::kFixed, 8, 0, kClassReport, 8, Y, Y},         // 48 pictured print
    {R::kFixed, 16, 0, kClassScreen, 12, N, N},       // 49 screen header
    {R::kFixed, 19, 0, kClassScreen, 14, N, N},       // 50 entry field
    {R::kFixed, 21, 0, kClassScreen, 16, N, N},       // 51 menu field
    {R::kFixed, 19, 0, kClassScreen, 15, N, N},       // 52 pause field
    {R::kFixed, 21, 0, kClassScreen, 13, N, N},       // 53 point field
    {R::kFixed, 11, 0, kClassScreen, 17, N, N},       // 54 paint area
    {R::kFixed, 21, 0, kClassScreen, 18, N, N},       // 55 text box field
    {R::kFixed, 19, 0, kClassScreen, 36, Y, Y},       // 56 value item
};

// The byte that gives a variable size; the item is refused when it lies
// past the available bytes.
bool ByteAt(const uint8_t* item, size_t available, size_t at, size_t* out) {
  if (at >= available) return false;
  *out = item[at];
  return true;
}

}  // namespace

const KindInfo* KindOf(uint8_t kind) {
  return kind <= kLastKind ? &kKinds[kind] : nullptr;
}

bool ItemSize(const uint8_t* item, size_t available, size_t* size) {
  if (available == 0) return false;
  const KindInfo* info = KindOf(item[0]);
  if (info == nullptr) return false;
  size_t n = 0;
  size_t total = 0;
  switch (info->rule) {
    case SizeRule::kFixed:
      total = info->size;
      break;
    case SizeRule::kCountAt3:
      if (!ByteAt(item, available, kProcHeaderCount, &n)) return false;
      total = info->size + 2 * n;
      break;
    case SizeRule::kTextFlag:
      if (!ByteAt(item, available, 1, &n)) return false;
      total = (n & kTextFlag) ? info->size : info->short_size;
      break;
    case SizeRule::kLengthAt1:
      if (!ByteAt(item, available, kStringConstLength, &n)) return false;
      total = info->size + n;
      break;
    case SizeRule::kPicture: {
      size_t width = 0, type = 0;
      if (!ByteAt(item, available, 1 + values::kPicOffWidth, &width) ||
          !ByteAt(item, available, 1 + values::kPicOffType, &type)) {
        return false;
      }
      bool string_picture = (type & values::kPicTypeMask) == values::kPicString;
      total = string_picture ? info->size : info->size + 2 * width;
      break;
    }
    case SizeRule::kCountAt9:
      if (!ByteAt(item, available, kKeyComponentCount, &n)) return false;
      total = info->size + 2 * n;
      break;
    case SizeRule::kNone:
      return false;
  }
  if (total > available) return false;
  *size = total;
  return true;
}

}  // namespace korvel::exec
