// A loadable module that is no plug-in: it lacks both exports.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int NotAPlugin() { return 42; }
#else
extern "C" __attribute__((visibility("default"))) int NotAPlugin() { return 42; }
#endif
