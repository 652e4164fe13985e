// Procedure code with one mistake, chosen by a macro. The build compiles it
// once without a mistake (it must compile) and once per mistake (it must be
// refused, with the compiler pointing at the line marked MISTAKE).
#include "exec/exec.h"

using namespace korvel::exec;  // NOLINT: as procedure code does

namespace {

struct {
  Op row, total, sum_rows;
} L;

// A local subroutine: leaves the procedure once the row reaches 5.
Subroutine STOP_AT_FIVE() {
  COMPARELITERAL(L.row, 5);
  WASEQUAL();
  if (WHENTRUE()) return RETURN(0, L.total);
  return kBack;
}

Returned SUM_ROWS() {
#if defined(SWAPPED_LITERAL_AND_OPERAND)
  STORELITERAL(L.row, 1);  // MISTAKE: the destination comes second
#elif defined(LITERAL_WHERE_AN_OPERAND_BELONGS)
  COMPARELITERAL(5, L.row);  // MISTAKE: the operand comes first
#elif defined(RAW_NUMBER_AS_OPERAND)
  STEPUP(0x8005);  // MISTAKE: an item is named by its Op, not a number
#elif defined(COUNT_BEFORE_THE_ARGUMENTS)
  INVOKE(0, L.sum_rows, 1, L.row);  // MISTAKE: the count is not an argument
#elif defined(DROPPED_RETURN_RESULT)
  RETURN(0, L.total);  // MISTAKE: the procedure goes on after RETURN
#elif defined(DROPPED_SUBROUTINE_RESULT)
  STOP_AT_FIVE();  // MISTAKE: a RETURN inside it would be lost
#endif
  STORELITERAL(1, L.row);
  STEPUP(L.total);
  INVOKE(0, L.sum_rows, L.row);
  GOSUB(STOP_AT_FIVE());
  return RETURN(0, L.total);
}

}  // namespace

ProcedureCode code = SUM_ROWS;
