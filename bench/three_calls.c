/* The C build of three_calls.cc: the same calls, without libstdc++. */
#include "three_calls.cc"
