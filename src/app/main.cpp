// korvel: the directory program. Starts the runtime; until the directory
// program's procedures are in place it then ends normally.
#include "app/start.h"

int main(int argc, char** argv) {
  if (korvel::app::Start(argc, argv) == korvel::app::StartOutcome::kDone) {
    return 0;
  }
  korvel::app::EndNormally();
}
