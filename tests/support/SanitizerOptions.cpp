// Tests ask for impossible sizes on purpose: the allocator must answer null then, as the
// C library does, instead of stopping the run. The sanitizer runtime looks the function up
// in the executable, so it must stay visible.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
