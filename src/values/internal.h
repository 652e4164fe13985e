// values/internal.h: what the values layer's own sources share with the
// test library and no layer above may use.
#ifndef KORVEL_VALUES_INTERNAL_H_
#define KORVEL_VALUES_INTERNAL_H_

#include "values/values.h"

namespace korvel::values::detail {

// The built-in options block (`loaded` false): what Options() holds until
// the start-up loads the options file.
const OptionsBlock& BuiltInBlock();

// DecimalToReal without the detour through text and strtod, for DECIMALs of
// at most 15 digits that are all 0 to 9 (the same result: an exact integer
// over an exact power of ten, one correctly rounded division). False leaves
// every other DECIMAL to the text route.
bool QuickDecimalToReal(const uint8_t* packed, int i, int d, double* out);
// RealToDecimal without printf for whole numbers below 10^15 (the same
// bytes). False leaves every other value to the printf route.
bool QuickRealToDecimal(double v, uint8_t* packed, int i, int d);
// The routes through text that DecimalToReal and RealToDecimal take when
// the quick ones decline (tests compare the two).
double DecimalToRealByText(const uint8_t* packed, int i, int d);
void RealToDecimalByText(double v, uint8_t* packed, int i, int d);

}  // namespace korvel::values::detail

#endif  // KORVEL_VALUES_INTERNAL_H_
