#include "nightly/night.h"

int main(int argc, char** argv) { return orph::kidsweep_main(argc, argv); }
