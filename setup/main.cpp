#include "setup/menu.h"

int main(int argc, char** argv) { return orph::kidsetup_main(argc, argv); }
