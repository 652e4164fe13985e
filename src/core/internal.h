// core/internal.h: what core's own sources share with the test library and
// no layer above may use.
#ifndef KORVEL_CORE_INTERNAL_H_
#define KORVEL_CORE_INTERNAL_H_

namespace korvel::core::detail {

// Forgets that the end was marked abnormal and the help topic of the last
// error reported.
void ClearEndState();

}  // namespace korvel::core::detail

#endif  // KORVEL_CORE_INTERNAL_H_
