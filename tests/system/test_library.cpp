// Exported C entry point that returns twice its argument plus one.
extern "C" __attribute__((visibility("default"))) int TestEntry(int x) { return x * 2 + 1; }
