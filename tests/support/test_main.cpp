// main for every test program that has none of its own (see test_runner.h).
#include "support/test_runner.h"

int main(int argc, char** argv) { return tarnivelle::testing::RunAllTests(argc, argv); }
