// A tiny library for the tests of loading plug-ins from the module directory.
extern "C" __attribute__((visibility("default"))) int FatsiftTestPluginAnswer() {
    return 42;
}
