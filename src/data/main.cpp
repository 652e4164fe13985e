// korvel-data: the directory's command-line companion (data/data.h).
#include <cstdio>

#include "core/core.h"
#include "data/data.h"

int main(int argc, char** argv) {
  const int status = korvel::data::Main(argc, argv);
  std::fflush(stdout);
  korvel::core::EndProgram(status);
}
