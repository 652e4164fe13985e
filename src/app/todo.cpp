// TODO (module KORVEL12.PRO): a placeholder procedure of the program. It
// takes no parameters, stores 0 into REQUEST and returns.
#include "app/app.h"

namespace korvel::app {

void DeclareTodo(exec::TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
}

exec::Returned TODO() {
  exec::STORELITERAL(0, kRequest);
  return exec::RETURN(0, exec::kOmitted);
}

}  // namespace korvel::app
