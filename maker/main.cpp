// vyxa: makes, lists and tests VYX archives on the host.
#include "maker/vyxa_cli.h"

int main(int argc, char** argv) {
  return vyxa::RunVyxa(argc, argv);
}
