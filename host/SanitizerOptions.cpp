// SanitizerOptions.cpp - compiled into zup-host for the sanitizer build only.
//
// The leak checker of Debian 12's toolchain cannot walk the thread-local blocks that a
// dlopen'ed module hands out to its threads (it stops with "Tracer caught signal 11"), and
// the plug-in is always dlopen'ed. So it leaves thread-local memory out of its roots. The
// runtime looks the function up in the executable, so it must stay visible.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "use_tls=0";
}
