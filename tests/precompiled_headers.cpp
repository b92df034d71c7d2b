// Compiles nothing of its own: the test executables reuse the headers precompiled for it.
