// Linked into test binaries whose windows, closed mid-flow, leave suspended flows behind.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
