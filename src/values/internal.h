// values/internal.h: what the values layer's own sources share with the
// test library and no layer above may use.
#ifndef KORVEL_VALUES_INTERNAL_H_
#define KORVEL_VALUES_INTERNAL_H_

#include "values/values.h"

namespace korvel::values::detail {

// The built-in options block (`loaded` false): what Options() holds until
// the start-up loads the options file.
const OptionsBlock& BuiltInBlock();

}  // namespace korvel::values::detail

#endif  // KORVEL_VALUES_INTERNAL_H_
