// A loadable module that is not an authenticator: it lacks both exports.
extern "C" __attribute__((visibility("default"))) int NotAPlugin() { return 42; }
